// 8-bit command-line splitter.
#include "cmdline.h"

#include <string.h>
#include <windows.h>

// First pass: the text's length and the number of arguments. Every blank outside double
// quotes separates two arguments; a non-empty text has one argument more than such blanks.
static DWORD CountArgs(const char *s, size_t *pnLen)
{
    size_t n = 0;
    DWORD blanks = 0;
    bool quoted = false;
    for (; s[n]; n++) {
        if (s[n] == '"')
            quoted = !quoted;
        else if (s[n] == ' ' && !quoted)
            blanks++;
    }
    *pnLen = n;
    return n ? blanks + 1 : 0;
}

char **__cdecl SplitCommandLineA(const char *pszCmdLine, int *pnArgs)
{
    if (!pszCmdLine || !pnArgs)
        return NULL;
    size_t len;
    DWORD count = CountArgs(pszCmdLine, &len);
    unsigned long long size = (unsigned long long)count * sizeof(char *) + len + 1;
    if (size > 0x7FFFFFFF)
        return NULL;
    char **argv = (char **)GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, (SIZE_T)size);
    if (!argv)
        return NULL;
    *pnArgs = (int)count;
    if (!count)
        return argv;

    char *text = (char *)(argv + count);
    memcpy(text, pszCmdLine, len);  // the block's last byte stays zero
    argv[0] = text;
    DWORD next = 1;
    bool quoted = false;
    size_t i = 0;
    while (i < len) {
        if (text[i] == '"') {
            // Drop the quote: the rest moves one place left, terminator included, and the
            // character now at i is examined next.
            memmove(text + i, text + i + 1, len - i);
            len--;
            quoted = !quoted;
            continue;
        }
        if (text[i] == ' ' && !quoted) {
            text[i] = 0;
            if (next < count)
                argv[next++] = text + i + 1;
        }
        i++;
    }
    return argv;
}
