// Path components, file-name cleaning, the program's folder and the URL helpers. They work on
// the caller's memory only: pointers or indices into the given text, or the caller's buffer.
#include <string.h>
#include <windows.h>
#include <shellapi.h>

#include "cmdline.h"
#include "share_internal.h"

namespace {

template <class C> int FileDirName(const C *path, DWORD len, C *out, DWORD cap, int depth)
{
    if (!path || !len)
        return -10;
    if (depth < -2)
        return -2;
    // Count backslashes up to the one of the asked depth; one that ends the text is not a
    // separator (but still ends the folder part for depth -2).
    int count = 0;
    DWORD start = 0, afterLast = 0;
    for (DWORD i = 0; i < len && path[i]; i++) {
        if (count == depth)
            break;
        if (path[i] == C('\\')) {
            afterLast = i + 1;
            if (i + 1 < len && path[i + 1]) {
                count++;
                start = i + 1;
            }
        }
    }
    if (depth == -1)
        return count;
    if (depth == -2)
        start = afterLast;
    else if (depth > count)
        return -1;
    if (!out || !cap)
        return (int)start;
    DWORD e = start;
    while (e < len && path[e] && path[e] != C('\\'))
        e++;
    DWORD n = e - start;
    if (n + 1 > cap) {
        memcpy(out, path + start, (cap - 1) * sizeof(C));
        out[cap - 1] = 0;
        return -3;
    }
    memcpy(out, path + start, n * sizeof(C));
    out[n] = 0;
    return (int)start;
}

template <class C> bool IsForbidden(C c)
{
    switch (c) {
    case C('<'): case C('>'): case C(':'): case C('*'): case C('?'): case C('"'): case C('/'): case C('|'):
        return true;
    default:
        return false;
    }
}

// Backslashes stay, so a path's folders survive.
template <class C> int MakeValid(C *dst, const C *src, C repl)
{
    if (IsForbidden(repl))
        return 13;
    if (!dst || !src)
        return 6;
    int replaced = 0;
    for (size_t i = 0; src[i]; i++) {
        C c = src[i];
        if (c == C(':') && i == 1 && src[2] == C('\\')) {
            dst[i] = c;  // drive letter
        } else if (IsForbidden(c)) {
            dst[i] = repl;
            replaced = 1;
        } else {
            dst[i] = c;
        }
    }
    return replaced;
}

// Folder part of argument 0, with its trailing backslash, into a MAX_PATH buffer.
template <class C> C *FolderOfArg0(const C *arg0, C *out)
{
    DWORD len = (DWORD)qs::Length(arg0);
    int n = 0;
    if (len) {
        int seps = FileDirName<C>(arg0, len, NULL, 0, -1);
        n = FileDirName<C>(arg0, len, NULL, 0, seps);
        if (n < 0)
            n = 0;
    }
    if (n + 1 > MAX_PATH)
        return NULL;
    memcpy(out, arg0, n * sizeof(C));
    out[n] = 0;
    return out;
}

} // namespace

int QSAPI GetFileDirNameA(const char *pszPath, DWORD cchPath, char *pOut, DWORD cchOut, int nDepth)
{
    return FileDirName(pszPath, cchPath, pOut, cchOut, nDepth);
}

int QSAPI GetFileDirNameW(const WCHAR *pszPath, DWORD cchPath, WCHAR *pOut, DWORD cchOut, int nDepth)
{
    return FileDirName(pszPath, cchPath, pOut, cchOut, nDepth);
}

int QSAPI MakeValidWinFilePathA(char *pDest, const char *pszSrc, char chReplace)
{
    return MakeValid(pDest, pszSrc, chReplace);
}

int QSAPI MakeValidWinFilePathW(WCHAR *pDest, const WCHAR *pszSrc, WCHAR chReplace)
{
    return MakeValid(pDest, pszSrc, chReplace);
}

// The program's folder is that of argument 0 of the process command line, not the module's.
WCHAR *QSAPI GetExeDirPathW(WCHAR *pBuf)
{
    int argc = 0;
    WCHAR **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return NULL;
    WCHAR *r = FolderOfArg0<WCHAR>(argc > 0 ? argv[0] : L"", pBuf);
    LocalFree(argv);
    return r;
}

char *QSAPI GetExeDirPathA(char *pBuf)
{
    int argc = 0;
    char **argv = SplitCommandLineA(GetCommandLineA(), &argc);
    if (!argv)
        return NULL;
    char *r = FolderOfArg0<char>(argc > 0 ? argv[0] : "", pBuf);
    GlobalFree(argv);
    return r;
}

char *QSAPI GetNameInUrl(const char *pszUrl, unsigned short *pnLen)
{
    if (!pszUrl || !*pszUrl)
        return NULL;
    const char *name = pszUrl;
    for (const char *p = pszUrl; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    unsigned limit = pnLen ? *pnLen : 260;
    unsigned n = 0;
    while (n < limit && name[n] && !strchr("\"*/<>?\\|", name[n]))
        n++;
    if (!n)
        return NULL;
    if (pnLen)
        *pnLen = (unsigned short)n;
    return (char *)name;
}

char *QSAPI GetHostInUrl(const char *pszUrl, unsigned short *pnLen)
{
    if (!pszUrl)
        return NULL;
    size_t n = pnLen ? *pnLen : strlen(pszUrl);
    const char *slashes = strnstr(pszUrl, "//", n);
    const char *host = slashes ? slashes + 2 : pszUrl;
    const char *end = strchr(host, '/');
    if (!end)
        end = host + strlen(host);
    if (pnLen)
        *pnLen = (unsigned short)(end - host);
    return (char *)host;
}

unsigned char QSAPI IsThisSite(const char *pszUrl, const char *pszPattern)
{
    if (!pszUrl || !pszPattern)
        return 0;
    const char *host = GetHostInUrl(pszUrl, NULL);
    bool anywhere = pszPattern[0] == '~';
    const char *at = strstr(pszUrl, anywhere ? pszPattern + 1 : pszPattern);
    if (!at)
        return 0;
    // Plain: the host begins with the pattern. Tilde: the pattern starts no later than the
    // host's end (scheme, "//" or host).
    if (anywhere)
        return at <= host + strcspn(host, "/");
    return at == host;
}
