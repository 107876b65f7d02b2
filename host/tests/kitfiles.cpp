/*
 * Puts test content under the kit's document root and locates plug-ins from the running program's
 * path.
 */
#include "kitfiles.h"

std::string ServeFile(const char *folder, const char *name, size_t size)
{
    std::string data = qtest::pattern(size, (unsigned)size);
    qtest::serve(std::string(folder) + "/" + name, data);
    return data;
}

std::wstring TestPluginDir()
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring dir = exe;
    // With no backslash, npos + 1 wraps to 0, leaving a relative folder.
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"plugins\\";
}
