// Target names and paths: the name taken from a URL, numbered names, cleaning, the path
// check, and the folder-creating open.
#include <gtest/gtest.h>
#include "QavoEngine.h"
#include "devicecases.h"
#include "testfiles.h"
#include <string.h>
#include <string>

namespace {

// Makes a LocalAlloc copy. The name functions take the address of such a pointer and the result
// can outgrow the copy, so callers free the pointer they hold after the call, not the earlier one.
wchar_t *localW(const wchar_t *s)
{
    size_t n = wcslen(s) + 1;
    wchar_t *p = (wchar_t *)LocalAlloc(LMEM_FIXED, n * sizeof(wchar_t));
    memcpy(p, s, n * sizeof(wchar_t));
    return p;
}

// Converts through the machine's ANSI code page, so expected names follow its setting. The length
// -1 copies the terminator too, and the text must fit 512 characters with it.
std::wstring widen(const char *s)
{
    wchar_t buf[512];
    MultiByteToWideChar(CP_ACP, 0, s, -1, buf, 512);
    return buf;
}

TEST(Names, TargetPathFromUrl)
{
    // The folder goes in, the full path comes out. A query is cut off, a missing backslash is
    // added, an empty folder gives the bare name and %20 stays undecoded. A last part that is
    // empty or just dots gives noname.htm.
    struct {
        const char *url;
        const wchar_t *folder, *path;
    } cases[] = {
        {"http://h/dir/file.zip?x=1", L"D:\\x\\", L"D:\\x\\file.zip"},
        {"http://h/dir/file.zip", L"D:\\x", L"D:\\x\\file.zip"},
        {"http://h/dir/", L"D:\\x", L"D:\\x\\noname.htm"},
        {"http://h/dir/file.zip", L"", L"file.zip"},
        {"http://h/a:b%20c.txt", L"D:\\x\\", L"D:\\x\\a_b%20c.txt"},
        {"http://h/..", L"D:\\x\\", L"D:\\x\\noname.htm"},
        {"http://h/name...  ", L"D:\\x\\", L"D:\\x\\name"},
        {"http://h/con.txt", L"D:\\x\\", L"D:\\x\\_con.txt"},
        {"http://h/LPT1", L"D:\\x\\", L"D:\\x\\_LPT1"},
        {"http://h/a\x01" "b", L"D:\\x\\", L"D:\\x\\a_b"},
    };
    for (auto &c : cases) {
        wchar_t *path = localW(c.folder);
        ASSERT_TRUE(cfMakeTargetPath(c.url, &path)) << c.url;
        EXPECT_STREQ(c.path, path) << c.url;
        LocalFree(path);
    }
    // The name is cut so that the whole path stays within 260 characters.
    std::wstring folder = L"D:\\" + std::wstring(250, L'f') + L"\\";
    // The folder has 3 + 250 + 1 = 254 characters, which leaves 260 - 254 = 6 for the name:
    // averyv. The extension is lost in the cut.
    wchar_t *path = localW(folder.c_str());
    ASSERT_TRUE(cfMakeTargetPath("http://h/averyveryverylongname.bin", &path));
    EXPECT_EQ(folder + L"averyv", path);
    LocalFree(path);
    // Non-ASCII bytes are read in the ANSI code page.
    path = localW(L"D:\\x\\");
    ASSERT_TRUE(cfMakeTargetPath("http://h/\xEF\xF0\xE8\xEC\xE5\xF0.txt", &path));
    EXPECT_EQ(L"D:\\x\\" + widen("\xEF\xF0\xE8\xEC\xE5\xF0.txt"), path);
    LocalFree(path);
}

TEST(Names, UniqueNames)
{
    // Mode 0 adds (0) before the extension even behind a number, so file(3) becomes file(3)(0).
    // Mode 1 counts an existing number up, and 9 to 10 makes the path longer. With 65535 or 123456
    // in the brackets (0) is added instead. The dot in the folder x.y does not start an extension.
    struct {
        const wchar_t *path;
        int8_t mode;
        const wchar_t *result;
    } cases[] = {
        {L"D:\\x\\file.zip", 0, L"D:\\x\\file(0).zip"},
        {L"D:\\x\\file(0).zip", 1, L"D:\\x\\file(1).zip"},
        {L"D:\\x\\file(9).zip", 1, L"D:\\x\\file(10).zip"},
        {L"D:\\x\\README", 0, L"D:\\x\\README(0)"},
        {L"D:\\x\\a(123456).zip", 1, L"D:\\x\\a(123456)(0).zip"},
        {L"D:\\x\\a(65535).zip", 1, L"D:\\x\\a(65535)(0).zip"},
        {L"D:\\x.y\\README", 0, L"D:\\x.y\\README(0)"},
        {L"D:\\x\\file(3).zip", 0, L"D:\\x\\file(3)(0).zip"},
    };
    for (auto &c : cases) {
        wchar_t *path = localW(c.path);
        ASSERT_TRUE(cfMakeUniqueName(&path, c.mode)) << c.path;
        EXPECT_STREQ(c.result, path) << c.path;
        LocalFree(path);
    }
    wchar_t buf[64] = L"D:\\x\\f(1).txt";
    wchar_t *p = buf;
    // The pointer leads to an array on the stack, which can be neither freed nor replaced, so the
    // new name has to fit it.
    EXPECT_EQ(buf, cfMakeUniqueName(&p, 16)) << "mode 16 works in the caller's buffer";
    EXPECT_STREQ(L"D:\\x\\f(2).txt", buf);
}

TEST(Names, CleaningAndPathCheck)
{
    // A forbidden character or a tab turns into one underscore, trailing dots go, and a name with
    // nothing left becomes noname.htm. Device names match in either case up to the first dot, even
    // with a space before it.
    struct {
        const char *in, *out;
    } names[] = {
        {"plain.txt", "plain.txt"},   {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"}, {"tab\there", "tab_here"},
        {"dots...", "dots"},          {"  ", "noname.htm"},                    {".", "noname.htm"},
        {"..", "noname.htm"},         {"", "noname.htm"},                      {"nul", "_nul"},
        {"CON.tar.gz", "_CON.tar.gz"}, {"com7.log", "_com7.log"},               {"conin$", "_conin$"},
        {"CONOUT$.x", "_CONOUT$.x"},  {"com10", "com10"},                      {"console", "console"},
        {"nul .txt", "_nul .txt"},
    };
    for (auto &c : names) {
        // Cleaning works in place and can lengthen the name (an empty one grows to 10 characters),
        // so the call gets the size of the whole buffer. It returns the new length without the
        // terminator.
        char a[64];
        strcpy(a, c.in);
        EXPECT_EQ((int)strlen(c.out), cfCleanFileNameA(a, sizeof a)) << c.in;
        EXPECT_STREQ(c.out, a) << c.in;
        wchar_t w[64];
        MultiByteToWideChar(CP_ACP, 0, c.in, -1, w, 64);
        cfCleanFileNameW(w, 64);
        EXPECT_EQ(widen(c.out), w) << c.in;
    }
    char small[4] = "nul";
    // The name _nul and its terminator need 5 bytes and there are 4: the call returns -1 and
    // leaves the buffer as it was.
    EXPECT_EQ(-1, cfCleanFileNameA(small, 4)) << "no room for the underscore";
    EXPECT_STREQ("nul", small);

    struct {
        const wchar_t *path;
        uint8_t ok;
    } paths[] = {
        {L"C:\\dl\\file.bin", 1},      {L"file.bin", 1},          {L"\\\\server\\share\\f", 1},
        {L"C:\\dl\\NUL", 0},           {L"C:\\dl\\con.txt", 0},   {L"C:\\aux\\file.bin", 0},
        {L"C:\\dl\\f.bin:stream", 0},  {L"C:\\a:b\\f", 0},        {L"\\\\.\\PhysicalDrive0", 0},
        {L"\\\\?\\C:\\dl\\f", 0},      {L"", 0},                  {L"C:\\dl\\com1\\", 0},
        {L"1:\\x", 0},
    };
    for (auto &c : paths) EXPECT_EQ(c.ok, cfIsSafeTargetPathW(c.path)) << c.path;
}

// Every device name, however spelt: cleaned with a leading '_', refused as any component of
// a target path, accepted once cleaned; the near misses are ordinary names. 8-bit names are
// read in the ANSI code page.
TEST(Names, EveryDeviceName)
{
    for (const qtest::DeviceCase &c : qtest::deviceCases()) {
        for (const std::wstring &w : qtest::deviceSpellings(c.name)) {
            const std::string shown = qtest::narrow(w, CP_UTF8);
            const std::wstring want = c.device ? L"_" + w : w;
            wchar_t buf[64];
            wcscpy(buf, w.c_str());
            EXPECT_EQ((int)want.size(), cfCleanFileNameW(buf, 64)) << shown;
            EXPECT_EQ(want, buf) << shown;
            // Here device is 1 or 0, so 1 - c.device is the expected answer. The name is tried as
            // the last component, then as a folder.
            EXPECT_EQ(1 - c.device, cfIsSafeTargetPathW((L"C:\\dl\\" + w).c_str())) << shown;
            EXPECT_EQ(1 - c.device, cfIsSafeTargetPathW((L"C:\\dl\\" + w + L"\\file.bin").c_str())) << shown;
            EXPECT_EQ(1, cfIsSafeTargetPathW((L"C:\\dl\\" + want + L"\\" + want).c_str())) << shown;
            std::string a;
            // A spelling with no exact form in the ANSI code page would reach the 8-bit function
            // as a different name, so it is left out there.
            if (!qtest::toAnsiExactly(w, a)) continue;
            char narrowBuf[64];
            strcpy(narrowBuf, a.c_str());
            cfCleanFileNameA(narrowBuf, 64);
            EXPECT_EQ(c.device ? "_" + a : a, narrowBuf) << "8-bit " << shown;
        }
    }
}

// The process id keeps test programs running side by side apart, but two objects alive at once in
// one process would share the folder.
struct TempDir {
    std::wstring root;
    TempDir()
    {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        root = std::wstring(dir) + L"qavo-mkdir-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(root.c_str(), NULL);
    }
    // RemoveDirectoryW takes away just an empty folder, so rd /s /q removes the tree. The wait
    // matters because the next test uses the same folder name.
    ~TempDir()
    {
        std::wstring cmd = L"cmd /c rd /s /q \"" + root + L"\"";
        STARTUPINFOW si = {sizeof si};
        PROCESS_INFORMATION pi;
        if (CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
        }
    }
};

bool exists(const std::wstring &p)
{
    return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

HANDLE openMk(const std::wstring &p, DWORD disposition)
{
    return CreateFileMkDirW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, disposition,
                            FILE_ATTRIBUTE_NORMAL, NULL);
}

TEST(MkDirOpen, CreatesMissingFoldersOnlyWhenItMayCreate)
{
    TempDir t;
    const std::wstring deep = t.root + L"\\new\\deep\\file.bin";

    // OPEN_EXISTING cannot create the file, so no folder may appear and the error of a plain open
    // is kept.
    HANDLE h = openMk(deep, OPEN_EXISTING);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_FALSE(exists(t.root + L"\\new"));

    h = openMk(deep, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
    EXPECT_TRUE(exists(deep));

    h = openMk(deep, CREATE_NEW);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ((DWORD)ERROR_FILE_EXISTS, GetLastError());

    // A trailing backslash leaves no file name. The path has to be refused before the first folder
    // is made, or other would stay behind.
    h = openMk(t.root + L"\\other\\", CREATE_NEW);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ((DWORD)ERROR_BAD_PATHNAME, GetLastError());
    EXPECT_FALSE(exists(t.root + L"\\other"));

    // A prefix that is a file: the second open fails and its error is returned.
    h = openMk(deep + L"\\x\\y.bin", CREATE_NEW);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_NE((DWORD)0, GetLastError());

    // A path that does not fit the working copy: 206.
    std::wstring longPath = t.root + L"\\" + std::wstring(300, L'a') + L"\\f.bin";
    h = openMk(longPath, CREATE_NEW);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ((DWORD)ERROR_FILENAME_EXCED_RANGE, GetLastError());

    // The 8-bit twin behaves alike.
    char a[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, (t.root + L"\\ansi\\x\\f.txt").c_str(), -1, a, MAX_PATH, NULL, NULL);
    h = CreateFileMkDirA(a, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    CloseHandle(h);
}

TEST(MkDirOpen, DirectoryTree)
{
    TempDir t;
    std::wstring p = t.root + L"\\a\\b\\c";
    // With a length the walk stops after that prefix.
    EXPECT_EQ(0u, CreateDirectoryTreeW(p.c_str(), (int)(t.root.size() + 2), NULL));
    // The length root + 2 covers the backslash and a, so b is not reached. The function returns
    // the error code itself, 0 for success; a length of 0 walks the whole path.
    EXPECT_TRUE(exists(t.root + L"\\a"));
    EXPECT_FALSE(exists(t.root + L"\\a\\b"));
    EXPECT_EQ(0u, CreateDirectoryTreeW(p.c_str(), 0, NULL));
    EXPECT_TRUE(exists(p));
    EXPECT_EQ(0u, CreateDirectoryTreeW(p.c_str(), 0, NULL)) << "existing folders are passed over";
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, CreateDirectoryTreeW(L"\\rooted\\x", 0, NULL));
    std::wstring longPath = t.root + L"\\" + std::wstring(300, L'a');
    EXPECT_EQ((DWORD)ERROR_FILENAME_EXCED_RANGE, CreateDirectoryTreeW(longPath.c_str(), 0, NULL));
    char a[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, (t.root + L"\\z\\y").c_str(), -1, a, MAX_PATH, NULL, NULL);
    EXPECT_EQ(0u, CreateDirectoryTreeA(a, 0, NULL));
    EXPECT_TRUE(exists(t.root + L"\\z\\y"));
}

}  // namespace
