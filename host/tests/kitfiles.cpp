#include "kitfiles.h"

#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

std::string Env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

std::string ServeFile(const char *folder, const char *name, size_t size)
{
    std::string data(size, '\0');
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        data[i] = (char)(x >> 8);
    }
    std::string dir = Env("QAVO_WWW_WIN") + "\\" + folder;
    CreateDirectoryA(dir.c_str(), NULL);
    FILE *f = fopen((dir + "\\" + name).c_str(), "wb");
    if (f) {
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
    }
    return data;
}

std::string ReadFile(const std::wstring &path)
{
    std::string data;
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f) return data;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    fclose(f);
    return data;
}

std::wstring EmptyTempFolder(const wchar_t *name)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring dir = std::wstring(tmp) + L"qavo-" + name;
    CreateDirectoryW(dir.c_str(), NULL);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + L"\\" + fd.cFileName).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    return dir + L"\\";
}
