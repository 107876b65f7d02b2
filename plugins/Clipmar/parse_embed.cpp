// Forum pages that embed the file-hosting site's player, and that site's three pages: the
// player set-up, the field listing and the file page with its direct link.
#include "ParseKit.h"
#include <string.h>

// Each step turns the loaded page into the address of the next one, written over the page buffer,
// and answers VLR_MORE. ClipmarParseIframePage does this without making a record.
// ClipmarParseDirectLinkPage keeps its place in the record's status: no record means the player
// set-up, 10 the field listing and 9 the file page, whose link becomes the single item and sets
// the status to 0.
int8_t ClipmarParseIframePage(char *page, VIDEOLIST **pp)
{
    const char *after = pkAfter(page, NULL, "<iframe src=\"");
    if (!after) return VLR_NOTFOUND;
    const char *end = pkUpTo(after, pcTagEnd(after), '"');
    if (!end) return VLR_NOTFOUND;
    char *url = pcMakeHttpUrl(after, (int)(end - after));
    if (!url) return VLR_NOTFOUND;
    pkPutNextUrl(page, url, strlen(url), NULL);
    LocalFree(url);
    return VLR_MORE;
}

// The text at p up to the line's end, or NULL when p is NULL.
static const char *lineEnd(const char *p)
{
    if (!p) return NULL;
    while (*p && *p != '\r' && *p != '\n') p++;
    return p;
}

int8_t ClipmarParseDirectLinkPage(char *page, VIDEOLIST **pp)
{
    VIDEOLIST *v = *pp;
    if (!v) {
        const char *a = pkAfter(page, NULL, "player = player.init('");
        if (!a) return VLR_NOTFOUND;
        const char *e = pkUpTo(a, NULL, '\'');
        if (!e) return VLR_NOTFOUND;
        const char *type = pcFind(a, e, "&type=");
        if (type) e = type;
        // Checked before the record is made, so a refused address leaves *pp empty.
        if (!pcIsHttpUrl(a, (int)(e - a))) return VLR_NOTFOUND;
        v = pkNewRecord(1, 0, false);
        if (!v) return VLR_NOMEM;
        pkPutNextUrl(page, a, (size_t)(e - a), NULL);
        v->status = 10;
        *pp = v;
        return VLR_MORE;
    }
    if (v->status == 10) {
        const char *t = pkAfter(page, NULL, "[title] => ");
        const char *te = lineEnd(t);
        // The title must be copied before pkPutNextUrl overwrites the page it stands in.
        if (t) pkSetTitle(v, t, (int)(te - t), false);
        const char *l = pkAfter(te ? te : page, NULL, "[link] => ");
        if (!l) return VLR_NOTFOUND;
        const char *le = lineEnd(l);
        if (!pcIsHttpUrl(l, (int)(le - l))) return VLR_NOTFOUND;
        // The address moves to the front by at least the 10 characters of "[link] => ", which
        // leaves room for the 7 of the tail and the closing NUL.
        pkPutNextUrl(page, l, (size_t)(le - l), "?adlt=1");
        v->status = 9;
        return VLR_MORE;
    }
    if (v->status == 9) {
        const char *after = pkAfter(page, NULL, "name=\"direct_link\" value=\"");
        if (!after) return VLR_NOTFOUND;
        const char *e = pkUpTo(after, pcTagEnd(after), '"');
        if (!e) return VLR_NOTFOUND;
        int8_t err;
        char *u = pkCopyUrl(after, (int)(e - after), PK_RAW, &err);
        if (!u) return err ? err : VLR_NOTFOUND;
        VIDEOITEM *it = VL_ITEM(v, &vlVideoItems, 0);
        // The slot owns its URL, so an earlier one is released before the new one takes its place.
        if (it->pszUrl) LocalFree(it->pszUrl);
        it->pszUrl = u;
        it->quality = 1;
        v->nItems = 1;
        v->status = 0;
        return VLR_OK;
    }
    return VLR_NOTFOUND;
}
