// Wildcard search with named captures, the replace built on it, and two plain searches.
//
// Pattern: literal text, '*' (any run), '?' (skip one character), %name% (a capture; '*' when
// no captures are asked for). A token character preceded by a single backslash is literal.
// Matching is one left-to-right pass: each literal takes its first occurrence behind the
// previous one, so '*' and '?' only move the search start.
#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "share_internal.h"

// The statuses are the C run-time's error numbers.
static_assert(EINVAL == 22 && ENOMEM == 12 && EAGAIN == 11 && E2BIG == 7, "msvcrt error numbers");

namespace {

// A pattern is compiled into segments, a token with the literal behind it, and strstrU walks them
// over the text with strstr, noting where captures lie. strrepU cuts its template into parts,
// calls strstrU for the match and its captures, and joins both into the replacement. Both report
// through errno, where a null result with 0 is a plain miss. Captures point into the searched
// text, so they hold only while it stays unchanged; their names belong to the list and are freed
// by ReleaseUsUvars. strnstr measures its text and leaves the search to memstr.
const int kMaxSegments = 255;

// The special kinds are negative so that a capture number can be used directly as an index.
enum { SEG_LEADING = -1, SEG_ANY = -2, SEG_SKIP = -3 };  // >= 0: capture number

// "a*b" becomes two segments: SEG_LEADING with "a" and SEG_ANY with "b".
struct Segment {
    int kind;
    const char *literal;  // decoded and terminated; NULL when the token has no literal behind
    int literalSize;      // decoded length + 1
};

// The segments' literals point into store, so it must live as long as they are used. Only the
// first nCap names are valid.
struct Pattern {
    Segment seg[kMaxSegments];
    int nSeg;
    char *names[kMaxSegments];  // capture names, handed to the capture list
    int nCap;
    char *store;                // the decoded literals, one block
};

bool IsNameChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An empty name passes, which is what allows "%%".
bool IsNameText(const char *s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!IsNameChar(s[i]))
            return false;
    return true;
}

// A token character that is not escaped by a backslash (a doubled backslash escapes nothing).
bool IsToken(const char *p, size_t k)
{
    char c = p[k];
    if (c != '*' && c != '?' && c != '%')
        return false;
    // The character before the last one decides: \* is literal, \\* is an escaped backslash and a
    // token. The tests on k keep the look back inside the text.
    return !(k > 0 && p[k - 1] == '\\' && !(k > 1 && p[k - 2] == '\\'));
}

// Also serves a half-compiled pattern, and leaves the names alone once nCap has been set to 0.
void FreePattern(Pattern &pt)
{
    for (int i = 0; i < pt.nCap; i++)
        free(pt.names[i]);
    pt.nCap = 0;
    free(pt.store);
    pt.store = NULL;
}

// Cuts the pattern into segments; returns the status (0, 7, 11 or 12).
int Compile(const char *pat, bool captures, Pattern &pt)
{
    // Set before the first step that can fail, because FreePattern relies on nCap.
    pt.nSeg = pt.nCap = 0;
    size_t plen = strlen(pat);
    // Decoding never lengthens a literal, so the pattern's length plus one terminator per segment
    // is enough.
    pt.store = (char *)malloc(plen + kMaxSegments + 1);
    if (!pt.store)
        return ENOMEM;
    size_t used = 0;
    size_t i = 0;
    for (;;) {
        int kind;
        // Only the first pass can start on a literal; later ones start at the token where the scan
        // below stopped.
        if (i == 0 && !IsToken(pat, 0)) {
            kind = SEG_LEADING;
        } else if (pat[i] == '*') {
            kind = SEG_ANY;
            i++;
        } else if (pat[i] == '?') {
            kind = SEG_SKIP;
            i++;
        } else {
            // A backslash does not protect the closing percent sign; the next one ends the name.
            const char *close = strchr(pat + i + 1, '%');
            if (!close)
                return EAGAIN;
            size_t nlen = close - (pat + i + 1);
            if (captures) {
                if (!IsNameText(pat + i + 1, nlen))
                    return EAGAIN;
                // Must come before the name is stored, as the segment limit is tested only further
                // down.
                if (pt.nCap == kMaxSegments)
                    return E2BIG;
                char *name = (char *)malloc(nlen + 1);
                if (!name)
                    return ENOMEM;
                memcpy(name, pat + i + 1, nlen);
                name[nlen] = 0;
                kind = pt.nCap;
                // Counted at once, so FreePattern releases the name if a later step fails.
                pt.names[pt.nCap++] = name;
            } else {
                kind = SEG_ANY;
            }
            i = close - pat + 1;
        }
        if (pt.nSeg == kMaxSegments)
            return E2BIG;
        size_t j = i;
        while (pat[j] && !IsToken(pat, j))
            j++;
        Segment &s = pt.seg[pt.nSeg++];
        s.kind = kind;
        s.literal = NULL;
        s.literalSize = 0;
        if (j > i) {
            char *out = pt.store + used;
            int n = DecPatternEscapes(pat + i, out, (int)(j - i));
            out[n] = 0;
            s.literal = out;
            s.literalSize = n + 1;
            used += n + 1;
        }
        i = j;
        if (!pat[i])
            return 0;
    }
}

} // namespace

// Returns the decoded length and writes no terminator. The output never exceeds n characters: \x41
// shrinks from 4 to 1, and an unknown \q stays 2. An escape cut off at the end gives 0 for the
// whole text.
int DecPatternEscapes(const char *lit, char *out, int n)
{
    int o = 0;
    for (int i = 0; i < n;) {
        char c = lit[i];
        if (c != '\\') {
            out[o++] = c;
            i++;
            continue;
        }
        if (i + 1 >= n)
            return 0;  // a lone trailing backslash
        char d = lit[i + 1];
        i += 2;
        switch (d) {
        case '"': case '%': case '\'': case '*': case '?': case '\\': out[o++] = d; break;
        case '0': out[o++] = 0; break;
        case 'a': out[o++] = 0x07; break;
        case 'b': out[o++] = 0x08; break;
        case 'f': out[o++] = 0x0C; break;
        case 'n': out[o++] = 0x0A; break;
        case 'r': out[o++] = 0x0D; break;
        case 't': out[o++] = 0x09; break;
        case 'v': out[o++] = 0x0B; break;
        case 'x': {
            if (i + 1 >= n)
                return 0;  // fewer than two characters behind \x
            // Exactly the two characters: atoH on its own would read on into the text.
            char two[3] = {lit[i], lit[i + 1], 0};
            out[o++] = (char)atoH(two);
            i += 2;
            break;
        }
        default:
            out[o++] = '\\';
            out[o++] = d;
            break;
        }
    }
    return o;
}

char *QSAPI strstrU(const char *pszText, const char *pszPattern, int *pnMatchLen, UsUvars **ppVars)
{
    errno = 0;
    if (ppVars)
        *ppVars = NULL;
    if (!pszText || !pszPattern) {
        errno = EINVAL;
        return NULL;
    }
    if (!*pszText || !*pszPattern) {
        if (pnMatchLen)
            *pnMatchLen = 0;
        return NULL;
    }

    Pattern *pt = (Pattern *)malloc(sizeof(Pattern));
    if (!pt) {
        errno = ENOMEM;
        return NULL;
    }
    int st = Compile(pszPattern, ppVars != NULL, *pt);
    UsUvars *vars = NULL;
    // Built before the search, so the caller gets a list, and must release it, even when nothing
    // matches.
    if (!st && ppVars) {
        vars = (UsUvars *)malloc(8 + sizeof(UsUvar) * pt->nCap);
        if (!vars) {
            st = ENOMEM;
        } else {
            vars->cbSize = 8 + sizeof(UsUvar) * pt->nCap;
            vars->nCount = pt->nCap;
            for (int k = 0; k < pt->nCap; k++) {
                vars->vars[k].name = pt->names[k];
                vars->vars[k].start = NULL;
                vars->vars[k].length = 0;
            }
            pt->nCap = 0;  // the names belong to the list now
        }
    }
    if (st) {
        FreePattern(*pt);
        free(pt);
        errno = st;
        return NULL;
    }

    const char *p = pszText;
    const char *start = pszText;
    bool matched = true;
    // "a*c" in "xxabbbcyy": a is found at 2, which sets start to 2 and p to 3; c is found at 6 and
    // moves p to 7, so the length is 5. A literal that is not found ends the search; earlier
    // choices are not tried again.
    for (int k = 0; k < pt->nSeg && matched; k++) {
        const Segment &s = pt->seg[k];
        if (s.kind == SEG_SKIP) {
            if (!*p) {
                matched = false;
                break;
            }
            p++;
        }
        // Capture numbers exist only when captures were asked for, so vars is set here.
        if (s.kind >= 0)
            vars->vars[s.kind].start = p;
        if (s.literal) {
            const char *q = strstr(p, s.literal);
            if (!q) {
                matched = false;
                break;
            }
            // A token in front of the first literal stays outside the match, though its capture is
            // still recorded.
            if (k == 0)
                start = q;
            if (s.kind >= 0)
                vars->vars[s.kind].length = (int)(q - p);
            // A decoded \0 ends the literal for strstr, so p may move only by the length up to
            // that zero.
            p = q + strlen(s.literal);  // the part strstr compared
        }
    }
    char *result = NULL;
    if (matched) {
        const Segment &last = pt->seg[pt->nSeg - 1];
        // A trailing '*' takes the rest of the text. A trailing %name% does so only when no
        // captures are asked for, since it is then compiled as SEG_ANY; as a capture it adds
        // nothing.
        size_t len = (last.kind == SEG_ANY && !last.literal) ? strlen(start) : (size_t)(p - start);
        if (pnMatchLen)
            *pnMatchLen = (int)len;
        result = (char *)start;
    }
    FreePattern(*pt);
    free(pt);
    if (ppVars)
        *ppVars = vars;
    return result;
}

// Frees the names and the list, but not the text the captures point into.
void QSAPI ReleaseUsUvars(UsUvars *pVars)
{
    if (!pVars)
        return;
    for (DWORD i = 0; i < pVars->nCount; i++)
        free(pVars->vars[i].name);
    free(pVars);
}

namespace {

// Both pointers lead into the decoded template and have no terminator of their own, hence the
// lengths.
struct TemplatePart {
    const char *ref;  // capture name, NULL for none
    size_t refLen;
    const char *literal;
    size_t literalLen;
};

// With a repeated name the first capture wins. An unknown name gives null, which the replace
// treats as empty text.
const UsUvar *FindCapture(const UsUvars *vars, const char *name, size_t n)
{
    for (DWORD i = 0; vars && i < vars->nCount; i++) {
        const char *v = vars->vars[i].name;
        if (strlen(v) == n && !memcmp(v, name, n))
            return &vars->vars[i];
    }
    return NULL;
}

// Cuts the decoded template into parts: a literal run, or %name% and the literal run behind.
int CutTemplate(const char *t, size_t n, TemplatePart *parts, int *pCount)
{
    int np = 0;
    size_t k = 0;
    // "[%n%]" gives two parts: "[" without a name, then the name n with "]" behind it.
    while (k < n) {
        TemplatePart p = {NULL, 0, NULL, 0};
        if (t[k] == '%') {
            size_t e = k + 1;
            while (e < n && t[e] != '%')
                e++;
            if (!IsNameText(t + k + 1, e - k - 1))
                return EAGAIN;
            p.ref = t + k + 1;
            p.refLen = e - k - 1;
            k = e < n ? e + 1 : e;
        }
        p.literal = t + k;
        while (k < n && t[k] != '%')
            k++;
        p.literalLen = t + k - p.literal;
        if (np == kMaxSegments)
            return E2BIG;
        parts[np++] = p;
    }
    *pCount = np;
    return 0;
}

} // namespace

char *QSAPI strrepU(char **ppText, const char *pszPattern, const char *pszTemplate, int *pnA, char **ppOutText,
                    int *pnB)
{
    errno = 0;
    if (!ppText || !pszPattern || !pszTemplate) {
        errno = EINVAL;
        return NULL;
    }
    size_t tlen = strlen(pszTemplate);
    char *tmpl = (char *)malloc(tlen + 1);
    TemplatePart *parts = (TemplatePart *)malloc(sizeof(TemplatePart) * kMaxSegments);
    if (!tmpl || !parts) {
        free(tmpl);
        free(parts);
        errno = ENOMEM;
        return NULL;
    }
    int nParts = 0;
    // Decoding comes first, so an escaped percent sign is a plain one by the time names are looked
    // for.
    int st = CutTemplate(tmpl, DecPatternEscapes(pszTemplate, tmpl, (int)tlen), parts, &nParts);
    if (st) {
        free(tmpl);
        free(parts);
        errno = st;
        return NULL;
    }

    UsUvars *vars = NULL;
    int mlen = 0;
    char *m = strstrU(*ppText, pszPattern, &mlen, &vars);
    char *result = NULL;
    // Saved now, because the allocation calls below may change errno.
    st = errno;
    if (m) {
        size_t rlen = 0;
        // Measures first; the copy loop below must make the same choices or it would miss the
        // size. "val(%n%)" with n = "42" gives 4 + 2 + 1 = 7.
        for (int i = 0; i < nParts; i++) {
            const UsUvar *v = parts[i].ref ? FindCapture(vars, parts[i].ref, parts[i].refLen) : NULL;
            rlen += (v ? v->length : 0) + parts[i].literalLen;
        }
        char *rep = (char *)malloc(rlen + 1);
        if (!rep) {
            st = ENOMEM;
        } else {
            // Finished before the text is touched, since the captures point into it.
            char *w = rep;
            for (int i = 0; i < nParts; i++) {
                const UsUvar *v = parts[i].ref ? FindCapture(vars, parts[i].ref, parts[i].refLen) : NULL;
                if (v) {
                    memcpy(w, v->start, v->length);
                    w += v->length;
                }
                memcpy(w, parts[i].literal, parts[i].literalLen);
                w += parts[i].literalLen;
            }
            *w = 0;
            if (ppOutText) {
                *ppOutText = rep;
                if (pnA)
                    *pnA = mlen;
                if (pnB)
                    *pnB = (int)rlen;
                result = m;
            } else {
                // In place: the block grows before its tail moves right, or gets a smaller copy
                // with the tail moved left; the tail runs to the block's end.
                char *text = *ppText;
                // The block's size, not the string's length, so bytes behind the terminator move
                // along too.
                size_t size = _msize(text);
                size_t off = m - text, tail = off + mlen;
                // For a block of 40 with a match of 7 at 4 and a replacement of 8: tail is 11, the
                // new size 41, and 29 bytes move from 11 to 12.
                size_t nsize = size - mlen + rlen;
                char *nt = NULL;
                if (rlen > (size_t)mlen) {
                    // If this fails the old block is still valid and *ppText unchanged. If it
                    // succeeds m may be stale, so only offsets are used from here on.
                    nt = (char *)realloc(text, nsize);
                    if (nt)
                        memmove(nt + off + rlen, nt + tail, size - tail);
                } else if (rlen < (size_t)mlen) {
                    nt = (char *)malloc(nsize);
                    if (nt) {
                        memcpy(nt, text, off);
                        memcpy(nt + off + rlen, text + tail, size - tail);
                        // Freed only after both copies, so a failed allocation loses nothing.
                        free(text);
                    }
                } else {
                    nt = text;
                }
                if (!nt) {
                    st = ENOMEM;
                } else {
                    // Copies no terminator: the text's own one came along with the tail.
                    memcpy(nt + off, rep, rlen);
                    *ppText = nt;
                    if (pnA)
                        *pnA = (int)rlen;
                    if (pnB)
                        *pnB = mlen;
                    result = nt + off;
                }
                free(rep);
            }
        }
    }
    ReleaseUsUvars(vars);
    free(tmpl);
    free(parts);
    // Set last, after the frees; a plain miss leaves it at 0.
    errno = result ? 0 : st;
    return result;
}

void *QSAPI memstr(const void *pBuf, size_t cbBuf, const void *pFind, size_t cbFind)
{
    if (!pBuf || !pFind)
        return NULL;
    if (!cbFind)
        return (void *)pBuf;
    const char *b = (const char *)pBuf;
    const char *f = (const char *)pFind;
    // The first test keeps the unsigned subtraction from wrapping when the find text is longer.
    // With 3 bytes and a find text of 2, i runs from 0 to 1.
    for (size_t i = 0; cbFind <= cbBuf && i <= cbBuf - cbFind; i++)
        if (b[i] == f[0] && !memcmp(b + i, f, cbFind))
            return (void *)(b + i);
    return NULL;
}

char *QSAPI strnstr(const char *pszText, const char *pszFind, size_t n)
{
    if (!pszText || !pszFind)
        return NULL;
    // Counted by hand so that nothing behind the first n characters is read; the text needs no
    // terminator within them.
    size_t len = 0;
    while (len < n && pszText[len])
        len++;
    return (char *)memstr(pszText, len, pszFind, strlen(pszFind));
}
