// URLs taken from pages: only http and https reach a task.
#include "PlugCommon.h"
#include <string.h>

namespace {

// Folds ASCII letters only, so the result doesn't depend on the locale.
int lowerc(int c)
{
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

// Length of the "http://" or "https://" prefix at url (any case), or 0.
int httpPrefix(const char *url, int len)
{
    static const char *const schemes[2] = {"https://", "http://"};
    for (const char *s : schemes) {
        int n = (int)strlen(s), i = 0;
        while (i < n && i < len && url[i] && lowerc((unsigned char)url[i]) == s[i]) i++;
        if (i == n) return n;
    }
    return 0;
}

// A scheme ("name:") stands before the first '/', '?' or '#'.
bool hasScheme(const char *s, int len)
{
    for (int i = 0; i < len && s[i]; i++) {
        char c = s[i];
        if (c == ':') return i > 0;
        if (c == '/' || c == '?' || c == '#') return false;
    }
    return false;
}

// The parts need no terminator, as their lengths rule. The caller owns the result and releases it
// with LocalFree.
char *joinParts(const char *a, int na, const char *b, int nb, const char *c, int nc)
{
    char *r = (char *)LocalAlloc(LMEM_FIXED, (size_t)na + nb + nc + 1);
    if (!r) return NULL;
    memcpy(r, a, na);
    memcpy(r + na, b, nb);
    memcpy(r + na + nb, c, nc);
    r[na + nb + nc] = 0;
    return r;
}

// A negative len means the whole string; otherwise the count stops at len or at an earlier NUL.
int textLen(const char *s, int len)
{
    if (len < 0) return (int)strlen(s);
    int n = 0;
    while (n < len && s[n]) n++;
    return n;
}

// A line break or another control character never belongs to a link.
bool hasControl(const char *s, int len)
{
    for (int i = 0; i < len; i++)
        if ((unsigned char)s[i] < 0x20 || s[i] == 0x7F) return true;
    return false;
}

} // namespace

int pcIsHttpUrl(const char *url, int len)
{
    if (!url) return 0;
    len = textLen(url, len);
    int n = httpPrefix(url, len);
    return n && n < len && url[n] != '/' && (unsigned char)url[n] > ' ' && !hasControl(url + n, len - n);
}

char *pcMakeHttpUrl(const char *src, int len)
{
    if (!src) return NULL;
    len = textLen(src, len);
    if (pcIsHttpUrl(src, len)) return joinParts(src, len, "", 0, "", 0);
    // A prefix that failed the test above is refused here instead of getting a second one.
    // "mailto:x" fails too, and so does "host:80/x", whose colon comes before the slash.
    if (httpPrefix(src, len) || hasScheme(src, len) || hasControl(src, len)) return NULL;
    while (len > 0 && *src == '/') src++, len--;
    if (!len || (unsigned char)*src <= ' ') return NULL;
    return joinParts("http://", 7, src, len, "", 0);
}

char *pcJoinUrl(const char *root, const char *href, int len)
{
    if (!root || !href) return NULL;
    len = textLen(href, len);
    if (!len) return NULL;
    int rlen = (int)strlen(root);
    int scheme = httpPrefix(root, rlen);
    if (!pcIsHttpUrl(root, rlen)) return NULL;
    if (pcIsHttpUrl(href, len)) return joinParts(href, len, "", 0, "", 0);
    if (httpPrefix(href, len) || hasScheme(href, len) || hasControl(href, len)) return NULL;
    if (href[0] == '/' && len > 1 && href[1] == '/') {
        if (len < 3 || href[2] == '/' || (unsigned char)href[2] <= ' ') return NULL;
        return joinParts(root, scheme - 2, href, len, "", 0);  // "http:" + "//host..."
    }
    int host = scheme;
    while (host < rlen && root[host] != '/' && root[host] != '?' && root[host] != '#') host++;
    if (href[0] == '/') return joinParts(root, host, href, len, "", 0);
    return joinParts(root, host, "/", 1, href, len);
}

const char *pcUrlTail(const char *url, int *len)
{
    if (!url) {
        if (len) *len = 0;
        return NULL;
    }
    size_t end = strcspn(url, "?#");
    size_t start = end;
    while (start > 0 && url[start - 1] != '/') start--;
    if (len) *len = (int)(end - start);
    return url + start;
}
