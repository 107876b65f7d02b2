// Parsing helpers: every search is bounded to its block and stops at the page's NUL.
#include "ParseKit.h"
#include "QavoShare.h"
#include <stdlib.h>
#include <string.h>

// Parsers search the page with pkBlock, pkAfter and pkUpTo, which return pointers into it and copy
// nothing; a NULL end lets them run to the page's NUL. Found text is then copied out by pkSetTitle
// or pkCopyUrl. For an item, pkSlot gives the slot at nItems, growing the record if needed, and
// the caller raises nItems once the slot is filled. Growth can move the record, so pointers into
// it must be fetched again afterwards. pkPutNextUrl overwrites the page and so has to come after
// all reading from it.
const char *pkBlock(const char *from, const char *end, const char *open, const char *close,
                    const char *const *lits, int nLits, const char **after, const char **blockEnd)
{
    size_t olen = strlen(open);
    while (from) {
        const char *o = pcFind(from, end, open);
        if (!o) return NULL;
        const char *body = o + olen;
        const char *be = close ? pcFind(body, end, close) : NULL;
        if (!be) be = end ? end : body + strlen(body);
        const char *p = body;
        int i = 0;
        for (; i < nLits; i++) {
            // Each literal is searched behind the one before, so they must stand in the given
            // order within one block.
            const char *f = pcFind(p, be, lits[i]);
            if (!f) break;
            p = f + strlen(lits[i]);
        }
        if (i == nLits) {
            if (after) *after = p;
            if (blockEnd) *blockEnd = be;
            return o;
        }
        // A block that ran to the end of the range has nothing behind it, so no further opening is
        // tried.
        if (!*be || (end && be >= end)) return NULL;
        from = be > o ? be : o + 1;
    }
    return NULL;
}

const char *pkAfter(const char *from, const char *end, const char *lit)
{
    const char *f = pcFind(from, end, lit);
    return f ? f + strlen(lit) : NULL;
}

const char *pkUpTo(const char *from, const char *end, char c)
{
    return from ? pcFindChar(from, end, c) : NULL;
}

void pkSetTitle(VIDEOLIST *v, const char *s, int len, bool escaped)
{
    // Cleared first, so empty text or a failed allocation leaves an empty title and not an old
    // one.
    v->wszTitle[0] = 0;
    if (!s || len <= 0) return;
    char *tmp = (char *)malloc((size_t)len + 1);
    if (!tmp) return;
    memcpy(tmp, s, len);
    tmp[len] = 0;
    int n = len;
    if (escaped) {
        int cap = len + 1;
        DecBSxx(tmp, len, NULL, &cap);
        // Ends the text within the buffer whatever the decoder wrote, before strlen measures the
        // shortened title.
        tmp[len] = 0;
        n = (int)strlen(tmp);
    }
    pcUtf8ToWide(tmp, n, v->wszTitle, 260);
    free(tmp);
}

int pkPageTitle(VIDEOLIST *v, const char *page, const char *const *suffixes, bool needSuffix, bool anyAttrs)
{
    const char *t = pcFind(page, NULL, anyAttrs ? "<title" : "<title>");
    if (!t) return 0;
    t += anyAttrs ? 6 : 7;
    if (anyAttrs) {
        const char *gt = pcTagEnd(t);
        if (!*gt) return 0;
        t = gt + 1;
    }
    const char *close = pcFind(t, NULL, "</title>");
    const char *stop = NULL;
    for (int i = 0; suffixes && suffixes[i]; i++) {
        const char *s = pcFind(t, close, suffixes[i]);
        // The earliest match wins, whatever the order of the suffixes: "Name - A - B" with " - B"
        // and " - A" given becomes "Name".
        if (s && (!stop || s < stop)) stop = s;
    }
    if (!stop && !needSuffix) stop = close;
    if (!stop) return 0;
    pkSetTitle(v, t, (int)(stop - t), false);
    return 1;
}

char *pkCopyUrl(const char *s, int len, int mode, int8_t *err)
{
    *err = 0;
    // NULL with *err at 0 means unusable text, not a failure; callers tell the two apart by *err.
    if (!s || len <= 0) return NULL;
    char *u = (char *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, (size_t)len + 1);
    if (!u) {
        *err = VLR_NOMEM;
        return NULL;
    }
    memcpy(u, s, len);
    // The decoders get the field's own length; the zeroed block ends whatever they leave.
    int passes = mode == PK_UNESCAPE3 ? 3 : (mode == PK_RAW ? 0 : 1);
    for (int i = 0; i < passes; i++) {
        // Measured again in each pass, since the one before may have shortened the text.
        int n = (int)strlen(u);
        int cap = n;
        if (mode == PK_PERCENT)
            DecPercentXXXX(u, n, NULL, &cap);
        else
            DecBSxx(u, n, NULL, &cap);
        // Clears the leftover tail with the old NUL: for n 10 and cap 7 these are the 4 bytes 7 to
        // 10.
        if (cap < n) memset(u + cap, 0, (size_t)(n - cap) + 1);
    }
    if (!pcIsHttpUrl(u, -1)) {
        LocalFree(u);
        return NULL;
    }
    return u;
}

VIDEOITEM *pkSlot(VIDEOLIST **pp, uint32_t *pCap, int8_t *err)
{
    *err = 0;
    VIDEOLIST *v = *pp;
    // A full record gives NULL with *err at 0, so callers can stop and keep what they have.
    if (v->nItems >= VL_MAXITEMS) return NULL;
    // Grows by 4 slots at a time: with 4 items and a capacity of 4, the capacity becomes 8.
    if (v->nItems >= *pCap && ClipmarGrowVideoList(pp, pCap, 4)) {
        *err = VLR_NOMEM;
        return NULL;
    }
    return VL_ITEM(*pp, &vlVideoItems, (*pp)->nItems);
}

VIDEOLIST *pkNewRecord(uint32_t cap, uint8_t closeHandles, bool fillSize)
{
    VIDEOLIST *v = vlNew(&vlVideoItems, cap);
    if (!v) return NULL;
    v->bCloseHandles = closeHandles;
    if (fillSize) v->cbSize = (uint32_t)(sizeof(VIDEOLIST) + cap * sizeof(VIDEOITEM));
    return v;
}

int8_t pkDrop(VIDEOLIST **pp, int8_t code)
{
    ClipmarFreeVideoList(*pp);
    *pp = NULL;
    return code;
}

void pkPutNextUrl(char *page, const char *src, size_t len, const char *tail)
{
    // src may lie inside page, so the ranges can overlap, which memmove allows. The tail is
    // written only after the move, as it could otherwise overwrite text still to be moved.
    memmove(page, src, len);
    size_t t = tail ? strlen(tail) : 0;
    memcpy(page + len, tail ? tail : "", t);
    page[len + t] = 0;
}

void ClipmarFreeVideoList(VIDEOLIST *v)
{
    vlFree(v, &vlVideoItems);
}

uint8_t ClipmarGrowVideoList(VIDEOLIST **pp, uint32_t *pCap, int8_t n)
{
    if (n <= 0) return 0;
    uint32_t cap = *pCap + (uint32_t)n;
    VIDEOLIST *v = (VIDEOLIST *)realloc(*pp, sizeof(VIDEOLIST) + cap * sizeof(VIDEOITEM));
    // A failed realloc keeps the old block, and *pp and *pCap are unchanged, so the record stays
    // usable.
    if (!v) return VLR_NOMEM;
    // The new slots are zeroed, so a free never follows a stray pointer.
    memset(VL_ITEM(v, &vlVideoItems, *pCap), 0, (size_t)n * sizeof(VIDEOITEM));
    // A cbSize of 0 means the record does not keep its size, and growth leaves it so.
    if (v->cbSize) v->cbSize = (uint32_t)(sizeof(VIDEOLIST) + cap * sizeof(VIDEOITEM));
    *pp = v;
    *pCap = cap;
    return 0;
}
