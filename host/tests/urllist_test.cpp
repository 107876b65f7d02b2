// The URL-list import on real files, into the program's real task tree: line ends and
// encodings as a table of fixtures, the target folder, refused files, and a big list.
#include <gtest/gtest.h>
#include "tabletest.h"
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Puts the byte-order mark first, then two bytes per unit: L'1' (0x0031) becomes 31 00 in
// little-endian and 00 31 in big-endian. The text's own terminating zero is not written.
std::string Utf16(const wchar_t *text, bool bigEndian)
{
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const wchar_t *p = text; *p; p++) {
        char lo = (char)(*p & 0xFF), hi = (char)(*p >> 8);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

// Decodes with CP_ACP, the code page the import converts to, so a URL's bytes can be compared with
// the text in its row. Empty input makes the conversion return 0 and gives an empty string.
std::wstring Ansi(const std::string &bytes)
{
    std::wstring w(bytes.size(), L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), (int)bytes.size(), &w[0], (int)w.size());
    w.resize(n > 0 ? n : 0);
    return w;
}

std::string AnsiPath(const std::wstring &path)
{
    char a[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, a, MAX_PATH, NULL, NULL);
    return a;
}

// CPU time of this thread (user and kernel) in milliseconds.
double ThreadCpuMs()
{
    FILETIME c, e, k, u;
    GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u);
    // FILETIME counts units of 100 ns, so 10,000 of them make a millisecond: 156,250 gives 15.625.
    auto ms = [](FILETIME f) { return (((uint64_t)f.dwHighDateTime << 32) | f.dwLowDateTime) / 1e4; };
    return ms(k) + ms(u);
}

class UrlList : public TablesTest {
protected:
    TempDir dir{L"urllist"};
    wchar_t savedDefault[260];
    void SetUp() override
    {
        // Saved before the base's checks: gtest runs TearDown even after a fatal failure in SetUp,
        // and an unset buffer would then be copied into Settings.
        memcpy(savedDefault, Settings.DefSavePath, sizeof savedDefault);
        TablesTest::SetUp();
    }
    void TearDown() override
    {
        memcpy(Settings.DefSavePath, savedDefault, sizeof savedDefault);
        TablesTest::TearDown();
    }
    // Writes the bytes as a list file and returns its ANSI path.
    std::string List(const std::string &bytes, const wchar_t *name = L"list.txt")
    {
        std::wstring path = dir.file(name);
        EXPECT_TRUE(WriteBytes(path, bytes));
        return AnsiPath(path);
    }
    // The group the import made: the master first, its children in list order, each
    // checked against its row.
    void ExpectGroup(const std::vector<std::string> &urls, const std::wstring &folder)
    {
        // The extra one is the master; the indexes below rely on this count. A failed ASSERT
        // leaves just this helper, and the calling test goes on.
        ASSERT_EQ(urls.size() + 1, CommStruct.nLDBs);
        LDB *m = CommStruct.ppLDBs[0];
        EXPECT_EQ(nullptr, m->url);
        EXPECT_EQ(std::wstring(L"List"), m->sPath);
        EXPECT_EQ(254, m->nCWDs);
        EXPECT_EQ(LDBS_IDLE, m->state);
        // The master flag comes with the first linked child, so an empty file leaves "List" as a
        // plain stopped task.
        EXPECT_EQ(!urls.empty(), (m->flags & LDBF_MASTER) != 0);
        EXPECT_EQ(L"List", Cell(m->item, 0));
        std::vector<HTXITEM> rows = ChildRows(m->item);
        ASSERT_EQ(urls.size(), rows.size());
        for (size_t i = 0; i < urls.size(); i++) {
            LDB *c = CommStruct.ppLDBs[i + 1];
            ASSERT_NE(nullptr, c->url) << i;
            EXPECT_EQ(urls[i], std::string(c->url)) << i;
            EXPECT_EQ(folder, c->sPath) << i;
            EXPECT_EQ(m, c->link);
            EXPECT_EQ(1, c->nCWDs);
            EXPECT_EQ(LDBS_IDLE, c->state);
            // The handles must match, not just the texts: the order of the rows has to be the
            // order of the engine list, even where a URL occurs twice.
            EXPECT_EQ(c->item, rows[i]) << i;
            EXPECT_EQ(folder, Cell(c->item, 0));
            // The cell shows at most 127 characters, which matters for the 1 MB line; the task
            // itself keeps the full URL, as compared above.
            EXPECT_EQ(Ansi(urls[i]).substr(0, 127), Cell(c->item, 5)) << i;
            EXPECT_EQ(L"Остановлена", Cell(c->item, 1));
        }
        // No state message per child; the master's one shows the group.
        Pump(30);
        // One message for a group with children and none for an empty file, since the import posts
        // for a flagged master alone. Pumping first lets a posted message arrive and update the
        // cell read below.
        EXPECT_LE(Posts.size(), 1u);
        if (!urls.empty()) {
            wchar_t want[64];
            _snwprintf(want, 64, L"0/%u Стоп", (unsigned)urls.size());
            // Three URLs, for example, give "0/3 Стоп".
            EXPECT_EQ(want, Cell(m->item, 1));
        } else {
            EXPECT_EQ(L"Остановлена", Cell(m->item, 1));
        }
    }
};

TEST_F(UrlList, LineEndsAndEncodings)
{
    const std::string u1 = "http://a.example/1", u2 = "http://a.example/2", u3 = "ftp://b.example/3";
    // The UTF-16LE case expects these same bytes, so it needs 1251 as the system's ANSI code page:
    // the import converts with CP_ACP.
    const std::string cyr = "http://r.example/\xD4\xE0\xE9\xEB";           // "Файл" in 1251
    const std::string big = "http://big.example/" + std::string(1 << 20, 'a');
    // A line end closes a line and does not open another one. In "blank lines", the second CR LF
    // closes an empty line, and so does the last LF, while nothing follows the end of the data:
    // four children, two of them empty. A repeated URL, as in "mixed", makes a second child.
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> urls;
    } cases[] = {
        {"CR LF", u1 + "\r\n" + u2 + "\r\n", {u1, u2}},
        {"LF", u1 + "\n" + u2 + "\n" + u3, {u1, u2, u3}},
        {"CR", u1 + "\r" + u2 + "\r", {u1, u2}},
        {"mixed", u1 + "\n" + u2 + "\r\n" + u3 + "\r" + u1, {u1, u2, u3, u1}},
        {"blank lines", u1 + "\r\n\r\n" + u2 + "\n\n", {u1, "", u2, ""}},
        {"empty", "", {}},
        {"no final end", u1 + "\r\n" + u2, {u1, u2}},
        {"NUL byte", u1 + std::string(1, '\0') + u2 + "\n", {u1, u2}},
        {"UTF-8 BOM", "\xEF\xBB\xBF" + u1 + "\r\n" + u2, {u1, u2}},
        {"UTF-16LE BOM", Utf16(L"http://a.example/1\r\nhttp://r.example/Файл\r\n", false), {u1, cyr}},
        {"UTF-16BE BOM", Utf16(L"http://a.example/1\nhttp://a.example/2", true), {u1, u2}},
        {"CP1251", cyr + "\r\n", {cyr}},
        {"1 MB line", big + "\r\n" + u2, {big, u2}},
    };
    std::wstring folder = dir.path() + L"\\";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, LoadUrlListFile(List(c.bytes).c_str(), folder.c_str()));
        ExpectGroup(c.urls, folder);
        // ExpectGroup counts the whole engine list and takes its master from index 0, so each case
        // has to start with no tasks.
        DropAllTasks();
    }
}

TEST_F(UrlList, TargetFolderIsAbsoluteAndEndsInABackslash)
{
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring here = cwd;
    // The current folder has a final backslash of its own when it is a drive's root, such as
    // "C:\".
    if (here.back() != L'\\') here += L'\\';
    wcscpy(Settings.DefSavePath, dir.path().c_str());         // no backslash of its own
    // The folders need not exist, because the import makes the path absolute as text: "sub\dir"
    // becomes the current folder plus "sub\dir\". NULL and an empty folder both select
    // DefSavePath.
    struct Case {
        const wchar_t *folder;
        std::wstring expected;
    } cases[] = {
        {NULL, dir.path() + L"\\"},
        {L"", dir.path() + L"\\"},
        {L"C:\\d\\", L"C:\\d\\"},
        {L"C:\\d", L"C:\\d\\"},
        {L"sub\\dir", here + L"sub\\dir\\"},
        {L".", here},
    };
    std::string list = List("http://a.example/1\r\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder ? c.folder : L"(none)");
        ASSERT_EQ(0, LoadUrlListFile(list.c_str(), c.folder));
        ASSERT_EQ(2u, CommStruct.nLDBs);
        // Index 1 is the child; the master at index 0 has "List" in its sPath, not a folder.
        EXPECT_EQ(c.expected, CommStruct.ppLDBs[1]->sPath);
        DropAllTasks();
    }
    // A default folder given as "." is the current folder too.
    wcscpy(Settings.DefSavePath, L".");
    ASSERT_EQ(0, LoadUrlListFile(list.c_str(), NULL));
    ASSERT_EQ(2u, CommStruct.nLDBs);
    EXPECT_EQ(here, CommStruct.ppLDBs[1]->sPath);
}

TEST_F(UrlList, UnreadableOrOversizedFilesMakeNoTask)
{
    // List creates list.txt, but the name with ".missing" added belongs to no file, so opening
    // gives ENOENT, 2.
    std::string missing = List("x") + ".missing";
    EXPECT_EQ(2, LoadUrlListFile(missing.c_str(), NULL));
    // 64 MiB and one byte, made sparse.
    std::wstring path = dir.file(L"huge.txt");
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    LARGE_INTEGER at;
    // One byte above the import's limit, which itself is still accepted; the size is compared
    // before memory is taken or data read, and gives EFBIG, 27.
    at.QuadPart = (64LL << 20) + 1;
    ASSERT_TRUE(SetFilePointerEx(h, at, NULL, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    // The handle shares nothing, so while it is open the import could not open the file and would
    // report 13 instead of 27.
    CloseHandle(h);
    EXPECT_EQ(27, LoadUrlListFile(AnsiPath(path).c_str(), NULL));
    EXPECT_EQ(13, LoadUrlListFile(AnsiPath(dir.path()).c_str(), NULL));   // a folder
    EXPECT_EQ(0u, CommStruct.nLDBs);
    EXPECT_EQ(0, (int)SendMessageW(Tree(), TXM_GETCOUNT, 0, 0));
    Pump(20);
    EXPECT_TRUE(Posts.empty());
}

// Without a task tree no row can be made: the import gives 12 and leaves no task, and a
// plug-in's new task is refused the same way.
TEST_F(UrlList, NoRowForTheMasterLeavesNothing)
{
    std::string list = List("http://a.example/1\r\n");
    HWND main = CommStruct.hwndNotify;
    HWND bare = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
    // The import looks for the task tree through hwndNotify, and this plain window has none.
    CommStruct.hwndNotify = bare;
    EXPECT_EQ(12, LoadUrlListFile(list.c_str(), NULL));
    EXPECT_EQ(nullptr, plcAddLoadTask("http://a.example/2", L"C:\\", 0));
    // Put back before any ASSERT can leave the test; the checks up to here are EXPECTs, so later
    // tests cannot inherit the bare window.
    CommStruct.hwndNotify = main;
    DestroyWindow(bare);
    EXPECT_EQ(0u, CommStruct.nLDBs);
    EXPECT_EQ(0, (int)SendMessageW(Tree(), TXM_GETCOUNT, 0, 0));
    ASSERT_EQ(0, LoadUrlListFile(list.c_str(), NULL));     // the tree is found again
    EXPECT_EQ(2u, CommStruct.nLDBs);
}

TEST_F(UrlList, TenThousandUrlsKeepTheirOrderWithFewMessages)
{
    const int n = 10000;
    std::string bytes;
    for (int i = 0; i < n; i++) bytes += "http://many.example/f" + std::to_string(i) + "\r\n";
    std::string list = List(bytes);
    std::wstring folder = dir.path() + L"\\";
    DWORD start = GetTickCount();
    double cpu0 = ThreadCpuMs();
    ASSERT_EQ(0, LoadUrlListFile(list.c_str(), folder.c_str()));
    // The times are printed for information; no limit is tested, so a slow machine does not fail
    // here.
    printf("imported %d URLs in %lu ms (%.0f ms of CPU)\n", n, (unsigned long)(GetTickCount() - start),
           ThreadCpuMs() - cpu0);
    ASSERT_EQ((uint32_t)n + 1, CommStruct.nLDBs);
    LDB *m = CommStruct.ppLDBs[0];
    EXPECT_EQ((uint32_t)n, m->nChilds);
    std::vector<HTXITEM> rows = ChildRows(m->item);
    ASSERT_EQ((size_t)n, rows.size());
    for (int i = 0; i < n; i++) {
        LDB *c = CommStruct.ppLDBs[i + 1];
        // ASSERT stops at the first wrong entry, where EXPECT could report thousands after a
        // single shift in the order.
        ASSERT_EQ("http://many.example/f" + std::to_string(i), c->url) << i;
        ASSERT_EQ(c->item, rows[i]) << i;
    }
    Pump(50);
    // A message per linked child would bring 10,000 posts; the small allowance still shows that
    // the children were linked quietly.
    EXPECT_LE(Posts.size(), 3u);
    EXPECT_EQ(L"0/10000 Стоп", Cell(m->item, 1));
}

} // namespace
