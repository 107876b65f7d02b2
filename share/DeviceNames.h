/* The Windows device names: a path component whose base name (its text before the first
 * dot, trailing blanks dropped) is one of them opens a device instead of a file, with or
 * without an extension. The one rule for the engine's target check and name cleaning and
 * for the plug-ins' cleaning of page texts into path components.
 *
 * Header-only, C++: each module compiles the table in. QavoShare's export list is fixed,
 * and a plug-in links no engine code, so this header is the one place both sides share.
 * Nothing here allocates or calls into another module. */
#ifndef QAVO_DEVICENAMES_H
#define QAVO_DEVICENAMES_H

#ifdef __cplusplus

#include <stddef.h>
#include <windows.h>

namespace qavo {

/* Letters match in either case; the digits ¹ ² ³ (U+00B9, U+00B2, U+00B3) only as they are. */
static const wchar_t *const DEVICE_NAMES[] = {
    L"CON",  L"PRN",  L"AUX",  L"NUL",  L"CONIN$", L"CONOUT$",
    L"COM0", L"COM1", L"COM2", L"COM3", L"COM4",   L"COM5", L"COM6", L"COM7", L"COM8", L"COM9",
    L"COM\u00B9", L"COM\u00B2", L"COM\u00B3",
    L"LPT0", L"LPT1", L"LPT2", L"LPT3", L"LPT4",   L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9",
    L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3",
};

/* Characters of the longest name. */
static const int DEVICE_NAME_MAX = 7;

/* The length of the base name of the n characters at s. */
template <class C> inline size_t deviceBaseLength(const C *s, size_t n)
{
    size_t base = 0;
    while (base < n && s[base] != C('.')) base++;
    while (base && s[base - 1] == C(' ')) base--;
    return base;
}

inline bool isDeviceBase(const wchar_t *s, size_t base)
{
    if (base < 3 || base > (size_t)DEVICE_NAME_MAX) return false;
    for (const wchar_t *d : DEVICE_NAMES) {
        size_t i = 0;
        for (; i < base && d[i]; i++) {
            wchar_t c = s[i];
            if (c >= L'a' && c <= L'z') c = (wchar_t)(c - 32);
            if (c != d[i]) break;
        }
        if (i == base && !d[i]) return true;
    }
    return false;
}

/* Whether the n characters at s (one path component) name a device. */
inline bool isDeviceName(const wchar_t *s, size_t n)
{
    return s && isDeviceBase(s, deviceBaseLength(s, n));
}

/* 8-bit text is in the ANSI code page: its base name is widened before the comparison, so a
 * byte such as 0xB9 counts as the character it is there (in Windows-1251 "№", no digit). */
inline bool isDeviceName(const char *s, size_t n)
{
    if (!s) return false;
    size_t base = deviceBaseLength(s, n);
    if (base < 3 || base > (size_t)DEVICE_NAME_MAX) return false;
    wchar_t w[DEVICE_NAME_MAX + 1];
    int m = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s, (int)base, w, DEVICE_NAME_MAX);
    return m > 0 && isDeviceBase(w, (size_t)m);
}

}  // namespace qavo

#endif /* __cplusplus */

#endif /* QAVO_DEVICENAMES_H */
