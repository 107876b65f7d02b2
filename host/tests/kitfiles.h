// Files of the server kit for the host tests: the shared file helpers under the names the
// host's tests use, and a fixture written into the kit's document root.
#ifndef QAVO_HOST_TESTS_KITFILES_H
#define QAVO_HOST_TESTS_KITFILES_H

#include <stddef.h>
#include <string>
#include "testfiles.h"

// A variable of the test bed's environment; empty when it is not set.
inline std::string Env(const char *name) { return qtest::env(name); }
// Writes size pseudo-random bytes as FOLDER\NAME under the kit's document root (the test's
// own folder there) and returns them.
std::string ServeFile(const char *folder, const char *name, size_t size);
// The whole content of a file; empty when it cannot be opened.
inline std::string ReadFile(const std::wstring &path)
{
    std::string data;
    qtest::readFile(path, data);
    return data;
}
// The folder of the test plug-in DLLs, beside the test programs (with its backslash).
std::wstring TestPluginDir();
// A fresh, empty target folder (with its trailing backslash).
inline std::wstring TargetFolder(const wchar_t *name) { return qtest::freshFolder(name); }

#endif
