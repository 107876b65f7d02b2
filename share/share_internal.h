// Helpers shared by the library's own sources; not exported.
#ifndef QAVOSHARE_INTERNAL_H
#define QAVOSHARE_INTERNAL_H

#include "QavoShare.h"

// 0 to 15 for '0'..'?' (low four bits), 'A'..'F' and 'a'..'f'; -1 for anything else.
int HexNibble(char c);

// Decodes the backslash escapes of a pattern or template literal of nLen characters into
// pOut (room for nLen characters); returns the decoded length, 0 for a literal that ends in a
// lone backslash or in a \x with fewer than two characters behind it.
int DecPatternEscapes(const char *pLiteral, char *pOut, int nLen);

namespace qs {

template <class C> inline bool IsBreak(C c)
{
    return c == C('\r') || c == C('\n');
}

template <class C> inline size_t Length(const C *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

template <class C> inline bool SameText(const C *a, const C *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return false;
    return true;
}

// Hexadecimal digits from the first character on, at most N of them.
template <class R, int N, class C> R ParseHex(const C *s)
{
    R v = 0;
    if (!s)
        return 0;
    for (int i = 0; i < N && s[i]; i++) {
        unsigned c = static_cast<unsigned>(s[i]);
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * 16 + d;
    }
    return v;
}

} // namespace qs

#endif
