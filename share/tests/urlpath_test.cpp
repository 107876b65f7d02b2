// Path components, file-name cleaning, URL helpers and the program folder.
#include <gtest/gtest.h>

#include <QavoShare.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ini_case.h"

namespace {

// Table-driven checks of the path, file-name and URL functions. Templates run the path tables once
// with char and once with WCHAR, so both forms must give the same answers. Results that point into
// the given text are compared as offsets from its start. The program folder needs a process of its
// own: the parent puts the name of a report file into an environment variable and starts this
// executable again, and the child writes the report and exits during static initialization. The
// parent then reads the file back.
struct DirNameCase {
    std::string path;
    int len;    // -1: the text's length
    int depth;
    DWORD cap;  // 0: no output buffer
    int result;
    const char *copied;
};

// Depth 0 and up picks a component, -1 asks for the number of separators and -2 for the last
// component; the result is the component's start index. In C:\dir\file.txt the backslashes stand
// at 2 and 6, so depth 1 gives 3 and depth 2 gives 7.
const DirNameCase kDirName[] = {
    {"C:\\dir\\file.txt", -1, -2, 260, 7, "file.txt"},
    {"C:\\dir\\file.txt", -1, -1, 260, 2, ""},
    {"C:\\dir\\file.txt", -1, 0, 260, 0, "C:"},
    {"C:\\dir\\file.txt", -1, 1, 260, 3, "dir"},
    {"C:\\dir\\file.txt", -1, 2, 260, 7, "file.txt"},
    {"C:\\dir\\file.txt", -1, 3, 260, -1, ""},
    {"C:\\dir\\file.txt", -1, -2, 0, 7, ""},
    {"C:\\dir\\file.txt", 6, -2, 260, 3, "dir"},  // the given length ends the text
    {"file.txt", -1, -2, 260, 0, "file.txt"},
    {"C:\\dir\\", -1, -2, 260, 7, ""},             // a trailing backslash: empty last component
    {"C:\\dir\\", -1, -1, 260, 1, ""},             // ... and is not counted
    {"C:\\dir\\", -1, 2, 260, -1, ""},
    {"file.txt", -1, 0, 4, -3, "fil"},             // cut to the capacity, terminated
    {"file.txt", -1, 0, 9, 0, "file.txt"},
    {std::string("a\\b\0\\c", 6), 6, -1, 260, 1, ""},  // a zero character ends the text
    {"a\\b", 0, -2, 260, -10, ""},
    {"a\\b", -1, -3, 260, -2, ""},
};

template <class C> int DirName(const C *p, DWORD n, C *o, DWORD cap, int d);
template <> int DirName<char>(const char *p, DWORD n, char *o, DWORD cap, int d)
{
    return GetFileDirNameA(p, n, o, cap, d);
}
template <> int DirName<WCHAR>(const WCHAR *p, DWORD n, WCHAR *o, DWORD cap, int d)
{
    return GetFileDirNameW(p, n, o, cap, d);
}

template <class C> void CheckDirName(const DirNameCase &c)
{
    auto path = Widen<C>(c.path);
    C out[260];
    // A known fill, because a zero left on the stack could pass for the terminator under test.
    for (C &x : out)
        x = C('#');
    DWORD n = c.len < 0 ? (DWORD)c.path.size() : (DWORD)c.len;
    EXPECT_EQ(c.result, DirName<C>(path.c_str(), n, c.cap ? out : nullptr, c.cap, c.depth));
    // The codes -1, -2 and -10 return before anything is copied, and depth -1 returns its count
    // without touching the buffer.
    if (c.cap && (c.result >= 0 || c.result == -3) && c.depth != -1) {
        EXPECT_EQ(Widen<C>(c.copied), std::basic_string<C>(out));
    }
}

TEST(PathName, Components)
{
    for (const DirNameCase &c : kDirName) {
        SCOPED_TRACE(c.path + " depth " + std::to_string(c.depth));
        CheckDirName<char>(c);
        CheckDirName<WCHAR>(c);
    }
    EXPECT_EQ(-10, GetFileDirNameA(nullptr, 5, nullptr, 0, -2));
    EXPECT_EQ(-10, GetFileDirNameW(nullptr, 5, nullptr, 0, -2));
}

struct CleanCase {
    const char *src;
    char repl;
    int result;
    const char *dst;
};

// Result 1 means something was replaced, 13 that the replacement is itself forbidden. A colon
// stays only at index 1 with a backslash behind it, so C: alone becomes C_.
const CleanCase kClean[] = {
    {"C:\\a:b?c", '_', 1, "C:\\a_b_c"},  // the drive colon stays
    {"C:", '_', 1, "C_"},
    {"C:\\x", '_', 0, "C:\\x"},
    {"a<b>c*d\"e/f|g", '-', 1, "a-b-c-d-e-f-g"},
    {"dir\\name.txt", '_', 0, "dir\\name.txt"},  // backslashes stay
    {"a:b", '?', 13, "a:b"},
    {"a:b", '/', 13, "a:b"},
};

template <class C> int Clean(C *d, const C *s, C r);
template <> int Clean<char>(char *d, const char *s, char r) { return MakeValidWinFilePathA(d, s, r); }
template <> int Clean<WCHAR>(WCHAR *d, const WCHAR *s, WCHAR r) { return MakeValidWinFilePathW(d, s, r); }

template <class C> void CheckClean(const CleanCase &c)
{
    auto text = Widen<C>(c.src);
    // One buffer can be source and target because each character is read before its place is
    // written and none shifts.
    EXPECT_EQ(c.result, Clean<C>(&text[0], text.c_str(), C(c.repl)));  // in place, as callers do
    EXPECT_EQ(Widen<C>(c.dst), text);
    C out[4] = {C('#'), C('#'), C('#'), C('#')};  // no terminator is written
    auto ab = Widen<C>("a:");
    EXPECT_EQ(1, Clean<C>(out, ab.c_str(), C('_')));
    EXPECT_EQ(Widen<C>("a_##"), std::basic_string<C>(out, 4));
    EXPECT_EQ(6, Clean<C>(nullptr, ab.c_str(), C('_')));
    EXPECT_EQ(6, Clean<C>(out, nullptr, C('_')));
}

TEST(PathName, CleanFileName)
{
    for (const CleanCase &c : kClean) {
        SCOPED_TRACE(c.src);
        CheckClean<char>(c);
        CheckClean<WCHAR>(c);
    }
}

struct NameCase {
    const char *url;
    int limit;  // -1: no length pointer
    int at;     // -1: NULL
    int len;
};

// The name starts behind the last slash or backslash. In the first row that slash is at 12, so the
// name starts at 13, and the question mark ends it after 8 characters.
const NameCase kName[] = {
    {"http://h/dir/file.zip?x=1", 260, 13, 8},
    {"http://h/dir/", 260, -1, 0},
    {"http://h/file.zip", 4, 9, 4},
    {"http://h/a/b#frag:1", 260, 11, 8},  // a fragment and a colon are part of the name
    {"http://h/x\\y.txt", 260, 11, 5},
    {"http://h/a\"b", 260, 9, 1},
    {"http://h/?q", 260, -1, 0},
    {"file", 260, 0, 4},
    {"", 260, -1, 0},
    {"http://h/file.zip", -1, 9, 0},
};

TEST(Url, NameInUrl)
{
    for (const NameCase &c : kName) {
        SCOPED_TRACE(c.url);
        unsigned short len = (unsigned short)c.limit;
        char *r = GetNameInUrl(c.url, c.limit < 0 ? nullptr : &len);
        if (c.at < 0) {
            EXPECT_EQ(nullptr, r);
            EXPECT_EQ((unsigned short)c.limit, len);  // unchanged
        } else {
            EXPECT_EQ(c.at, r - c.url);
            if (c.limit >= 0) {
                EXPECT_EQ(c.len, len);
            }
        }
    }
    std::string longName = "http://h/" + std::string(300, 'n');  // the default limit is 260
    unsigned short len = 260;
    EXPECT_NE(nullptr, GetNameInUrl(longName.c_str(), &len));
    EXPECT_EQ(260, len);
}

struct HostCase {
    const char *url;
    int n;  // -1: no length pointer
    int at, len;
};

// The length passed in bounds only the search for "//", not the host. With 3 the search sees
// "ab/", so the host starts at 0 and ends at the slash at 2; with 4 it sees "ab//", and the host
// is the "c" at 4.
const HostCase kHost[] = {
    {"http://host.com/path", -1, 7, 8},
    {"http://host.com/path", 100, 7, 8},
    {"host.com/path", 100, 0, 8},
    {"http://host.com", 100, 7, 8},
    {"http://u:p@host:80?q=1", 100, 7, 15},  // user, port and query belong to the host
    {"ab//c/d", 3, 0, 2},                    // "//" is looked for within the first n
    {"ab//c/d", 4, 4, 1},
};

TEST(Url, HostInUrl)
{
    for (const HostCase &c : kHost) {
        SCOPED_TRACE(c.url);
        unsigned short len = (unsigned short)c.n;
        char *r = GetHostInUrl(c.url, c.n < 0 ? nullptr : &len);
        EXPECT_EQ(c.at, r - c.url);
        if (c.n >= 0) {
            EXPECT_EQ(c.len, len);
        }
    }
}

TEST(Url, IsThisSite)
{
    struct {
        const char *url, *pattern;
        int match;
    } cases[] = {
        {"http://www.site.com/x", "www.site", 1},
        {"http://www.site.com/x", "site.com", 0},         // the host must begin with it
        {"http://other.com/www.site.com", "www.site.com", 0},
        {"http://www.site.com/x", "~site.com", 1},
        {"http://other.com/site.com", "~site.com", 0},    // only in the path
        {"http://site.com/", "~http", 1},                 // the scheme counts
        {"http://x.com/p", "~/p", 1},                     // right behind the host counts too
        {"http://x.com/a/p", "~/p", 0},
        {"http://Site.com/", "site", 0},                  // case-sensitive
        {"site.com/page", "site.com", 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.match, IsThisSite(c.url, c.pattern)) << c.url << " " << c.pattern;
}

// The program folder comes from argument 0 of the command line, so it is checked in a child
// process started with a chosen command line; the child reports both forms into a file.
const char kReportVar[] = "QAVO_SHARE_EXEDIR_REPORT";
// Longer than MAX_PATH (260), which leaves 40 elements to show a write behind the allowed size.
const size_t kGuard = 300;

std::string Utf8(const WCHAR *w)
{
    char buf[1024];
    // The length -1 makes the count include the terminator, so one is taken off; 0 means failure
    // and gives an empty string.
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, NULL, NULL);
    return std::string(buf, n > 0 ? n - 1 : 0);
}

int ReportExeDirIfChild()
{
    char file[MAX_PATH];
    DWORD n = GetEnvironmentVariableA(kReportVar, file, MAX_PATH);
    // 0 means the variable is not set, the normal test run; MAX_PATH or more means the value did
    // not fit.
    if (!n || n >= MAX_PATH)
        return 0;
    WCHAR w[kGuard];
    char a[kGuard];
    for (size_t i = 0; i < kGuard; i++) {
        w[i] = 0x7F7F;
        a[i] = 0x7F;
    }
    // "W:" with nothing behind it is an empty folder, "W-" a null result; the expectations tell
    // the two apart.
    std::string rep = GetExeDirPathW(w) ? "W:" + Utf8(w) : "W-";
    rep += GetExeDirPathA(a) ? "\nA:" + std::string(a) : "\nA-";
    bool inside = true;  // nothing written behind MAX_PATH characters
    for (size_t i = MAX_PATH; i < kGuard; i++)
        inside = inside && w[i] == 0x7F7F && a[i] == 0x7F;
    rep += inside ? "\nok" : "\noverrun";
    // Binary mode keeps each line feed a single byte, as the parent's comparison expects.
    FILE *f = fopen(file, "wb");
    if (f) {
        fwrite(rep.data(), 1, rep.size(), f);
        fclose(f);
    }
    // Ends the child here, so it runs no tests and starts no children itself.
    ExitProcess(0);
}
// The initializer calls the function before main; in a normal run it just yields 0.
const int g_exeDirChild = ReportExeDirIfChild();

std::string RunChild(const std::wstring &cmdline)
{
    char dir[MAX_PATH], file[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "qsx", 0, file);
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    SetEnvironmentVariableA(kReportVar, file);
    // CreateProcessW may write into the command line, so it gets a modifiable copy. The executable
    // is named separately, which leaves argument 0 free to be any text.
    std::wstring cmd = cmdline;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessW(self, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
    // The child has its copy of the environment by now; clearing the variable keeps later
    // processes from taking the child's role.
    SetEnvironmentVariableA(kReportVar, NULL);
    std::string rep;
    if (ok) {
        WaitForSingleObject(pi.hProcess, 60000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        FILE *f = fopen(file, "rb");
        if (f) {
            char buf[2048];
            size_t got = fread(buf, 1, sizeof buf, f);
            rep.assign(buf, got);
            fclose(f);
        }
    }
    DeleteFileA(file);
    return rep;
}

TEST(ExeDir, FolderOfArgumentZero)
{
    // The folder and its zero must fit into MAX_PATH: 259 + 1 = 260 passes, 260 + 1 = 261 is
    // refused.
    std::wstring fits = L"C:\\" + std::wstring(255, L'a') + L"\\";   // 259 characters
    std::wstring tooLong = L"C:\\" + std::wstring(256, L'a') + L"\\"; // 260: no room for the zero
    std::string fitsA = "C:\\" + std::string(255, 'a') + "\\";
    // A bare "app" has no folder and gives an empty text, not a null result. In the quoted row
    // argument 0 ends at its closing quote, so the backslash in the later argument does not count.
    struct {
        std::wstring cmdline;
        std::string expect;
    } cases[] = {
        {L"C:\\Prog\\app.exe", "W:C:\\Prog\\\nA:C:\\Prog\\\nok"},
        {L"app", "W:\nA:\nok"},
        {L"\"C:\\Pro g\\app.exe\" -s:\"D:\\x y\"", "W:C:\\Pro g\\\nA:C:\\Pro g\\\nok"},
        // The 8-bit form is in the ANSI code page (1251 here).
        {L"C:\\\x041F\x0430\x043F\x043A\x0430\\app.exe",
         u8"W:C:\\Папка\\" + std::string("\nA:C:\\\xCF\xE0\xEF\xEA\xE0\\\nok")},
        {fits + L"x.exe", "W:" + fitsA + "\nA:" + fitsA + "\nok"},
        {tooLong + L"x.exe", "W-\nA-\nok"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(Utf8(c.cmdline.c_str()));
        EXPECT_EQ(c.expect, RunChild(c.cmdline));
    }
}

} // namespace
