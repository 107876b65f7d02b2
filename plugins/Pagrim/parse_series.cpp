// The series page of the first layout (names, covers, chapter links) and the chapter title
// taken from a link's text.
#include <stdlib.h>
#include <string.h>

#include "PlugCommon.h"
#include "parse_internal.h"

namespace {

// The first of the two quote forms of a marker that is in [from, end).
const char *FindEither(const char *from, const char *end, const char *dq, const char *sq)
{
    const char *m = pcFind(from, end, dq);
    return m ? m : pcFind(from, end, sq);
}

// One name: the text after the marker's '>' up to "</span>". 0, 13 or 12.
uint8_t ParseName(const char *page, const char *dq, const char *sq, wchar_t **field)
{
    const char *m = FindEither(page, NULL, dq, sq);
    if (!m)
        return 0;
    const char *gt = pcTagEnd(m);
    if (*gt != '>')
        return PPR_BADHTML;
    const char *e = pcFind(gt + 1, NULL, "</span>");
    if (!e)
        return PPR_BADHTML;
    free(*field);
    *field = PagrimWiden(gt + 1, (int)(e - gt - 1));
    return *field ? 0 : PPR_NOMEMORY;
}

// The block from a marker (in either quote form) to its "</div>": 1 found, 0 none, 13 the
// block does not end.
int FindBlock(const char *page, const char *dq, const char *sq, const char **blk, const char **end)
{
    *blk = FindEither(page, NULL, dq, sq);
    if (!*blk)
        return 0;
    *end = pcFind(*blk, NULL, "</div>");
    return *end ? 1 : PPR_BADHTML;
}

// The next link of a block from p on: 1 found (its "<a" and the '>' ending its tag), 0 none,
// 13 a tag that does not end inside the block.
int NextLink(const char *p, const char *blkEnd, const char **a, const char **tagEnd)
{
    *a = PagrimFindLink(p, blkEnd);
    if (!*a)
        return 0;
    *tagEnd = pcTagEnd(*a);
    return **tagEnd == '>' && *tagEnd < blkEnd ? 1 : PPR_BADHTML;
}

// The value of href="..." inside the tag [tag, tagEnd); false without one.
bool HrefValue(const char *tag, const char *tagEnd, const char **value, const char **valueEnd)
{
    const char *h = pcFind(tag, tagEnd, "href=\"");
    if (!h)
        return false;
    *value = h + 6;
    *valueEnd = pcFindChar(*value, tagEnd, '"');
    return *valueEnd != NULL;
}

uint8_t ParseCovers(const char *page, const char *root, SERIESSTRUCT *s)
{
    const char *blk, *blkEnd, *a, *tagEnd;
    int r = FindBlock(page, "<div style=\"display", "<div style='display", &blk, &blkEnd);
    if (r != 1)
        return (uint8_t)r;
    for (const char *p = blk; (r = NextLink(p, blkEnd, &a, &tagEnd)) == 1;) {
        const char *v, *ve;
        if (pcFind(a, tagEnd, "class=\"full-list-pic\"") && HrefValue(a, tagEnd, &v, &ve)) {
            bool noMemory;
            char *url = PagrimLinkUrl(root, v, (int)(ve - v), NULL, &noMemory);
            if (noMemory)
                return PPR_NOMEMORY;
            if (url) {
                if (PagrimGrowCovers(s, s->nCovers) == PPR_NOMEMORY) {
                    free(url);
                    return PPR_NOMEMORY;
                }
                s->pCovers[s->nCovers].pszUrl = url;
                s->pCovers[s->nCovers].cbUrl = (uint32_t)strlen(url) + 1;
                s->nCovers++;
            }
        }
        const char *close = pcFind(tagEnd, blkEnd, "</a>");
        if (!close)
            return PPR_BADHTML;
        p = close + 4;
    }
    return (uint8_t)r;
}

// Volume and chapter from a chapter URL holding "/vol<volume>/<chapter>" before its query.
void ParseVolume(CHAPTERSTRUCT *ch)
{
    const char *url = ch->pszUrl;
    const char *end = url + strcspn(url, "?#");
    const char *v = pcFind(url, end, "/vol");
    if (!v)
        return;
    ch->nVolume = PagrimNumber(v + 4, end);
    const char *slash = pcFindChar(v + 4, end, '/');
    if (slash)
        ch->nChapter = PagrimNumber(slash + 1, end);
}

uint8_t ParseChapters(const char *page, const char *root, SERIESSTRUCT *s)
{
    const char *blk, *blkEnd, *a, *tagEnd;
    int r = FindBlock(page, "<div class=\"expandable chapters-link\"", "<div class='expandable chapters-link'",
                      &blk, &blkEnd);
    if (r != 1)
        return (uint8_t)r;
    for (const char *p = blk; (r = NextLink(p, blkEnd, &a, &tagEnd)) == 1;) {
        const char *text = tagEnd + 1;
        const char *textEnd = pcFind(text, blkEnd, "</a>");
        if (!textEnd)
            return PPR_BADHTML;
        p = textEnd;
        const char *v, *ve;
        if (!HrefValue(a, tagEnd, &v, &ve))
            continue;
        bool noMemory;
        char *url = PagrimLinkUrl(root, v, (int)(ve - v), "mature=1", &noMemory);
        if (noMemory)
            return PPR_NOMEMORY;
        if (!url)
            continue;
        if (PagrimGrowChapters(s, s->nChapters) == PPR_NOMEMORY) {
            free(url);
            return PPR_NOMEMORY;
        }
        CHAPTERSTRUCT *ch = &s->pChapters[s->nChapters++];
        ch->pszUrl = url;
        ParseVolume(ch);
        const char *cut = pcFindChar(text, textEnd, '<');
        if (PagrimParseChapterTitle(ch, text, (int)((cut ? cut : textEnd) - text)))
            return PPR_NOMEMORY;
    }
    return (uint8_t)r;
}

bool IsBreak(char c)
{
    return c == '\r' || c == '\n';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Replaces the four entities a title may hold, in place; any other stays as written.
void DecodeEntities(wchar_t *t)
{
    static const struct {
        const wchar_t *name;
        wchar_t c;
    } ents[] = {{L"&quot;", L'"'}, {L"&nbsp;", L' '}, {L"&laquo;", 0x00AB}, {L"&raquo;", 0x00BB}};
    size_t w = 0;
    for (size_t r = 0; t[r];) {
        bool done = false;
        if (t[r] == L'&') {
            for (const auto &e : ents) {
                size_t n = wcslen(e.name);
                if (!wcsncmp(t + r, e.name, n)) {
                    t[w++] = e.c;
                    r += n;
                    done = true;
                    break;
                }
            }
        }
        if (!done)
            t[w++] = t[r++];
    }
    t[w] = 0;
}

// Titles longer than this many bytes of page text are cut (at a character boundary).
const int TITLE_MAXBYTES = 1024;

} // namespace

uint8_t PagrimParseSeriesPage(const char *page, SERIESSTRUCT *s)
{
    char *root = PagrimSiteRoot(s);
    if (!root)
        return PPR_BADRECORD;
    uint8_t r = ParseName(page, "<span class=\"name\"", "<span class='name'", &s->wszName);
    if (!r)
        r = ParseName(page, "<span class=\"eng-name\"", "<span class='eng-name'", &s->wszEngName);
    if (!r)
        r = ParseName(page, "<span class=\"jp-name\"", "<span class='jp-name'", &s->wszJpName);
    if (!r)
        r = ParseCovers(page, root, s);
    if (!r)
        r = ParseChapters(page, root, s);
    free(root);
    return r;
}

uint8_t PagrimParseChapterTitle(CHAPTERSTRUCT *ch, const char *t, int length)
{
    if (!t || length <= 0)
        return 0;
    // The end: the first line break of the trailing run of blanks and line breaks.
    int end = length, i = length - 1;
    while (i > 0 && (t[i] == ' ' || t[i] == '\t' || IsBreak(t[i]))) {
        if (IsBreak(t[i]))
            end = i;
        i--;
    }
    // The start: the nearest line break before the last line's text, or the first byte.
    int start = i;
    while (start > 0 && !IsBreak(t[start]))
        start--;
    // Skip the numbering "N - M" (digits, blanks, a dash, digits).
    int state = 0, k = start;
    for (; k < end; k++) {
        char c = t[k];
        if (state == 0 || state == 2) {
            if (IsDigit(c))
                state++;
        } else if (IsDigit(c) || c == ' ') {
            continue;
        } else if (state == 1 && c == '-') {
            state = 2;
        } else {
            break;
        }
    }
    if (k >= end)
        return 0;
    int n = end - k;
    if (n > TITLE_MAXBYTES) {
        n = TITLE_MAXBYTES;
        while (n > 0 && ((unsigned char)t[k + n] & 0xC0) == 0x80)
            n--;
    }
    wchar_t *title = PagrimWiden(t + k, n);
    if (!title)
        return PPR_NOMEMORY;
    DecodeEntities(title);
    free(ch->wszTitle);
    ch->wszTitle = title;
    return 0;
}
