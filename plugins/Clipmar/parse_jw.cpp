// Single-page parsers: player set-ups with a sources list or one file, and the og:video
// meta tag.
#include "ParseKit.h"
#include <string.h>

// "Standard Quality" 480, "High Quality" 720, any other label 0.
static int16_t jwLabelQuality(const char *s, int len)
{
    // The length is compared first, so only the whole label counts, in upper or lower case: "High
    // Quality HD" gives 0.
    if (len == 16 && _strnicmp(s, "Standard Quality", 16) == 0) return 480;
    if (len == 12 && _strnicmp(s, "High Quality", 12) == 0) return 720;
    return 0;
}

// Items are gathered in a local record, and *pp is set only when at least one URL was accepted;
// otherwise the record is freed here.
int8_t ClipmarParseJwSourcesPage(char *page, VIDEOLIST **pp)
{
    static const char *const lits[] = {"sources: ["};
    const char *after, *scriptEnd;
    if (!pkBlock(page, NULL, "jwplayer(\"mediaplayer\")", "</script>", lits, 1, &after, &scriptEnd))
        return VLR_NOTFOUND;
    VIDEOLIST *v = pkNewRecord(2, 1, false);
    if (!v) return VLR_NOMEM;
    uint32_t cap = 2;
    // The literal ends with the bracket, so one character back is the '[' that pcBlockEnd has to
    // start from.
    const char *list = after - 1;
    const char *listEnd = pcBlockEnd(list);
    if (listEnd > scriptEnd) listEnd = scriptEnd;
    const char *p = after;
    int8_t err = 0;
    for (;;) {
        const char *obj = pcFindChar(p, listEnd, '{');
        if (!obj) break;
        const char *objEnd = pcBlockEnd(obj);
        if (objEnd > listEnd) objEnd = listEnd;
        // The URL stands 7 characters behind the word "file" (colon, blank, quote between).
        const char *file = pcFind(obj, objEnd, "file");
        // Counted from the f, the colon is at 4, the blank at 5, the quote at 6 and the URL at 7.
        // Testing these three for NUL keeps the step of 7 inside the page.
        if (!file || file + 7 > objEnd || !file[4] || !file[5] || !file[6]) break;
        const char *url = file + 7;
        const char *urlEnd = pkUpTo(url, objEnd, '"');
        if (!urlEnd) break;
        // -1 means that this object gave no item; its label is still read, because the test for a
        // following object needs the label's end.
        int idx = -1;
        if (urlEnd > url) {
            VIDEOITEM *it = pkSlot(&v, &cap, &err);
            if (!it) break;
            it->pszUrl = pkCopyUrl(url, (int)(urlEnd - url), PK_UNESCAPE, &err);
            if (err) break;
            // The item counts before its label is known. Its index is kept so that the quality can
            // be filled in below.
            if (it->pszUrl) idx = v->nItems++;
        }
        const char *label = pkAfter(urlEnd, objEnd, "label: \"");
        const char *labelEnd = label ? pkUpTo(label, objEnd, '"') : NULL;
        if (!labelEnd) {
            // A URL without a label stays usable with quality -1, but it ends the list.
            if (idx >= 0) VL_ITEM(v, &vlVideoItems, idx)->quality = -1;
            break;
        }
        if (idx >= 0) VL_ITEM(v, &vlVideoItems, idx)->quality = jwLabelQuality(label, (int)(labelEnd - label));
        // Reading goes on only when the label is the last field and a comma follows the object.
        if (!pcStartsWith(labelEnd + 1, NULL, "},") || objEnd >= listEnd) break;
        p = objEnd + 1;  // the next object lies behind this one, never inside it
    }
    // Running out of memory is reported only when no item was read; otherwise the shorter list is
    // returned as a success.
    if (err == VLR_NOMEM && !v->nItems) return pkDrop(&v, VLR_NOMEM);
    if (!v->nItems) return pkDrop(&v, VLR_NOTFOUND);
    pkPageTitle(v, page, ClipmarJwSuffixes, false, false);
    *pp = v;
    return VLR_OK;
}

// The record is put in *pp before the URL is looked for, so the caller holds it even when an error
// code is returned.
int8_t ClipmarParseJwFilePage(char *page, VIDEOLIST **pp)
{
    static const char *const lits[] = {"jwplayer('thisPlayer'", "file: '"};
    const char *url, *scriptEnd;
    if (!pkBlock(page, NULL, "<script", "</script>", lits, 2, &url, &scriptEnd)) return VLR_NOTFOUND;
    VIDEOLIST *v = pkNewRecord(1, 1, true);
    if (!v) return VLR_NOMEM;
    *pp = v;
    // The title counts only when it ends with the site's suffix.
    const char *t = pcFind(page, NULL, "<title>");
    const char *close = t ? pcFind(t, NULL, "</title>") : NULL;
    if (close) {
        const char *s = pcFind(t, close + 8, ClipmarJwFileSuffix);
        // "</title>" has 8 characters, so the suffix must end exactly where the tag ends and thus
        // includes the tag. The title runs from behind the 7 characters of "<title>" to the
        // suffix.
        if (s && s + strlen(ClipmarJwFileSuffix) == close + 8) pkSetTitle(v, t + 7, (int)(s - t - 7), false);
    }
    // The URL ends at a quote followed by a comma, so a lone quote does not cut it.
    const char *urlEnd = pcFind(url, scriptEnd, "',");
    if (!urlEnd) return VLR_NOTFOUND;
    int8_t err;
    char *u = pkCopyUrl(url, (int)(urlEnd - url), PK_RAW, &err);
    // No URL with err at 0 means the text was empty or not an HTTP address, which counts as not
    // found.
    if (!u) return err ? err : VLR_NOTFOUND;
    VIDEOITEM *it = VL_ITEM(v, &vlVideoItems, 0);
    it->pszUrl = u;
    v->nItems = 1;
    const char *h = pkAfter(urlEnd + 2, scriptEnd, "height: '");
    if (h) it->quality = (int16_t)pcParseInt(h, scriptEnd, -32768, 32767);
    return VLR_OK;
}

// The content of the first <meta ...> tag holding property="NAME", within that tag.
static const char *metaContent(const char *page, const char *property, const char **end)
{
    // pkBlock wants the literals in this order, so a tag that writes content before property is
    // passed over and the next one is tried.
    const char *lits[2] = {property, "content=\""};
    const char *after, *tagEnd;
    if (!pkBlock(page, NULL, "<meta", ">", lits, 2, &after, &tagEnd)) return NULL;
    *end = pkUpTo(after, tagEnd, '"');
    return *end ? after : NULL;
}

// The record goes to the caller first. A missing title is accepted, while a missing video address
// returns VLR_NOTFOUND with the record still in *pp.
int8_t ClipmarParseOgVideoPage(char *page, VIDEOLIST **pp)
{
    VIDEOLIST *v = pkNewRecord(1, 0, false);
    if (!v) return VLR_NOMEM;
    *pp = v;
    const char *end;
    const char *title = metaContent(page, "property=\"og:title\"", &end);
    if (title) pkSetTitle(v, title, (int)(end - title), false);
    const char *url = metaContent(page, "property=\"og:video\"", &end);
    if (!url) return VLR_NOTFOUND;
    int8_t err;
    char *u = pkCopyUrl(url, (int)(end - url), PK_RAW, &err);
    if (!u) return err ? err : VLR_NOTFOUND;
    VIDEOITEM *it = VL_ITEM(v, &vlVideoItems, 0);
    it->pszUrl = u;
    it->quality = 1;
    v->nItems = 1;
    return VLR_OK;
}
