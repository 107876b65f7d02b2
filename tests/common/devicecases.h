// The names Windows opens as devices, as every test tree expects them (written out here,
// not taken from the code's own table), and near misses that are ordinary file names.
#ifndef QAVO_DEVICECASES_H
#define QAVO_DEVICECASES_H

#include <windows.h>
#include <string>
#include <vector>

namespace qtest {

static const wchar_t *const DEVICE_CASES[] = {
    L"CON",  L"PRN",  L"AUX",  L"NUL",  L"CONIN$", L"CONOUT$",
    L"COM0", L"COM1", L"COM2", L"COM3", L"COM4", L"COM5", L"COM6", L"COM7", L"COM8", L"COM9",
    L"COM\u00B9", L"COM\u00B2", L"COM\u00B3",
    L"LPT0", L"LPT1", L"LPT2", L"LPT3", L"LPT4", L"LPT5", L"LPT6", L"LPT7", L"LPT8", L"LPT9",
    L"LPT\u00B9", L"LPT\u00B2", L"LPT\u00B3",
};

// Other superscripts, "№" (Windows-1251 0xB9, the byte of "¹" in Windows-1252), a second
// digit, a missing or extra character.
static const wchar_t *const NOT_DEVICE_CASES[] = {
    L"COM10", L"LPT10", L"COM",  L"LPT",    L"CONIN",   L"CONOUT", L"CONOUT$$", L"CON$",
    L"NULL",  L"AUXX",  L"PRN1", L"COM\u2074", L"LPT\u2070", L"COM\u2116", L"LPT\u2116",
    L"COM\u0406", L"COM\u0456", L"C0M1", L"COM 1", L"_CON",
};

struct DeviceCase {
    const wchar_t *name;
    int device;   // 1: a device name
};

// Both lists in one: the device names first.
inline std::vector<DeviceCase> deviceCases()
{
    std::vector<DeviceCase> v;
    for (const wchar_t *n : DEVICE_CASES) v.push_back({n, 1});
    for (const wchar_t *n : NOT_DEVICE_CASES) v.push_back({n, 0});
    return v;
}

// Each name as a path component may show it: as it is, in lower case, with an extension,
// with blanks before a double extension.
inline std::vector<std::wstring> deviceSpellings(const wchar_t *name)
{
    std::wstring lower = name;
    for (wchar_t &c : lower)
        if (c >= L'A' && c <= L'Z') c = (wchar_t)(c + 32);
    return {name, lower, std::wstring(name) + L".txt", lower + L"  .tar.gz"};
}

// The name in the ANSI code page, when every character has a byte there; else false.
inline bool toAnsiExactly(const std::wstring &w, std::string &out)
{
    char buf[64];
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), (int)w.size(), buf, sizeof buf, NULL,
                                &lossy);
    if (n <= 0 || lossy) return false;
    out.assign(buf, n);
    return true;
}

}  // namespace qtest

#endif  // QAVO_DEVICECASES_H
