// Files and folders of the test programs: the test bed's environment, Wine paths of the
// server kit, whole-file reads and writes, fixture bytes on the kit's document root, and
// fresh or temporary folders. Plain Win32, for every test tree.
#ifndef QAVO_TESTFILES_H
#define QAVO_TESTFILES_H

#include <windows.h>
#include <stddef.h>
#include <string>

namespace qtest {

// A variable of the test bed's environment; empty when it is not set.
std::string env(const char *name);
// Text conversions (the ANSI code page unless another is named).
std::wstring widen(const std::string &s, UINT codePage = CP_ACP);
std::string narrow(const std::wstring &w, UINT codePage = CP_ACP);
// A Unix path of the test bed as Wine sees it (Z: maps to /).
std::string winPath(const std::string &unix);

// The whole content of a file; false when it cannot be read.
bool readFile(const std::wstring &path, std::string &data);
// Writes a whole file, replacing it and making the folders it needs; false on failure.
bool writeFile(const std::wstring &path, const std::string &data);
bool exists(const std::wstring &path);
// Files (not folders) directly in a folder.
size_t fileCount(const std::wstring &folder);

// Deterministic bytes of every value.
std::string pattern(size_t n, unsigned seed);
// Writes data at rel (slash-separated) under the kit's document root; false on failure.
// The file's URL path is "/" + rel.
bool serve(const std::string &rel, const std::string &data);

// A new empty folder under the temporary folder, named after tag, the process and a
// serial; kept. Ends in a backslash.
std::wstring freshFolder(const wchar_t *tag);

// A fresh folder (no trailing backslash) that goes away with its files on destruction.
class TempDir {
public:
    explicit TempDir(const wchar_t *tag);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::wstring &path() const { return path_; }
    std::wstring file(const wchar_t *name) const { return path_ + L"\\" + name; }
    int count() const { return (int)fileCount(path_ + L"\\"); }
private:
    std::wstring path_;
};

// A program folder of this test process (no trailing backslash): copies of every program and
// DLL of the output folder, without the output folder's settings.ini, which a program started
// there, or a test that takes the folder as the program's, would read and save into.
// Made on first use, removed at exit.
const std::wstring &programCopy();

}  // namespace qtest

#endif
