#include "kitfiles.h"

std::string ServeFile(const char *folder, const char *name, size_t size)
{
    std::string data = qtest::pattern(size, (unsigned)size);
    qtest::serve(std::string(folder) + "/" + name, data);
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
