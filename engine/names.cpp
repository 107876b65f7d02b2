// Target names: the file name taken from a URL, numbered names for taken ones, the
// cleaning of names and the check of whole target paths.
#include "engine_internal.h"
#include "QavoShare.h"
#include "DeviceNames.h"
#include <string.h>
#include <wchar.h>

namespace {

template <typename T> size_t len(const T *s)
{
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

template <typename T> int cleanName(T *name, int capacity)
{
    if (!name || capacity <= 0) return -1;
    size_t n = len(name);
    for (size_t i = 0; i < n; i++) {
        unsigned c = (unsigned)name[i];
        if (sizeof(T) == 1) c &= 0xFF;
        if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
            c == '?' || c == '*')
            name[i] = '_';
    }
    while (n && (name[n - 1] == '.' || name[n - 1] == ' ')) n--;
    if (n == 0) {
        static const char noname[] = "noname.htm";
        if (capacity < (int)sizeof noname) return -1;
        for (size_t i = 0; i < sizeof noname; i++) name[i] = (T)noname[i];
        return (int)sizeof noname - 1;
    }
    if (qavo::isDeviceName(name, n)) {
        if ((int)n + 2 > capacity) return -1;
        memmove(name + 1, name, n * sizeof(T));
        name[0] = '_';
        n++;
    }
    name[n] = 0;
    return (int)n;
}

}  // namespace

int cfCleanFileNameW(wchar_t *name, int capacity)
{
    return cleanName(name, capacity);
}

int cfCleanFileNameA(char *name, int capacity)
{
    return cleanName(name, capacity);
}

uint8_t cfIsSafeTargetPathW(const wchar_t *path)
{
    if (!path || !path[0]) return 0;
    // The device namespaces \\.\ and \\?\ are never targets.
    if (path[0] == '\\' && path[1] == '\\' && (path[2] == '.' || path[2] == '?') && path[3] == '\\') return 0;
    size_t n = len(path);
    for (size_t i = 0; i < n; i++)
        if (path[i] == ':' && !(i == 1 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z'))) return 0;
    size_t start = 0;
    for (size_t i = 0; i <= n; i++) {
        if (i < n && path[i] != '\\') continue;
        if (i > start && qavo::isDeviceName(path + start, i - start)) return 0;
        start = i + 1;
    }
    return 1;
}

// cfMakeTargetPath: appends the URL's file name (cleaned; "noname.htm" when it has none)
// to the folder in *path. Returns the new path, or NULL when the block cannot grow.
wchar_t *cfMakeTargetPath(const char *url, wchar_t **path)
{
    const wchar_t *folder = *path ? *path : L"";
    size_t flen = wcslen(folder);
    unsigned short room = flen < 260 ? (unsigned short)(260 - flen) : 260;
    wchar_t name[MAX_PATH + 16];
    int nlen = 0;
    const char *src = (url && *url && room) ? GetNameInUrl(url, &room) : NULL;
    if (src && room) {
        nlen = MultiByteToWideChar(CP_ACP, 0, src, room, name, MAX_PATH);
        if (nlen < 0) nlen = 0;
    }
    name[nlen] = 0;
    nlen = cfCleanFileNameW(name, MAX_PATH + 16);
    if (nlen < 0) return NULL;
    size_t sep = (flen && folder[flen - 1] != '\\') ? 1 : 0;
    size_t bytes = (flen + sep + (size_t)nlen + 1) * sizeof(wchar_t);
    wchar_t *block = *path ? (wchar_t *)LocalReAlloc(*path, bytes, LMEM_MOVEABLE)
                           : (wchar_t *)LocalAlloc(LMEM_FIXED, bytes);
    if (!block) return NULL;
    if (sep) block[flen] = '\\';
    memcpy(block + flen + sep, name, ((size_t)nlen + 1) * sizeof(wchar_t));
    *path = block;
    return block;
}

// cfMakeUniqueName: puts "(N)" before the extension: "(0)" with mode 0; with another mode
// an existing "(N)" right before the extension becomes "(N+1)". Mode 16: the caller's
// block is large enough. Returns the path, or NULL when the block cannot grow.
wchar_t *cfMakeUniqueName(wchar_t **path, int8_t mode)
{
    if (!path || !*path) return NULL;
    wchar_t *s = *path;
    size_t n = wcslen(s), ins = n;
    for (size_t i = n; i-- > 0;) {
        if (s[i] == '\\') break;
        if (s[i] == '.') {
            ins = i;
            break;
        }
    }
    size_t rep = ins;
    unsigned number = 0;
    if (mode && ins > 0 && s[ins - 1] == ')') {
        for (size_t j = ins - 1; j-- > 0 && ins - j <= 7;) {
            if (s[j] == '\\') break;
            if (s[j] != '(') continue;
            unsigned v = 0;
            for (size_t k = j + 1; k < ins - 1 && s[k] >= '0' && s[k] <= '9'; k++) v = v * 10 + (s[k] - '0');
            if ((uint16_t)(v + 1) != 0) {
                number = (uint16_t)(v + 1);
                rep = j;
            }
            break;
        }
    }
    wchar_t num[16];
    int numLen = _snwprintf(num, 16, L"(%u)", number);
    size_t newLen = rep + (size_t)numLen + (n - ins);
    if (mode != 16 && newLen > n) {
        wchar_t *b = (wchar_t *)LocalReAlloc(s, (newLen + 1) * sizeof(wchar_t), LMEM_MOVEABLE);
        if (!b) return NULL;
        s = *path = b;
    }
    memmove(s + rep + numLen, s + ins, (n - ins + 1) * sizeof(wchar_t));
    memcpy(s + rep, num, (size_t)numLen * sizeof(wchar_t));
    return s;
}
