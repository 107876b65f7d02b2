// The two page parsers: an album page gives its image list, an item page its one GIF or
// video file (or, without one, whatever the album parser finds on it).
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "PlugCommon.h"
#include "picvo.h"

namespace {

const char TEXT_NODATA[] = "Ошибка разбора. Данных не найдено.";
const char TEXT_NOMEMORY[] = "Отказ системы! Сбой вылеления памяти";

void SetResult(PICVOPARSE *out, const char *text)
{
    out->resultSet = 1;
    snprintf(out->szResult, sizeof out->szResult, "%s", text);
}

// n bytes of UTF-8 as a cleaned name; false when nothing is left of it.
bool NameFrom(const char *s, int n, wchar_t *name)
{
    const int MAXBYTES = 4 * PICVO_NAMEMAX;
    if (n > MAXBYTES) {
        n = MAXBYTES;
        while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80)
            n--;
    }
    wchar_t wide[4 * PICVO_NAMEMAX + 2];
    int w = pcUtf8ToWide(s, n, wide, (int)(sizeof wide / sizeof wide[0]));
    name[0] = 0;
    return pcAppendComponentW(name, 0, PICVO_NAMEMAX + 1, wide, w, PICVO_NAMEMAX - 1, 0) > 0;
}

// The folder or file name: the page title before endMarker, else the URL's last segment,
// else "Picvo".
void PageName(const char *page, const char *endMarker, const char *taskUrl, wchar_t *name)
{
    const char *t = pcFind(page, NULL, "<title>");
    const char *te = t ? pcFind(t, NULL, "</title>") : NULL;
    const char *m = te ? pcFind(t + 7, te + 8, endMarker) : NULL;
    if (m) {
        const char *s = t + 7;
        while (s < m - 1 && (*s == ' ' || *s == '\r' || *s == '\n'))
            s++;
        if (NameFrom(s, (int)(m - s), name))
            return;
    }
    if (taskUrl && strchr(taskUrl, '/')) {
        int n;
        const char *tail = pcUrlTail(taskUrl, &n);
        if (NameFrom(tail, n, name))
            return;
    }
    wcscpy(name, L"Picvo");
}

struct Entry {
    const char *hash, *hashEnd, *ext, *extEnd;
};

// The next entry {"hash":"...","ext":"...",...} in [p, end); returns the position after
// it, or NULL when there is none or it lacks a part.
const char *NextEntry(const char *p, const char *end, Entry *e)
{
    const char *o = pcFind(p, end, "{\"hash\":\"");
    if (!o)
        return NULL;
    const char *oe = pcBlockEnd(o);
    if (oe > end)
        oe = end;
    e->hash = o + 9;
    e->hashEnd = pcFind(e->hash, oe, "\",\"");
    const char *x = e->hashEnd ? pcFind(e->hashEnd, oe, "\"ext\":\"") : NULL;
    if (!x)
        return NULL;
    e->ext = x + 7;
    e->extEnd = pcFind(e->ext, oe, "\",\"");
    return e->extEnd ? oe : NULL;
}

char *Join(const char *a, const char *b, size_t nb, const char *c, size_t nc)
{
    size_t na = strlen(a);
    char *u = (char *)malloc(na + nb + nc + 1);
    if (u) {
        memcpy(u, a, na);
        memcpy(u + na, b, nb);
        memcpy(u + na + nb, c, nc);
        u[na + nb + nc] = 0;
    }
    return u;
}

ALBUMLIST *NewList(uint32_t n, uint8_t single)
{
    ALBUMLIST *l = (ALBUMLIST *)calloc(1, ALBUMLIST_BYTES(n ? n : 1));
    if (l) {
        l->cbSize = single ? 0 : (uint32_t)ALBUMLIST_BYTES(n);
        l->bSingle = single;
    }
    return l;
}

} // namespace

void PicvoFreeList(ALBUMLIST *list)
{
    if (!list)
        return;
    for (uint32_t i = 0; i < list->nCount; i++)
        free(list->ppszUrl[i]);
    free(list);
}

ALBUMLIST *PicvoReadAlbumPage(const char *page, const char *taskUrl, PICVOPARSE *out)
{
    static const char COUNT[] = "\"album_images\":{\"count\":";
    PageName(page, " - Album on Picvo</title>", taskUrl, out->wszName);
    const char *a = pcFind(page, NULL, "window.runSlots =");
    const char *b = a ? pcFind(a, NULL, "item: {\"id\"") : NULL;
    const char *c = b ? pcFind(b, NULL, COUNT) : NULL;
    if (!c) {
        SetResult(out, TEXT_NODATA);
        return NULL;
    }
    c += strlen(COUNT);
    long count = pcParseIntSat(c, NULL, 0, 0x7FFFFFFF);
    const char *lb = pcFindChar(c, NULL, '[');
    const char *end = lb ? pcBlockEnd(lb) : NULL;
    // The list is sized by the entries the array really holds, at most count of them.
    uint32_t found = 0;
    Entry e;
    for (const char *p = lb; p && found < (uint32_t)count && (p = NextEntry(p, end, &e));)
        found++;
    if (!found) {
        SetResult(out, TEXT_NODATA);
        return NULL;
    }
    ALBUMLIST *list = NewList(found, 0);
    if (!list) {
        SetResult(out, TEXT_NOMEMORY);
        return NULL;
    }
    for (const char *p = lb; list->nCount < found && (p = NextEntry(p, end, &e));) {
        char *url = Join(PicvoImagePrefix, e.hash, e.hashEnd - e.hash, e.ext, e.extEnd - e.ext);
        if (!url) {
            PicvoFreeList(list);
            SetResult(out, TEXT_NOMEMORY);
            return NULL;
        }
        list->ppszUrl[list->nCount++] = url;
    }
    char text[160];
    snprintf(text, sizeof text, "обнаружено %i изображений, нажми \"загрузить\" для начала загрузки",
             (int)list->nCount);
    SetResult(out, text);
    return list;
}

ALBUMLIST *PicvoReadGifPage(const char *page, const char *taskUrl, PICVOPARSE *out)
{
    static const char DIV[] = "<div class=\"video-elements\">";
    static const char SOURCE[] = "<source src=\"";
    PageName(page, " - GIF on Picvo</title>", taskUrl, out->wszName);
    const char *d = pcFind(page, NULL, DIV);
    const char *s = d ? pcFind(d + strlen(DIV), NULL, SOURCE) : NULL;
    const char *src = s ? s + strlen(SOURCE) : NULL;
    const char *se = src ? pcFind(src, pcTagEnd(s), "\" type=\"") : NULL;
    char *url = NULL;
    if (se && se > src) {
        int n = (int)(se - src);
        if (n >= 2 && src[0] == '/' && src[1] == '/') {
            url = Join("http:", src, n, "", 0);
            if (!url) {
                SetResult(out, TEXT_NOMEMORY);
                return NULL;
            }
        } else if (char *joined = pcJoinUrl(PicvoRoot, src, n)) {
            url = Join(joined, "", 0, "", 0);
            LocalFree(joined);
            if (!url) {
                SetResult(out, TEXT_NOMEMORY);
                return NULL;
            }
        }
    }
    // A source that joins into no http or https URL with a host (or holds a line break)
    // counts as missing.
    if (url && !pcIsHttpUrl(url, -1)) {
        free(url);
        url = NULL;
    }
    if (!url) {
        SetResult(out, TEXT_NODATA);
        return PicvoReadAlbumPage(page, taskUrl, out);
    }
    ALBUMLIST *list = NewList(1, 1);
    if (!list) {
        free(url);
        SetResult(out, TEXT_NOMEMORY);
        return NULL;
    }
    list->ppszUrl[0] = url;
    list->nCount = 1;
    SetResult(out, "нажми \"загрузить\" для начала загрузки");
    return list;
}
