// Pages with a script video model (formats of sources), an XPlayer set-up or a no-flash
// link; and html5 player pages with an optional flash embed.
#include "ParseKit.h"
#include <string.h>

// The next '{' directly followed by '"' in [from, end), or NULL.
static const char *objectOpen(const char *from, const char *end)
{
    // Empty objects such as {} are passed over, since their brace is not followed by a quote.
    for (const char *p = pcFindChar(from, end, '{'); p; p = pcFindChar(p + 1, end, '{'))
        if (p[1] == '"') return p;
    return NULL;
}

// Puts one URL in the next free slot and counts it. A result of 0 covers three cases: added, URL
// refused, or record full; only the last sets *full to true. A non-zero result is an error code,
// and then nothing was counted.
static int8_t addItem(VIDEOLIST **pp, uint32_t *cap, const char *u, int len, int mode, int16_t quality,
                      const char *ext, bool *full)
{
    int8_t err;
    VIDEOITEM *slot = pkSlot(pp, cap, &err);
    if (!slot) {
        *full = !err;
        return err;
    }
    slot->pszUrl = pkCopyUrl(u, len, mode, &err);
    if (err) return err;
    // The slot stays uncounted, so the next call fills it instead.
    if (!slot->pszUrl) return 0;
    slot->quality = quality;
    strncpy(slot->ext, ext, 7);
    // strncpy writes no NUL when ext has 7 or more characters, so the eighth byte is set by hand.
    slot->ext[7] = 0;
    pcCleanExtA(slot->ext, 7);
    (*pp)->nItems++;
    return 0;
}

// A: {"mp4":{"480p":"URL","720p":"URL"},"webm":{...}} inside the initials script.
static int8_t readVideoModel(const char *after, const char *scriptEnd, VIDEOLIST **pp, uint32_t *cap)
{
    // The end of the sources is the text before "download" or, without that, three closing braces
    // in a row. It only decides whether another format is begun; the searches inside a format run
    // to the script's end.
    const char *srcEnd = pcFind(after, scriptEnd, "},\"download\"");
    if (!srcEnd) srcEnd = pcFind(after, scriptEnd, "}}}");
    if (!srcEnd) return VLR_NOTFOUND;
    const char *pos = after;
    bool full = false;
    while (pos < srcEnd && !full) {
        const char *q1 = pcFindChar(pos, scriptEnd, '"');
        const char *q2 = q1 ? pcFindChar(q1 + 1, scriptEnd, '"') : NULL;
        if (!q2) return VLR_NOTFOUND;
        char format[8] = "";
        // A format name is cut to 7 characters, which leaves room for the NUL in the 8 bytes.
        size_t fl = (size_t)(q2 - q1 - 1) > 7 ? 7 : (size_t)(q2 - q1 - 1);
        memcpy(format, q1 + 1, fl);
        format[fl] = 0;
        const char *ob = objectOpen(q2, scriptEnd);
        if (!ob) break;
        // The map of one format is flat, so the first closing brace ends it.
        const char *objEnd = pcFindChar(ob + 1, scriptEnd, '}');
        if (!objEnd) objEnd = scriptEnd ? scriptEnd : ob + strlen(ob);
        const char *entry = ob + 1;
        while (entry && entry < objEnd) {
            // entry stands on the key's opening quote, so the number starts one further: "480p"
            // gives 480.
            int16_t quality = (int16_t)pcParseInt(entry + 1, objEnd, -32768, 32767);
            const char *u = pkAfter(entry, objEnd, "\":\"");
            if (!u) break;
            const char *ue = pkUpTo(u, objEnd, '"');
            if (!ue) return VLR_NOTFOUND;
            int8_t err = addItem(pp, cap, u, (int)(ue - u), PK_UNESCAPE, quality, format, &full);
            if (err) return err;
            if (full) break;
            const char *c = pcFind(ue, objEnd, ",\"");
            // One step past the comma puts entry on the next key's quote again, as the number
            // reading above expects.
            entry = c ? c + 1 : NULL;
        }
        if (!*objEnd) break;
        pos = objEnd + 1;
    }
    return VLR_OK;
}

// B: the XPlayer set-up: an escaped JSON map of lists, then a "sources: {" map.
static int8_t readXPlayer(const char *x, VIDEOLIST **pp, uint32_t *cap)
{
    const char *xEnd = pcFind(x, NULL, "</script>");
    const char *from = x;
    bool full = false, noUrls = false;
    // The map is JSON inside a string, so its quotes carry backslashes; key ends up on the first
    // character of the quality.
    const char *key = pkAfter(x, xEnd, "\"videoUrls\":\"{\\\"");
    while (key && !full) {
        int16_t quality = (int16_t)pcParseInt(key, xEnd, -32768, 32767);
        // Once a URL's marker or its closing mark is missing, it is missing behind every
        // later key too: those keys are only passed over, not searched to the end again.
        const char *u = noUrls ? NULL : pkAfter(key, xEnd, ":[\\\"");
        const char *ue = u ? pcFind(u, xEnd, "\\\"]") : NULL;
        if (!ue) noUrls = true;
        if (ue && ue > u) {
            // The URLs lie inside that escaped string and take three passes of unescaping, while
            // those of the sources map below take one.
            int8_t err = addItem(pp, cap, u, (int)(ue - u), PK_UNESCAPE3, quality, "flv", &full);
            if (err) return err;
        }
        const char *at = ue ? ue : key;
        // Remembers how far the map was read, so the sources map is searched only behind it.
        from = at;
        if (ue && pcStartsWith(ue, xEnd, "\\\"]}\"")) break;
        const char *next = *at ? pcFind(at + 1, xEnd, ",\\\"") : NULL;
        // The comma, backslash and quote are 3 characters, which puts key on the next quality.
        key = next ? next + 3 : NULL;
    }
    const char *s = pkAfter(from, xEnd, "sources: {");
    while (s && !full) {
        const char *k = s;
        while (*k == ' ' || *k == '\t' || *k == '\r' || *k == '\n') k++;
        // The key's quote is optional: the first key may be written bare, and later rounds start
        // on the quote behind a comma.
        if (*k == '"') k++;
        int16_t quality = (int16_t)pcParseInt(k, xEnd, -32768, 32767);
        const char *u = pkAfter(k, xEnd, "\":\"");
        const char *ue = u ? pkUpTo(u, xEnd, '"') : NULL;
        if (!ue) break;
        int8_t err = addItem(pp, cap, u, (int)(ue - u), PK_UNESCAPE, quality, "mp4", &full);
        if (err) return err;
        if (pcStartsWith(ue + 1, xEnd, "},")) break;
        const char *next = pcFind(ue + 1, xEnd, ",\"");
        s = next ? next + 1 : NULL;
    }
    return VLR_OK;
}

// The record is in *pp from the start, and the readers grow it through pp. Growth may move it, so
// after the first reader runs only *pp may be used, not v. An error from a reader leaves the
// record with the caller, while a page without items frees it.
int8_t ClipmarParseVideoModelPage(char *page, VIDEOLIST **pp)
{
    VIDEOLIST *v = pkNewRecord(6, 1, true);
    if (!v) return VLR_NOMEM;
    v->bDisplay = VLD_EXT;
    *pp = v;
    uint32_t cap = 6;
    static const char *const content[] = {"content=\""};
    const char *after, *tagEnd, *from = page;
    const char *meta = pkBlock(page, NULL, "<meta name=\"twitter:title\"", ">", content, 1, &after, &tagEnd);
    const char *te = meta ? pkUpTo(after, tagEnd, '"') : NULL;
    if (te) {
        pkSetTitle(v, after, (int)(te - after), false);
        // The model script is then searched from the title on; without any title the search starts
        // at the top of the page.
        from = after;
    } else {
        static const char *const suffixes[] = {": Free Porn 4d es", NULL};
        if (pkPageTitle(v, page, suffixes, false, true)) from = pcFind(page, NULL, "<title");
    }
    static const char *const model[] = {"\"videoModel\":", "sources\":{"};
    const char *scriptEnd;
    int8_t rc;
    if (pkBlock(from, NULL, "<script id=\"initials-script\">", "</script>", model, 2, &after, &scriptEnd)) {
        rc = readVideoModel(after, scriptEnd, pp, &cap);
        if (rc) return rc;
    } else {
        // Tried only when no model script matched. A model script that gives no items does not
        // lead here.
        const char *x = pkAfter(page, NULL, "var Player = new XPlayer(");
        if (x) {
            rc = readXPlayer(x, pp, &cap);
            if (rc) return rc;
        }
        static const char *const link[] = {"<a href=\""};
        // The link is a last resort, taken while there is still no item, and its quality is
        // unknown, hence -1.
        if (!(*pp)->nItems && pkBlock(page, NULL, "<div class=\"noFlash\"", "</div>", link, 1, &after, &tagEnd)) {
            const char *ue = pkUpTo(after, tagEnd, '"');
            bool full;
            if (ue && (rc = addItem(pp, &cap, after, (int)(ue - after), PK_RAW, -1, "mp4", &full))) return rc;
        }
    }
    if (!(*pp)->nItems) return pkDrop(pp, VLR_NOTFOUND);
    return VLR_OK;
}

// An optional flash address comes first with quality 2, then the player script's URL calls, up to
// 3 items in all. The script is required: without it the result is VLR_NOTFOUND, even if the embed
// gave an item, and the record stays in *pp.
int8_t ClipmarParseHtml5PlayerPage(char *page, VIDEOLIST **pp)
{
    VIDEOLIST *v = pkNewRecord(3, 1, true);
    if (!v) return VLR_NOMEM;
    *pp = v;
    uint32_t cap = 3;
    bool full = false;
    const char *from = page, *after, *tagEnd;
    static const char *const flv[] = {"flv_url="};
    if (pkBlock(page, NULL, "<embed type=\"application/x-shockwave-flash\"", ">", flv, 1, &after, &tagEnd)) {
        from = after;
        const char *ve = pcFind(after, tagEnd, "&amp;");
        // The address is one percent-encoded value among others, so it ends at the "&amp;" before
        // the next.
        if (ve && addItem(pp, &cap, after, (int)(ve - after), PK_PERCENT, 2, "", &full)) return pkDrop(pp, VLR_NOMEM);
    }
    static const char *const player[] = {"var html5player"};
    const char *scriptEnd;
    if (!pkBlock(from, NULL, "<script>", "</script>", player, 1, &after, &scriptEnd)) return VLR_NOTFOUND;
    const char *t = pkAfter(after, scriptEnd, "html5player.setVideoTitle('");
    const char *te = t ? pcFind(t, scriptEnd, "');") : NULL;
    if (te) pkSetTitle(*pp, t, (int)(te - t), false);
    const char *pos = after;
    int16_t calls = 0;
    // The limit equals the starting capacity and includes the embed's item, so this record never
    // has to grow.
    while ((*pp)->nItems < 3 && !full) {
        static const char call[] = "html5player.setVideoUrl";
        const char *c = pcFind(pos, scriptEnd, call);
        if (!c) break;
        const char *q = c + sizeof call - 1;
        while ((*q >= 'A' && *q <= 'Z') || (*q >= 'a' && *q <= 'z') || (*q >= '0' && *q <= '9') || *q == '_') q++;
        // The name must go on behind "setVideoUrl", as in setVideoUrlLow('...'); a bare call is
        // skipped by moving one character on.
        if (q == c + sizeof call - 1 || !pcStartsWith(q, scriptEnd, "('")) {
            pos = c + 1;
            continue;
        }
        const char *u = q + 2;
        const char *ue = pcFind(u, scriptEnd, "');");
        if (!ue) break;
        // Calls are counted even when their URL is refused, so the quality gives the place of the
        // call: if the first is refused, the second still gets 2.
        calls++;
        if (addItem(pp, &cap, u, (int)(ue - u), PK_RAW, calls, "", &full)) return pkDrop(pp, VLR_NOMEM);
        pos = ue + 3;
    }
    return (*pp)->nItems ? VLR_OK : VLR_NOTFOUND;
}
