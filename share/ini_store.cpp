// INI text store: sections and keys of an INI text held in one heap buffer, edited in place.
// Nothing is parsed into records; every call scans the text, and whatever it does not touch
// (other sections, comments, blank lines, line-break styles) stays byte for byte.
//
// The text ends at its first zero character. A shorter value leaves old characters behind
// that terminator, so every scan, range end and insertion point stops there.
#include <stdlib.h>
#include <string.h>

#include "share_internal.h"

using qs::IsBreak;
using qs::Length;
using qs::SameText;

namespace {

template <class C> long long DecimalToI64(const C *s);
template <> long long DecimalToI64<char>(const char *s) { return _atoi64(s); }
template <> long long DecimalToI64<WCHAR>(const WCHAR *s) { return _wtoi64(s); }

// Index of the first zero character at or after from; len when there is none.
template <class C> DWORD TextEnd(const C *buf, DWORD len, DWORD from)
{
    for (DWORD i = from; i < len; i++)
        if (!buf[i])
            return i;
    return len;
}

struct Span {
    DWORD start, end;
};

// The stretch the key functions look at: the whole text (no range), the range, or from an
// open range's begin to the end of the text.
template <class C> Span KeySpan(const C *buf, DWORD len, const IniSectionRange *r)
{
    Span s = {0, len};
    if (r) {
        s.start = r->begin < len ? r->begin : len;
        if (r->begin != r->end)
            s.end = r->end;
    }
    DWORD z = TextEnd(buf, len, s.start);
    if (s.end > z)
        s.end = z;
    return s;
}

inline bool IsRealRange(const IniSectionRange *r)
{
    return r && r->begin != r->end;
}

// First line of the span whose text up to a blank or '=' equals the key; *pValue receives the
// index behind that separator.
template <class C> bool FindKey(const C *buf, Span s, const C *key, size_t klen, DWORD *pValue)
{
    DWORD line = s.start;
    for (DWORD i = s.start; i < s.end; i++) {
        C c = buf[i];
        if (IsBreak(c)) {
            line = i + 1;
        } else if (c == C(' ') || c == C('=')) {
            if (i - line == klen && SameText(buf + line, key, klen)) {
                *pValue = i + 1;
                return true;
            }
        }
    }
    return false;
}

// End of a value: CR, LF, a zero character or the buffer's end; for numbers also ';' or '#'.
template <class C> DWORD ValueEnd(const C *buf, DWORD len, DWORD v, bool number)
{
    DWORD i = v;
    for (; i < len; i++) {
        C c = buf[i];
        if (!c || IsBreak(c) || (number && (c == C(';') || c == C('#'))))
            break;
    }
    return i;
}

template <class C> unsigned char SetSection(C *buf, DWORD len, const C *name, IniSectionRange *r)
{
    if (!r)
        return INI_BADARG;
    r->begin = 0;
    DWORD z = TextEnd(buf, len, 0);
    DWORD n = z < len ? z + 1 : len;  // the text with its terminator
    size_t nlen = Length(name);

    // A header is a '[' at the start or right after a line break; its name ends at ']'.
    DWORD cand = (n > 0 && buf[0] == C('[')) ? 1 : 0;
    DWORD i = 0;
    bool found = false;
    for (; i < n; i++) {
        C c = buf[i];
        if (IsBreak(c) && i + 2 < n && buf[i + 1] == C('[')) {
            cand = i + 2;
            i += 2;  // the name's first character is not examined
            continue;
        }
        if (c == C(']') && i >= cand && i - cand == nlen && SameText(buf + cand, name, nlen)) {
            found = true;
            break;
        }
    }
    if (!found)
        return INI_NOTFOUND;

    // End of the header's line; a second CR or LF belongs to the same break. A header that
    // ends the text has an empty body there: an open range, where a set appends its key.
    DWORD j = i + 1;
    while (j < z && !IsBreak(buf[j]))
        j++;
    if (j >= z) {
        r->begin = r->end = z;
        return INI_OK;
    }
    DWORD brk = (j + 1 < z && IsBreak(buf[j + 1])) ? j + 1 : j;
    DWORD begin = brk + 1;

    // The body ends at the line break in front of the next header (a CR LF pair in front of
    // it stays outside), or at the end of the text. The next header is looked for from the
    // header's own line break on, so blank lines never carry a body over it.
    DWORD e = z;
    bool next = false;
    for (DWORD k = j; k + 1 < z; k++) {
        if (IsBreak(buf[k]) && buf[k + 1] == C('[')) {
            e = (k > 0 && IsBreak(buf[k - 1])) ? k - 1 : k;
            next = true;
            break;
        }
    }
    if (begin < e) {
        r->begin = begin;
        r->end = e;
    } else if (next) {
        // An empty section in front of another header: begin one past end finds nothing,
        // and a set inserts at end, in front of that header's line break.
        r->begin = e + 1;
        r->end = e;
    } else {
        r->begin = r->end = z;  // empty up to the end of the text: open
    }
    return INI_OK;
}

template <class C>
unsigned char GetStr(C *buf, DWORD len, const C *key, C *out, DWORD cap, IniSectionRange *r)
{
    DWORD v;
    if (!FindKey(buf, KeySpan(buf, len, r), key, Length(key), &v))
        return INI_NOTFOUND;
    DWORD n = ValueEnd(buf, len, v, false) - v;
    if (n >= cap)
        return INI_NOTFOUND;  // a cut value would be a wrong one: the caller keeps its default
    memcpy(out, buf + v, n * sizeof(C));
    out[n] = 0;
    return INI_OK;
}

template <class C> unsigned char GetNum(C *buf, DWORD len, const C *key, long long *pValue, IniSectionRange *r)
{
    DWORD v;
    if (!FindKey(buf, KeySpan(buf, len, r), key, Length(key), &v))
        return INI_NOTFOUND;
    DWORD e = ValueEnd(buf, len, v, true);

    // The value is terminated for the conversion: in place for the length of the call, or in
    // a copy when it runs to the buffer's end.
    C copy[64];
    C *text;
    C saved = 0;
    if (e < len) {
        text = buf + v;
        saved = buf[e];
        buf[e] = 0;
    } else {
        DWORD n = e - v < 63 ? e - v : 63;
        memcpy(copy, buf + v, n * sizeof(C));
        copy[n] = 0;
        text = copy;
    }
    if (text[0] == C('x') || text[0] == C('X'))
        *pValue = (long long)qs::ParseHex<unsigned long long, 16>(text + 1);
    else
        *pValue = DecimalToI64<C>(text);
    if (e < len)
        buf[e] = saved;
    return INI_OK;
}

template <class C> bool HoldsLineBreakOrZero(const C *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!s[i] || IsBreak(s[i]))
            return true;
    return false;
}

template <class C>
unsigned char SetValue(C **ppBuf, DWORD *pnLen, const C *key, const C *val, DWORD n, IniSectionRange *r,
                       bool number)
{
    // A key or value with a line break or a zero would cut the text or add lines and sections.
    if (!key || (n && !val))
        return INI_BADARG;
    size_t klen = Length(key);
    if (HoldsLineBreakOrZero(key, klen) || HoldsLineBreakOrZero(val, n))
        return INI_BADARG;

    C *buf = *ppBuf;
    DWORD len = *pnLen;
    Span s = KeySpan(buf, len, r);
    bool real = IsRealRange(r);
    DWORD v;
    if (FindKey(buf, s, key, klen, &v)) {
        DWORD e = ValueEnd(buf, len, v, number);
        DWORD old = e - v;
        if (n > old) {
            DWORD d = n - old;
            C *nb = (C *)realloc(buf, (size_t)(len + d) * sizeof(C));
            if (!nb)
                return INI_NOMEM;
            buf = nb;
            memmove(buf + e + d, buf + e, (len - e) * sizeof(C));
            len += d;
            if (real)
                r->end += d;
        } else if (n < old) {
            // The block keeps its size; its last d characters repeat old text behind the
            // terminator.
            DWORD d = old - n;
            memmove(buf + e - d, buf + e, (len - e) * sizeof(C));
            if (real)
                r->end -= d;
        }
        memcpy(buf + v, val, n * sizeof(C));
    } else {
        // A new line LF key=value at the range's end, in front of the text's terminator.
        DWORD at = s.end;
        DWORD g = (DWORD)klen + n + 2;
        C *nb = (C *)realloc(buf, (size_t)(len + g) * sizeof(C));
        if (!nb)
            return INI_NOMEM;
        buf = nb;
        memmove(buf + at + g, buf + at, (len - at) * sizeof(C));
        buf[at] = C('\n');
        memcpy(buf + at + 1, key, klen * sizeof(C));
        buf[at + 1 + klen] = C('=');
        memcpy(buf + at + 2 + klen, val, n * sizeof(C));
        len += g;
        if (real)
            r->end += g;
    }
    *ppBuf = buf;
    *pnLen = len;
    return INI_OK;
}

// Signed decimal text of v (up to 20 characters) into out; returns its length.
template <class C> DWORD DecimalText(long long v, C *out)
{
    char tmp[24];
    unsigned long long u = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    int n = 0;
    do {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        tmp[n++] = '-';
    for (int i = 0; i < n; i++)
        out[i] = C(tmp[n - 1 - i]);
    return (DWORD)n;
}

template <class C> unsigned char SetNum(C **ppBuf, DWORD *pnLen, const C *key, long long v, IniSectionRange *r)
{
    C text[24];
    DWORD n = DecimalText(v, text);
    return SetValue(ppBuf, pnLen, key, text, n, r, true);
}

template <class C> unsigned char CreateSection(C **ppBuf, DWORD *pnLen, const C *name, IniSectionRange *r)
{
    IniSectionRange before = r ? *r : IniSectionRange{0, 0};
    unsigned char rc = SetSection(*ppBuf, *pnLen, name, r);
    if (rc == INI_OK)
        return INI_EXISTS;
    if (rc != INI_NOTFOUND)
        return rc;

    C *buf = *ppBuf;
    DWORD len = *pnLen;
    DWORD z = TextEnd(buf, len, 0);
    bool terminated = z < len;
    size_t nlen = Length(name);
    // LF (only behind some text), '[', the name, ']' and a terminator (when there was one).
    DWORD need = (z ? 1 : 0) + (DWORD)nlen + 2 + (terminated ? 1 : 0);
    DWORD room = len - z;
    if (room < need) {
        DWORD grow = (DWORD)nlen + 3;
        if (room + grow < need)
            grow = need - room;
        C *nb = (C *)realloc(buf, (size_t)(len + grow) * sizeof(C));
        if (!nb) {
            *r = before;
            return INI_NOMEM;
        }
        buf = nb;
        memset(buf + len, 0, grow * sizeof(C));
        len += grow;
    }
    DWORD p = z;
    if (z)
        buf[p++] = C('\n');
    buf[p++] = C('[');
    memcpy(buf + p, name, nlen * sizeof(C));
    p += (DWORD)nlen;
    buf[p++] = C(']');
    if (terminated)
        buf[p] = 0;
    // An open range behind the header: keys set next are appended under it.
    r->begin = r->end = p;
    *ppBuf = buf;
    *pnLen = len;
    return INI_OK;
}

} // namespace

unsigned char QSAPI IniSetSectionA(char *pBuf, DWORD nLen, const char *pszName, IniSectionRange *pRange)
{
    return SetSection(pBuf, nLen, pszName, pRange);
}

unsigned char QSAPI IniSetSectionW(WCHAR *pBuf, DWORD nLen, const WCHAR *pszName, IniSectionRange *pRange)
{
    return SetSection(pBuf, nLen, pszName, pRange);
}

unsigned char QSAPI IniGetStrA(char *pBuf, DWORD nLen, const char *pszKey, char *pOut, DWORD cchOut,
                               IniSectionRange *pRange)
{
    return GetStr(pBuf, nLen, pszKey, pOut, cchOut, pRange);
}

unsigned char QSAPI IniGetStrW(WCHAR *pBuf, DWORD nLen, const WCHAR *pszKey, WCHAR *pOut, DWORD cchOut,
                               IniSectionRange *pRange)
{
    return GetStr(pBuf, nLen, pszKey, pOut, cchOut, pRange);
}

unsigned char QSAPI IniGetNumA(char *pBuf, DWORD nLen, const char *pszKey, long long *pValue,
                               IniSectionRange *pRange)
{
    return GetNum(pBuf, nLen, pszKey, pValue, pRange);
}

unsigned char QSAPI IniGetNumW(WCHAR *pBuf, DWORD nLen, const WCHAR *pszKey, long long *pValue,
                               IniSectionRange *pRange)
{
    return GetNum(pBuf, nLen, pszKey, pValue, pRange);
}

unsigned char QSAPI IniSetStrA(char **ppBuf, DWORD *pnLen, const char *pszKey, const char *pValue,
                               DWORD cchValue, IniSectionRange *pRange)
{
    return SetValue(ppBuf, pnLen, pszKey, pValue, cchValue, pRange, false);
}

unsigned char QSAPI IniSetStrW(WCHAR **ppBuf, DWORD *pnLen, const WCHAR *pszKey, const WCHAR *pValue,
                               DWORD cchValue, IniSectionRange *pRange)
{
    return SetValue(ppBuf, pnLen, pszKey, pValue, cchValue, pRange, false);
}

unsigned char QSAPI IniSetNumA(char **ppBuf, DWORD *pnLen, const char *pszKey, long long nValue,
                               IniSectionRange *pRange)
{
    return SetNum(ppBuf, pnLen, pszKey, nValue, pRange);
}

unsigned char QSAPI IniSetNumW(WCHAR **ppBuf, DWORD *pnLen, const WCHAR *pszKey, long long nValue,
                               IniSectionRange *pRange)
{
    return SetNum(ppBuf, pnLen, pszKey, nValue, pRange);
}

unsigned char QSAPI IniCreateSectionA(char **ppBuf, DWORD *pnLen, const char *pszName, IniSectionRange *pRange)
{
    return CreateSection(ppBuf, pnLen, pszName, pRange);
}

unsigned char QSAPI IniCreateSectionW(WCHAR **ppBuf, DWORD *pnLen, const WCHAR *pszName, IniSectionRange *pRange)
{
    return CreateSection(ppBuf, pnLen, pszName, pRange);
}
