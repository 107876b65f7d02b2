// Pieces the page parsers share: the site root, links as URLs, appended pages, script
// blocks and link tags.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "PlugCommon.h"
#include "parse_internal.h"

char *PagrimSiteRoot(const SERIESSTRUCT *series)
{
    const char *url = series->pszUrl;
    uint32_t n = url ? (uint32_t)strnlen(url, series->cchUrl) : 0;
    if (n < 7)
        return NULL;
    const char *slash = (const char *)memchr(url, '/', n);
    if (!slash || (uint32_t)(slash - url) + 2 >= n)
        return NULL;
    const char *host = slash + 2;
    const char *end = (const char *)memchr(host, '/', n - (host - url));
    return PagrimCopy(url, end ? end - url : n);
}

char *PagrimLinkUrl(const char *root, const char *href, int len, const char *param, bool *noMemory)
{
    *noMemory = false;
    char *joined = NULL;
    if (root)
        joined = pcJoinUrl(root, href, len);
    else if (pcIsHttpUrl(href, len))
        joined = pcMakeHttpUrl(href, len);
    if (!joined)
        return NULL;
    size_t n = strlen(joined);
    size_t extra = param ? strlen(param) + 1 : 0;
    char *url = (char *)malloc(n + extra + 1);
    if (url) {
        memcpy(url, joined, n);
        if (param) {
            url[n] = memchr(joined, '?', n) ? '&' : '?';
            memcpy(url + n + 1, param, extra - 1);
        }
        url[n + extra] = 0;
    } else {
        *noMemory = true;
    }
    LocalFree(joined);
    return url;
}

uint8_t PagrimAddPage(CHAPTERSTRUCT *chapter, char *url)
{
    if (!pcIsHttpUrl(url, -1)) {
        free(url);
        return 0;
    }
    if (PagrimGrowPages(chapter, chapter->nPages) == PPR_NOMEMORY) {
        free(url);
        return PPR_NOMEMORY;
    }
    PAGESTRUCT *pg = &chapter->pPages[chapter->nPages];
    pg->pszUrl = url;
    pg->cbUrl = (uint32_t)strlen(url) + 1;
    pg->bSkip = 0;
    chapter->nPages++;
    return 0;
}

bool PagrimFindScript(const char *page, const char *marker, const char **start, const char **end)
{
    const char *p = page;
    while (const char *s = pcFind(p, NULL, "<script")) {
        const char *e = pcFind(s, NULL, "</script>");
        if (!e)
            return false;
        if (pcFind(s, e, marker)) {
            *start = s;
            *end = e;
            return true;
        }
        p = e + 9;
    }
    return false;
}

const char *PagrimFindLink(const char *from, const char *end)
{
    while (const char *a = pcFind(from, end, "<a")) {
        char c = a[2];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>')
            return a;
        from = a + 2;
    }
    return NULL;
}

int32_t PagrimNumber(const char *p, const char *end)
{
    return (int32_t)pcParseIntSat(p, end, 0, 0x7FFFFFFF);
}
