// The chapter page of the first layout: the page images of the reader's init array, or of
// the "var pictures" list when the page has no usable init array.
#include <stdlib.h>
#include <string.h>

#include "PlugCommon.h"
#include "parse_internal.h"

namespace {

// A URL joined from three parts of the page.
char *Join3(const char *a, size_t na, const char *b, size_t nb, const char *c, size_t nc)
{
    char *u = (char *)malloc(na + nb + nc + 1);
    if (!u)
        return NULL;
    memcpy(u, a, na);
    memcpy(u + na, b, nb);
    memcpy(u + na + nb, c, nc);
    u[na + nb + nc] = 0;
    return u;
}

// The init array [['A','B',"C",...],['A','B',"C",...]]: each page is B, A and C joined.
// 0 the list was read to its end; 1 it is missing or malformed (the fallback decides);
// 12 out of memory.
uint8_t ParseInitArray(const char *page, CHAPTERSTRUCT *ch)
{
    const char *bs, *be;
    if (!PagrimFindScript(page, "rm_h.init(", &bs, &be))
        return 1;
    const char *lb = pcFind(bs, be, "[['");
    const char *le = lb ? pcFind(lb, be, "]]") : NULL;
    if (!le)
        return 1;
    for (const char *pos = lb + 3; pos < le;) {
        const char *s1 = pcFind(pos, le, "','");
        const char *b = s1 ? s1 + 3 : NULL;
        const char *s2 = b ? pcFind(b, le, "',\"") : NULL;
        const char *c = s2 ? s2 + 3 : NULL;
        const char *s3 = c ? pcFind(c, le, "\",") : NULL;
        if (!s3)
            return 1;
        char *url = Join3(b, s2 - b, pos, s1 - pos, c, s3 - c);
        if (!url || PagrimAddPage(ch, url))
            return PPR_NOMEMORY;
        const char *next = pcFind(s3 + 2, le, "],['");
        if (!next)
            return 0;
        pos = next + 4;
    }
    return 0;
}

// The list of "var pictures = [{url:"..."},...];". 0, 1, 3, 14 or 12.
uint8_t ParsePictures(const char *page, CHAPTERSTRUCT *ch)
{
    const char *bs, *be;
    if (!PagrimFindScript(page, "var pictures", &bs, &be))
        return PPR_NOBLOCK;
    const char *vp = pcFind(bs, be, "var pictures");
    const char *semi = pcFindChar(vp, be, ';');
    if (!semi)
        return PPR_BADSCRIPT;
    const char *p = pcFindChar(vp, semi, '[');
    if (!p)
        return PPR_BADDATA;
    while (const char *u = pcFind(p, semi, "url:")) {
        const char *q = u + 4;
        while (q < semi && *q == ' ')
            q++;
        if (q < semi && (*q == '"' || *q == '\''))
            q++;
        const char *e = pcFind(q, semi, "\",");
        if (!e)
            break;
        char *url = PagrimCopy(q, e - q);
        if (!url || PagrimAddPage(ch, url))
            return PPR_NOMEMORY;
        p = e + 2;
    }
    return 0;
}

} // namespace

uint8_t PagrimParseChapterPage(const char *page, CHAPTERSTRUCT *ch)
{
    uint8_t r = ParseInitArray(page, ch);
    if (r != 1)
        return r;
    return ParsePictures(page, ch);
}
