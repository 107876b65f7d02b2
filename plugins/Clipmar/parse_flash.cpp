// Parsers of flash-era players: quality lists of {"quality", "videoUrl"} objects, the
// flashvars definitions, the flv player with its source tag, and the quality-key scan.
#include "ParseKit.h"
#include <stdio.h>
#include <string.h>

// Quality lists become record items in ClipmarReadQualityUrlList, which the page parsers call with
// the list's opening bracket. Its result tells where a later search can go on: the last URL's
// closing quote when the list ended as expected, else the last quality key seen, or NULL when
// there was none or memory ran out. Each page parser fills a record of its own and ends in finish,
// which hands it over if it has items and frees it otherwise, so the caller's *pp changes only on
// success. The local record pointer and capacity are passed by address because growth changes
// both.
const char *ClipmarReadQualityUrlList(const char *list, VIDEOLIST **pp, uint32_t *pCap, bool repeat, int8_t *err)
{
    *err = 0;
    const char *listEnd = pcBlockEnd(list);
    const char *p = list + 1, *lastKey = NULL;
    while (p < listEnd) {
        const char *obj = pcFindChar(p, listEnd, '{');
        if (!obj) break;
        const char *objEnd = pcBlockEnd(obj);
        if (objEnd > listEnd) objEnd = listEnd;
        VIDEOITEM *slot = pkSlot(pp, pCap, err);
        // No slot with *err at 0 means the record is full, which is no failure: the items stay and
        // the last key is returned.
        if (!slot) return *err ? NULL : lastKey;
        static const char qkey[] = "\"quality\":\"";
        const char *q = pcFind(obj, objEnd, qkey);
        int16_t quality = 0;
        if (q) {
            lastKey = q;
            quality = (int16_t)pcParseInt(q + sizeof qkey - 1, objEnd, -32768, 32767);
        }
        // Read only after pkSlot, which may have moved the record.
        VIDEOLIST *v = *pp;
        // With repeat set, an entry whose quality equals that of item 0 is skipped: after a 720
        // item, another 720 is passed over and a 480 is added. Only item 0 is compared, and an
        // entry without a quality key ends the reading.
        if (repeat && v->nItems > 0) {
            if (!q) break;
            if (quality == VL_ITEM(v, &vlVideoItems, 0)->quality) {
                // A NUL at objEnd is not stepped over, so p never goes past the page's end.
                p = objEnd + (*objEnd ? 1 : 0);
                continue;
            }
        }
        // The URL is searched behind the quality key, so an object that names its URL first counts
        // as having none and ends the loop.
        const char *u = pkAfter(q ? q : obj, objEnd, "\"videoUrl\":\"");
        const char *ue = u ? pkUpTo(u, objEnd, '"') : NULL;
        if (!ue) break;
        // An empty or refused URL does not raise nItems, so the next object gets the same slot.
        if (ue > u) {
            slot->pszUrl = pkCopyUrl(u, (int)(ue - u), PK_UNESCAPE, err);
            if (*err) return NULL;
            if (slot->pszUrl) {
                slot->quality = quality;
                v->nItems++;
            }
        }
        if (pcStartsWith(ue + 1, NULL, "}]")) return ue;
        if (!*objEnd) break;
        p = objEnd + 1;
    }
    return lastKey;
}

// The end of a script object: the object behind "NAME =" (blanks skipped), else the
// script's end.
static const char *scriptObjectEnd(const char *behindMarker)
{
    const char *q = behindMarker;
    while (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') q++;
    // The object's own closing brace is a tighter bound than the script's end and keeps later
    // script text out of the searches.
    if (*q == '{') return pcBlockEnd(q);
    const char *e = pcFind(behindMarker, NULL, "</script>");
    return e ? e : behindMarker + strlen(behindMarker);
}

static int8_t finish(VIDEOLIST **pp, VIDEOLIST *v, int8_t err)
{
    // Items outweigh an error: when memory runs out after the first item, the caller still gets
    // VLR_OK and what was read.
    if (v->nItems) {
        *pp = v;
        return VLR_OK;
    }
    return pkDrop(&v, err == VLR_NOMEM ? VLR_NOMEM : VLR_NOTFOUND);
}

int8_t ClipmarParseFlashvarsDefsPage(char *page, VIDEOLIST **pp)
{
    static const char *const lits[] = {"flashvars_119053001"};
    const char *after, *scriptEnd;
    if (!pkBlock(page, NULL, "<script type=\"text/javascript\">", "</script>", lits, 1, &after, &scriptEnd))
        return VLR_NOTFOUND;
    VIDEOLIST *v = pkNewRecord(4, 0, false);
    if (!v) return VLR_NOMEM;
    uint32_t cap = 4;
    const char *pos = after;
    const char *t = pkAfter(after, scriptEnd, "\"video_title\":\"");
    const char *te = t ? pkUpTo(t, scriptEnd, '"') : NULL;
    if (te) {
        pkSetTitle(v, t, (int)(te - t), false);
        // From here on the list is searched behind the title, never before it.
        pos = te;
    }
    const char *list = pcFind(pos, scriptEnd, "\"mediaDefinitions\":[{");
    if (!list) return pkDrop(&v, VLR_NOTFOUND);
    int8_t err;
    // The returned position is not needed, as nothing is read behind this list; err alone goes on
    // to finish.
    ClipmarReadQualityUrlList(pcFindChar(list, NULL, '['), &v, &cap, false, &err);
    return finish(pp, v, err);
}

int8_t ClipmarParseFlvPlayerPage(char *page, VIDEOLIST **pp)
{
    char id[64], div[96], call[96];
    // With the name "x" the marks become <div id="x_flv_player" and createPlayer('x_flv_player'.
    snprintf(id, sizeof id, "%s_flv_player", ClipmarFlvName);
    snprintf(div, sizeof div, "<div id=\"%s\"", id);
    snprintf(call, sizeof call, "createPlayer('%s'", id);
    const char *after, *divEnd;
    if (!pkBlock(page, NULL, div, "</div>", NULL, 0, &after, &divEnd)) return VLR_NOTFOUND;
    VIDEOLIST *v = pkNewRecord(3, 1, false);
    if (!v) return VLR_NOMEM;
    uint32_t cap = 3;
    int8_t err = 0;
    const char *from = after;
    const char *src = pkAfter(after, divEnd, "<source src=\"");
    const char *se = src ? pkUpTo(src, divEnd, '"') : NULL;
    if (se) {
        from = se;
        char *u = pkCopyUrl(src, (int)(se - src), PK_RAW, &err);
        if (err) return pkDrop(&v, err);
        if (u) {
            // Behind "validfrom=" the page writes "&amp;" for "&".
            char *vf = strstr(u, "validfrom=");
            if (vf) pcReplaceAll(vf, "&amp;", "&");
            VIDEOITEM *it = VL_ITEM(v, &vlVideoItems, 0);
            it->pszUrl = u;
            const char *seg = strrchr(u, '/');
            // The quality is the number at the start of the last path segment: "/v/720_a.mp4"
            // gives 720. It is stored before the list is read, since the repeat check compares
            // with it.
            it->quality = seg ? (int16_t)pcParseInt(seg + 1, NULL, -32768, 32767) : 0;
            v->nItems = 1;
        }
    }
    const char *stop = NULL, *scriptEnd = NULL;
    const char *c = pcFind(from, NULL, call);
    if (c) {
        scriptEnd = pcFind(c, NULL, "</script>");
        const char *list = pcFind(c, scriptEnd, "mediaDefinition: [{");
        if (list) {
            const char *bracket = pcFindChar(list, NULL, '[');
            stop = ClipmarReadQualityUrlList(bracket, &v, &cap, true, &err);
            // A list that gave no position still allows the title search, which then starts at its
            // bracket.
            if (!stop) stop = bracket;
        }
    }
    const char *t = stop ? pkAfter(stop, scriptEnd, "title: \"") : NULL;
    const char *te = t ? pkUpTo(t, scriptEnd, '"') : NULL;
    if (te) {
        pkSetTitle(v, t, (int)(te - t), false);
    } else {
        const char *suffixes[] = {ClipmarFlvSuffix, NULL};
        pkPageTitle(v, page, suffixes, false, false);
    }
    return finish(pp, v, err);
}

int8_t ClipmarParseFlashvarsQualityPage(char *page, VIDEOLIST **pp)
{
    const char *m = pcFind(page, NULL, "var flashvars =");
    if (!m) return VLR_NOTFOUND;
    // 15 is the length of "var flashvars =", so scriptObjectEnd starts right behind the equals
    // sign.
    const char *end = scriptObjectEnd(m + 15);
    const char *t = pkAfter(m, end, "video_title\":\"");
    if (!t) return VLR_NOTFOUND;
    VIDEOLIST *v = pkNewRecord(4, 1, false);
    if (!v) return VLR_NOMEM;
    uint32_t cap = 4;
    const char *te = pkUpTo(t, end, '"');
    if (te && te > t) {
        pkSetTitle(v, t, (int)(te - t), false);
    } else {
        static const char *const suffixes[] = {" - Porn Video", NULL};
        pkPageTitle(v, page, suffixes, false, false);
    }
    int8_t err = 0;
    const char *pos = t;
    const char *list = pcFind(t, end, "\"mediaDefinition\":[{");
    if (list) {
        pos = ClipmarReadQualityUrlList(pcFindChar(list, NULL, '['), &v, &cap, true, &err);
        // Without a position to go on from, the quality keys are not scanned, and finish decides
        // by the items and err.
        if (!pos) return finish(pp, v, err);
    }
    // The quality keys, matched literally: "quality_", digits, "p":" and the URL.
    static const char key[] = "\"quality_";
    while (pos && pos < end) {
        const char *k = pcFind(pos, end, key);
        if (!k) break;
        const char *d = k + sizeof key - 1, *q = d;
        while (q < end && *q >= '0' && *q <= '9') q++;
        // In "quality_720p":"URL" d stands on the 7 and q on the p; the 3 characters p": are then
        // skipped, which puts val on the URL's opening quote.
        if (q == d || !pcStartsWith(q, end, "p\":")) {
            pos = k + 1;
            continue;
        }
        const char *val = q + 3;
        if (*val != '"' || val >= end) {  // a key whose value is false, or no text
            pos = val;
            continue;
        }
        val++;
        int16_t quality = (int16_t)pcParseInt(d, q, -32768, 32767);
        bool known = false;
        // Here all items are compared, not just item 0, because the list may have supplied several
        // qualities before this scan.
        for (unsigned i = 0; i < v->nItems; i++)
            if (VL_ITEM(v, &vlVideoItems, i)->quality == quality) known = true;
        if (known) {
            pos = val;
            continue;
        }
        VIDEOITEM *slot = pkSlot(&v, &cap, &err);
        if (!slot) break;
        const char *ve = pkUpTo(val, end, '"');
        if (!ve) break;
        slot->pszUrl = pkCopyUrl(val, (int)(ve - val), PK_UNESCAPE, &err);
        // Leaving the loop rather than returning keeps the items gathered so far, which finish
        // then hands over.
        if (err) break;
        if (slot->pszUrl) {
            slot->quality = quality;
            v->nItems++;
        }
        pos = ve + 1;
    }
    return finish(pp, v, err);
}
