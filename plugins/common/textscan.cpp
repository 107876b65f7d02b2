// Bounded searches in page text, numbers and UTF-8 titles. Every loop stops at the text's
// NUL or at the bound, whichever comes first, so a page cut anywhere is never read past.
#include "PlugCommon.h"
#include <string.h>

const char *pcFind(const char *from, const char *end, const char *lit)
{
    if (!from || !lit) return NULL;
    size_t n = strlen(lit);
    if (!n) return from;
    for (const char *p = from; *p && (!end || p < end); p++) {
        if (*p != lit[0]) continue;
        size_t i = 1;
        while (i < n && p[i] == lit[i] && (!end || p + i < end)) i++;
        if (i == n) return p;
        if (!p[i]) return NULL;  // the text ended inside a partial match
    }
    return NULL;
}

const char *pcFindChar(const char *from, const char *end, char c)
{
    if (!from) return NULL;
    for (const char *p = from; *p && (!end || p < end); p++)
        if (*p == c) return p;
    return NULL;
}

int pcStartsWith(const char *p, const char *end, const char *lit)
{
    if (!p || !lit) return 0;
    for (size_t i = 0; lit[i]; i++)
        if ((end && p + i >= end) || p[i] != lit[i]) return 0;
    return 1;
}

char *pcReplaceAll(char *text, const char *lit, const char *with)
{
    if (!text || !lit || !*lit || !with) return text;
    size_t n = strlen(lit), m = strlen(with);
    if (m > n) return text;
    char *w = text;
    for (const char *r = text; *r;) {
        if (*r == *lit && strncmp(r, lit, n) == 0) {
            memcpy(w, with, m);
            w += m;
            r += n;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
    return text;
}

const char *pcTagEnd(const char *p)
{
    if (!p) return NULL;
    while (*p && *p != '>') p++;
    return p;
}

const char *pcBlockEnd(const char *p)
{
    if (!p || (*p != '{' && *p != '[')) return p;
    char stack[64];
    int depth = 0;
    bool inString = false;
    const char *q = p;
    for (; *q; q++) {
        char c = *q;
        if (inString) {
            if (c == '\\' && q[1]) q++;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // Nesting deeper than the stack is counted but no longer told apart.
            if (depth < (int)sizeof stack) stack[depth] = c == '{' ? '}' : ']';
            depth++;
        } else if (c == '}' || c == ']') {
            char want = depth <= (int)sizeof stack ? stack[depth - 1] : c;
            if (c != want) continue;  // a stray closer of the other kind
            if (--depth == 0) return q;
        }
    }
    return q;
}

namespace {

// The decimal number at p (an optional '-' and digits, up to end): false without digits;
// *outside when its magnitude passes 0x7FFFFFFF (*v then holds a value just past it).
bool readDecimal(const char *p, const char *end, long long *v, bool *outside)
{
    bool neg = false;
    if (*p == '-' && (!end || p + 1 < end)) {
        neg = true;
        p++;
    }
    long long x = 0;
    bool digits = false;
    *outside = false;
    for (; *p >= '0' && *p <= '9' && (!end || p < end); p++) {
        digits = true;
        if (!*outside) {
            x = x * 10 + (*p - '0');
            if (x > 0x7FFFFFFFLL) *outside = true;
        }
    }
    *v = neg ? -x : x;
    return digits;
}

}  // namespace

long pcParseInt(const char *p, const char *end, long lo, long hi)
{
    if (!p) return 0;
    long long v;
    bool outside;
    if (!readDecimal(p, end, &v, &outside) || outside) return 0;
    return (v < lo || v > hi) ? 0 : (long)v;
}

long pcParseIntSat(const char *p, const char *end, long lo, long hi)
{
    if (!p) return 0;
    long long v;
    bool outside;
    if (!readDecimal(p, end, &v, &outside)) return 0;
    return v < lo ? lo : v > hi ? hi : (long)v;
}

int pcUtf8ToWide(const char *s, int len, wchar_t *out, int cap)
{
    if (!out || cap < 1) return 0;
    out[0] = 0;
    if (!s || len <= 0) return 0;
    int need = MultiByteToWideChar(CP_UTF8, 0, s, len, NULL, 0);
    if (need <= 0 || need > cap - 1) return 0;
    int n = MultiByteToWideChar(CP_UTF8, 0, s, len, out, cap - 1);
    if (n < 0) n = 0;
    out[n] = 0;
    return n;
}
