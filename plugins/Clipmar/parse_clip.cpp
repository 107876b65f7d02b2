// Clip pages that name a player configuration page, and that configuration's list of
// progressive files: two page loads.
#include "ParseKit.h"
#include <malloc.h>
#include <stdio.h>
#include <string.h>

// The two page loads share one record, which the caller hands back through *pp. With *pp empty,
// clipFirstStage takes the title from the page's configuration object, makes the record, writes
// the player's configuration address over the page buffer and answers VLR_MORE. The next call gets
// that configuration as its page and fills one item for each usable object of the progressive
// list. A failure after the record is made in the first stage leaves it in *pp, so it stays with
// the caller.
static int8_t clipFirstStage(char *page, VIDEOLIST **pp)
{
    char marker[96];
    snprintf(marker, sizeof marker, "window.%s.clip_page_config", ClipmarClipName);
    const char *m = pcFind(page, NULL, marker);
    if (!m) return VLR_NOTFOUND;
    // The configuration object behind "... = ".
    const char *eq = pcFindChar(m, NULL, '{');
    const char *end = eq ? pcBlockEnd(eq) : NULL;
    if (!end) return VLR_NOTFOUND;
    const char *t = pkAfter(eq, end, "\"title\":\"");
    const char *te = t ? pkUpTo(t, end, '"') : NULL;
    if (!te) return VLR_NOTFOUND;
    VIDEOLIST *v = pkNewRecord(4, 1, false);
    if (!v) return VLR_NOMEM;
    *pp = v;
    if (te > t) {
        pkSetTitle(v, t, (int)(te - t), true);
    } else {
        const char *suffixes[] = {ClipmarClipSuffix, NULL};
        pkPageTitle(v, page, suffixes, false, false);
    }
    // The search starts behind the title, so a player address placed before the title in the
    // object is not found.
    const char *u = pkAfter(te, end, "\"player\":{\"config_url\":\"");
    const char *ue = u ? pkUpTo(u, end, '"') : NULL;
    if (!ue || ue == u) return VLR_NOTFOUND;
    int8_t err;
    char *url = pkCopyUrl(u, (int)(ue - u), PK_UNESCAPE, &err);
    if (!url) return err ? err : VLR_NOTFOUND;
    pkPutNextUrl(page, url, strlen(url), NULL);
    LocalFree(url);
    return VLR_MORE;
}

int8_t ClipmarParseClipConfigPage(char *page, VIDEOLIST **pp)
{
    if (!*pp) return clipFirstStage(page, pp);
    VIDEOLIST *v = *pp;
    if (v->status != VLS_MORE) return VLR_NOTFOUND;  // not a record of this site's first stage
    const char *list = pcFind(page, NULL, "\"progressive\":[{");
    if (!list) return VLR_NOTFOUND;
    list = pcFindChar(list, NULL, '[');
    const char *listEnd = pcBlockEnd(list);
    // The capacity is not kept in the record: the block's size tells it.
    uint32_t cap = (uint32_t)((_msize(v) - sizeof(VIDEOLIST)) / sizeof(VIDEOITEM));
    const char *p = list + 1;
    while (p < listEnd) {
        const char *obj = pcFindChar(p, listEnd, '{');
        if (!obj) break;
        const char *objEnd = pcBlockEnd(obj);
        if (objEnd > listEnd) objEnd = listEnd;
        if (!pcFindChar(obj, objEnd, '"')) break;
        int8_t err;
        // pkSlot may move the record while growing it, so *pp is refreshed from v at once; any
        // exit before that would leave the caller a freed block.
        VIDEOITEM *slot = pkSlot(&v, &cap, &err);
        *pp = v;
        if (!slot) {
            if (err) return VLR_NOMEM;
            break;
        }
        const char *w = pkAfter(obj, objEnd, "\"width\":");
        int16_t width = w ? (int16_t)pcParseInt(w, objEnd, -32768, 32767) : 0;
        const char *u = pkAfter(obj, objEnd, "\"url\":\"");
        const char *ue = u ? pkUpTo(u, objEnd, '"') : NULL;
        // An object without a width or a closed URL ends the reading, but items already counted
        // are kept.
        if (!w || !ue) break;
        if (ue > u) {
            slot->pszUrl = pkCopyUrl(u, (int)(ue - u), PK_RAW, &err);
            if (err) return VLR_NOMEM;
            if (slot->pszUrl) {
                // Height and quality are searched only behind the URL. A height of 720 gives
                // quality 720, and the "quality" text is read only when no height is there; with
                // neither it is -1.
                const char *h = pkAfter(ue, objEnd, "\"height\":");
                const char *q = h ? NULL : pkAfter(ue, objEnd, "\"quality\":\"");
                slot->quality = h ? (int16_t)pcParseInt(h, objEnd, -32768, 32767)
                                  : q ? (int16_t)pcParseInt(q, objEnd, -32768, 32767) : -1;
                slot->width = width;
                v->nItems++;
            }
        }
        // At the last object objEnd stands on the brace of "}]}", which closes object, list and
        // parent together.
        if (pcStartsWith(objEnd, NULL, "}]}") || !*objEnd) break;
        p = objEnd + 1;
    }
    if (!v->nItems) return pkDrop(pp, VLR_NOTFOUND);
    v->status = 0;
    return VLR_OK;
}
