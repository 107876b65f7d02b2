// One path component out of page text, and the checks of a finished target path.
#include "PlugCommon.h"
#include "DeviceNames.h"

namespace {

// Cleans one path component in place and checks finished paths component by component. The
// templates serve 8-bit and wide text alike, and the exported functions are thin wrappers around
// them, apart from the extension filter and the append. Cleaning and checking share isBadChar and
// isDevice, so what the one replaces or prefixes the other refuses.
template <class C> bool isBadChar(C c)
{
    // Where char is signed, a byte above 0x7F is negative and converts to a huge unsigned value,
    // so Cyrillic letters are not taken for control characters.
    if ((unsigned)c < 0x20) return true;
    switch (c) {
    case C('\\'): case C('/'): case C(':'): case C('*'): case C('?'):
    case C('"'): case C('<'): case C('>'): case C('|'):
        return true;
    default:
        return false;
    }
}

template <class C> bool isDevice(const C *s, int len)
{
    return qavo::isDeviceName(s, (size_t)len);
}

template <class C> int trimTail(C *name, int n)
{
    while (n > 0 && (name[n - 1] == C('.') || name[n - 1] == C(' '))) n--;
    name[n] = 0;
    return n;
}

// The order counts: replace and cut, trim, then test for a device name, because cutting or
// trimming can uncover one. "CON. " becomes "CON" first and only then "_CON".
template <class C> int cleanComponent(C *name, int cap, unsigned flags)
{
    if (!name) return 0;
    if (cap < 1) {
        name[0] = 0;
        return 0;
    }
    int n = 0;
    while (name[n] && n < cap) {
        if (isBadChar(name[n])) name[n] = C('_');
        n++;
    }
    n = trimTail(name, n);
    if (n && isDevice(name, n)) {
        // At full length the prefix costs the last character: "AUX" with cap 3 becomes "AU" and
        // then "_AU". Trimming again keeps a dot or blank from ending up last.
        if (n == cap) n = trimTail(name, n - 1);
        // Runs from the back so that no character is overwritten before it is copied.
        for (int i = n; i > 0; i--) name[i] = name[i - 1];
        name[0] = C('_');
        name[++n] = 0;
    }
    if (!n && (flags & PCC_NONEMPTY)) {
        name[0] = C('_');
        name[1] = 0;
        n = 1;
    }
    return n;
}

// One component of a target path: non-empty, not "." or "..", no separator, colon or
// control character, no device name.
bool isSafeComponent(const wchar_t *s, int len)
{
    if (len <= 0) return false;
    if ((len == 1 && s[0] == L'.') || (len == 2 && s[0] == L'.' && s[1] == L'.')) return false;
    for (int i = 0; i < len; i++)
        if (isBadChar(s[i])) return false;
    if (s[len - 1] == L'.' || s[len - 1] == L' ') return false;
    return !isDevice(s, len);
}

int checkUnder(const wchar_t *folder, const wchar_t *path, bool oneLevel)
{
    if (!folder || !path) return 0;
    size_t f = wcslen(folder), n = wcslen(path);
    // MAX_PATH includes the terminator, so 259 characters is the longest path accepted.
    if (!f || folder[f - 1] != L'\\' || n <= f || n >= MAX_PATH) return 0;
    // The comparison is exact, case included.
    if (wcsncmp(folder, path, f) != 0) return 0;
    const wchar_t *p = path + f;
    int parts = 0;
    for (;;) {
        const wchar_t *e = wcschr(p, L'\\');
        int len = e ? (int)(e - p) : (int)wcslen(p);
        // A doubled or trailing '\' leaves a component of length 0, which is refused here.
        if (!isSafeComponent(p, len)) return 0;
        parts++;
        if (!e) break;
        p = e + 1;
    }
    return oneLevel ? parts == 1 : 1;
}

} // namespace

int pcCleanComponentW(wchar_t *name, int cap, unsigned flags)
{
    return cleanComponent(name, cap, flags);
}

int pcCleanComponentA(char *name, int cap, unsigned flags)
{
    return cleanComponent(name, cap, flags);
}

int pcCleanExtA(char *ext, int cap)
{
    if (!ext) return 0;
    int n = 0;
    // The cap counts kept characters, not those read, and ext[n] never runs ahead of p.
    for (const char *p = ext; *p && n < cap; p++) {
        char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ext[n++] = c;
    }
    ext[n] = 0;
    return n;
}

int pcAppendComponentW(wchar_t *path, int len, int cap, const wchar_t *text, int n, int maxChars,
                       unsigned flags)
{
    if (!path || !text || len < 0 || maxChars < 0) return -1;
    if (n < 0) n = (int)wcslen(text);
    if (n > maxChars) n = maxChars;
    // The component is cleaned in place behind the path; it may grow by its '_' prefix.
    if (len + n + 2 > cap) return -1;
    wmemcpy(path + len, text, n);
    path[len + n] = 0;
    int m = cleanComponent(path + len, maxChars, flags);
    if (len + m + 1 > cap) {
        path[len] = 0;
        return -1;
    }
    return len + m;
}

int pcIsDeviceNameW(const wchar_t *s, int len)
{
    return s && len > 0 && isDevice(s, len);
}

int pcIsChildPathW(const wchar_t *folder, const wchar_t *path)
{
    return checkUnder(folder, path, true);
}

int pcIsUnderFolderW(const wchar_t *folder, const wchar_t *path)
{
    return checkUnder(folder, path, false);
}
