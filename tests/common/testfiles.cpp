/*
 * Gives test programs their files, folders and text conversions through plain Win32 calls. Paths
 * travel as wide strings, and failures come back as false, 0 or an empty result. writeFile carries
 * the writing for serve, and makeFolders creates the folders for both writeFile and freshFolder.
 * TempDir wraps a folder from freshFolder and deletes it, and programCopy keeps one such TempDir
 * for the whole process.
 */
#include "testfiles.h"
#include <stdint.h>
#include <stdlib.h>

namespace qtest {

std::string env(const char *name)
{
    // getenv gives NULL for an unset variable, from which a std::string must not be built.
    const char *v = getenv(name);
    return v ? v : "";
}

std::wstring widen(const std::string &s, UINT codePage)
{
    // The first call measures and the second fills. The explicit length keeps embedded zeros and
    // adds no terminator; empty text measures 0 and skips the second call.
    int n = MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), NULL, 0);
    std::wstring w(n > 0 ? n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

std::string narrow(const std::wstring &w, UINT codePage)
{
    // Characters the code page lacks are replaced and not reported. The last two arguments must be
    // NULL for CP_UTF8.
    int n = WideCharToMultiByte(codePage, 0, w.data(), (int)w.size(), NULL, 0, NULL, NULL);
    std::string s(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(codePage, 0, w.data(), (int)w.size(), &s[0], n, NULL, NULL);
    return s;
}

std::string winPath(const std::string &unix)
{
    std::string w = "Z:" + unix;
    for (char &c : w)
        if (c == '/') c = '\\';
    return w;
}

bool readFile(const std::wstring &path, std::string &data)
{
    data.clear();
    // Sharing for writing lets a file be read while another handle still has it open for writing.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    char buf[65536];
    DWORD got = 0;
    // A successful read of 0 bytes is the end of the file; a failed read also ends the loop but
    // leaves ok false, with the bytes read so far still in data.
    bool ok;
    while ((ok = ReadFile(f, buf, sizeof buf, &got, NULL) != 0) && got) data.append(buf, got);
    CloseHandle(f);
    return ok;
}

// Makes every missing folder of a file's path.
static void makeFolders(const std::wstring &path)
{
    // The search starts at index 3, past a drive root: C:\a\b\f.txt creates C:\a, then C:\a\b, and
    // leaves f.txt alone. Folders that already exist just make the call fail, which is ignored.
    for (size_t at = path.find_first_of(L"\\/", 3); at != std::wstring::npos; at = path.find_first_of(L"\\/", at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), NULL);
}

bool writeFile(const std::wstring &path, const std::string &data)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        makeFolders(path);
        f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = data.empty() || (WriteFile(f, data.data(), (DWORD)data.size(), &put, NULL) && put == data.size());
    CloseHandle(f);
    return ok;
}

bool exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

size_t fileCount(const std::wstring &folder)
{
    std::wstring dir = folder;
    if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    size_t n = 0;
    // Adds 1 for a file and 0 for a folder, which also leaves out the "." and ".." entries.
    do n += !(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (FindNextFileW(h, &fd));
    FindClose(h);
    return n;
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // Without the + 1, seed 0 would keep x at 0 through every shift and give only zero bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = (char)(x >> 24);
    }
    return s;
}

bool serve(const std::string &rel, const std::string &data)
{
    std::wstring path = widen(env("QAVO_WWW_WIN") + "\\" + rel);
    for (wchar_t &c : path)
        if (c == L'/') c = L'\\';
    return writeFile(path, data);
}

std::wstring freshFolder(const wchar_t *tag)
{
    // The serial separates two folders made within the same clock tick.
    static LONG serial;
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring dir = std::wstring(tmp) + L"qavo-" + tag + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(InterlockedIncrement(&serial));
    // The trailing backslash makes makeFolders create the last component as well.
    makeFolders(dir + L"\\");
    return dir + L"\\";
}

TempDir::TempDir(const wchar_t *tag)
{
    path_ = freshFolder(tag);
    // Drops the backslash, because file() and count() add their own.
    path_.pop_back();
}

TempDir::~TempDir()
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = path_ + L"\\" + fd.cFileName;
            // Subfolders are left alone, and RemoveDirectoryW fails on a folder that still holds
            // one.
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            // A read-only file would refuse deletion.
            SetFileAttributesW(n.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(n.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(path_.c_str());
}

const std::wstring &programCopy()
{
    static TempDir dir(L"prog");
    static bool filled = false;
    if (!filled) {
        std::wstring out = widen(winPath(env("QAVO_OUT"))) + L"\\";
        for (const wchar_t *mask : {L"*.exe", L"*.dll"}) {
            WIN32_FIND_DATAW fd;
            HANDLE find = FindFirstFileW((out + mask).c_str(), &fd);
            if (find == INVALID_HANDLE_VALUE) continue;
            do CopyFileW((out + fd.cFileName).c_str(), dir.file(fd.cFileName).c_str(), FALSE);
            while (FindNextFileW(find, &fd));
            FindClose(find);
        }
        // Later calls return the same folder without copying again.
        filled = true;
    }
    return dir.path();
}

}  // namespace qtest
