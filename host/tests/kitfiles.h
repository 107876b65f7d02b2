// Files of the server kit for the host tests: the environment the test bed passes in, a
// fixture written into the document root, a downloaded file read back, and empty folders.
#ifndef QAVO_HOST_TESTS_KITFILES_H
#define QAVO_HOST_TESTS_KITFILES_H

#include <stddef.h>
#include <string>

// A variable of the test bed's environment; empty when it is not set.
std::string Env(const char *name);
// Writes size pseudo-random bytes as FOLDER\NAME under the kit's document root (the test's
// own folder there) and returns them.
std::string ServeFile(const char *folder, const char *name, size_t size);
// The whole content of a file; empty when it cannot be opened.
std::string ReadFile(const std::wstring &path);

// The folder "qavo-NAME" under the temporary folder, made when missing, its files deleted;
// returned with its trailing backslash.
std::wstring EmptyTempFolder(const wchar_t *name);

#endif
