// The shell's pure logic as tables: the texts of the task columns, the console's line logic,
// the progress strip's geometry, the hand-over records and line, proxy texts and the check
// that decides whether "settings.ini" may be rewritten.
#include <gtest/gtest.h>
#include "shell_internal.h"
#include "shelltest.h"
#include <string>

namespace {

// Checks text, number and geometry helpers that take plain values and return a result or fill a
// caller's buffer. Most tests hold a table of inputs with expected results, run each row through
// the helper and add the row's input to the failure message, so a new case is usually one more
// row. The tests share no data with each other. The hand-over path test is the one that changes
// process-wide state, the current directory, and puts it back at its end.
std::wstring Size(uint64_t v)
{
    wchar_t t[TEXTBUF];
    FormatSizeText(v, t, TEXTBUF);
    return t;
}

TEST(ColumnTexts, SizeUnits)
{
    // A value of exactly 1024 units stays in the smaller unit: 1048576 is still 1024.00 Кб. One
    // byte more gives "1024 Кб" without decimals. Plain bytes have no decimals and end in a blank
    // where the unit would stand.
    const struct { uint64_t bytes; const wchar_t *text; } rows[] = {
        {0, L"0 "},
        {1000, L"1000 "},
        {1024, L"1024 "},
        {1536, L"1.50 Кб"},
        {1048576, L"1024.00 Кб"},
        {1048577, L"1024 Кб"},
        {5242880, L"5.00 Мб"},
        {3ull << 30, L"3.00 Гб"},
        {5ull << 40, L"5.00 Тб"},
        {1ull << 51, L"2048.00 Тб"},  // beyond 1024 Тб the unit stays Тб
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.bytes);
        EXPECT_EQ(Size(r.bytes), r.text);
    }
    // This is 2^64 - 1, about 16777216 Тб. Just the presence of a text is required, not its
    // digits.
    EXPECT_FALSE(Size(~0ull).empty());  // beyond the largest unit still gives a text
}

TEST(ColumnTexts, Speed)
{
    // The rate is bytes * 1000 / ms, so 1536 bytes in 1500 ms are 1024 a second. Unlike sizes,
    // speeds in plain bytes also carry two decimals.
    const struct { uint64_t bytes; uint32_t ms; const wchar_t *text; } rows[] = {
        {1536, 1500, L"1024.00 "},  // exactly 1024 bytes a second stays in bytes
        {2048, 1000, L"2.00 Кб"},
        {0, 1001, L"0.00 "},
        {3ull << 20, 1000, L"3.00 Мб"},
        {5ull << 30, 2000, L"2.50 Гб"},
    };
    for (const auto &r : rows) {
        wchar_t t[TEXTBUF];
        FormatSpeedText(r.bytes, r.ms, t, TEXTBUF);
        EXPECT_STREQ(t, r.text) << r.bytes << " in " << r.ms;
    }
}

TEST(ColumnTexts, Percent)
{
    // The share is cut, not rounded (999 of 1000 is 99), capped at 100, and 0 when the total is 0.
    // The last two rows guard the arithmetic: 2^62 * 100 does not fit in 64 bits, and a double
    // would round 2^63 - 1 up to 2^63 and give 100.
    const struct { uint64_t recv, all; unsigned pct; } rows[] = {
        {30, 50, 60}, {150, 100, 100}, {0, 1000, 0}, {999, 1000, 99}, {1000, 1000, 100},
        {5, 0, 0},     {1ull << 62, 1ull << 63, 50}, {(1ull << 63) - 1, 1ull << 63, 99},
    };
    for (const auto &r : rows) EXPECT_EQ(PercentOf(r.recv, r.all), r.pct) << r.recv << "/" << r.all;
    wchar_t t[TEXTBUF];
    FormatPercentText(50, t, TEXTBUF);
    EXPECT_STREQ(t, L"50% Загрузка");
}

TEST(ColumnTexts, StatusTable)
{
    // The failed flag decides between stopped and error in state 0. The "2/5" prefix comes from
    // the two counts passed below and shows for a master in states 0 and 3, while in states 1, -2
    // and -3 the master flag changes nothing.
    const struct { int state, master, failed; const wchar_t *text; } rows[] = {
        {0, 0, 0, L"Остановлена"},   {0, 0, 1, L"Ошибка"},     {0, 1, 0, L"2/5 Стоп"},
        {0, 1, 1, L"2/5 Ошибка!"},   {1, 0, 0, L"Ожидает"},    {-1, 0, 0, L"Ожидает"},
        {1, 1, 0, L"Ожидает"},       {-2, 0, 0, L"Готово"},    {-2, 1, 0, L"Готово"},
        {-3, 0, 0, L"Настрой!"},     {-3, 1, 0, L"Настрой!"},  {2, 0, 0, L"Загрузка"},
        {17, 0, 0, L"Загрузка"},     {4, 0, 0, L"Загрузка"},   {3, 1, 0, L"2/5 Загрузка"},
    };
    for (const auto &r : rows) {
        wchar_t t[TEXTBUF];
        FormatStatusText(r.state, r.master, r.failed, 2, 5, t, TEXTBUF);
        EXPECT_STREQ(t, r.text) << "state " << r.state << " master " << r.master;
    }
}

TEST(ColumnTexts, FailedPeers)
{
    // The HTTP boundary lies between 300 and 301: a redirect that ends up as a peer's result
    // counts as a failure. Among the negative and HR_ codes the outcome depends on the particular
    // code, so each has its own row.
    const struct { int32_t hr; int failed; } rows[] = {
        {0, 0}, {HR_PARTDONE, 0}, {HR_STOPPED, 0}, {HR_REJECTED, 0}, {200, 0}, {300, 0},
        {301, 1}, {404, 1}, {-1, 1}, {HR_FILEEXISTS, 1}, {HR_NORESUME, 1},
    };
    for (const auto &r : rows) EXPECT_EQ(IsFailedPeer(r.hr), r.failed) << std::hex << r.hr;
}

TEST(ConsoleLines, AddedLines)
{
    // The number is how many bytes at the end of the text are new. In "ab\nc\nd\n" the last 4
    // bytes are "c\nd\n", which add two lines to the one already there.
    const struct { const char *text; uint32_t added; int lines; } rows[] = {
        {"abc\n", 4, 0},      // the first line needs no scrolling
        {"ab\nx\n", 3, 1},    // LF x LF after a line without LF: one line
        {"ab\nc", 1, 1},      // text after a LF starts a line
        {"ab\nc\nd\n", 4, 2},
        {"abc", 1, 0},
        {"a\r\nb\r\n", 3, 1},
    };
    for (const auto &r : rows) {
        std::string t = r.text;
        EXPECT_EQ(CountAddedLines(t.data(), (uint32_t)t.size(), r.added), r.lines) << r.text;
    }
}

TEST(ConsoleLines, LinesFromTheEnd)
{
    // A line end at the very end closes the last line and starts no empty one, but an empty line
    // in the middle is kept. The CR of a CR LF pair is not part of the line.
    const struct { const char *text; std::vector<std::string> fromEnd; } rows[] = {
        {"abc\n", {"abc"}},
        {"a\r\nb\n", {"b", "a"}},
        {"a\n\nb", {"b", "", "a"}},
        {"one", {"one"}},
        {"x\r\n", {"x"}},
        {"", {}},
    };
    for (const auto &r : rows) {
        std::string t = r.text;
        // The count and the backward walk must agree, so both are checked against the same list.
        EXPECT_EQ(CountLogLines(t.data(), (uint32_t)t.size()), (int)r.fromEnd.size()) << r.text;
        LOGLINES it;
        LogLinesBegin(&it, t.data(), (uint32_t)t.size());
        std::vector<std::string> got;
        uint32_t start, len;
        while (LogLinesPrev(&it, &start, &len)) got.push_back(t.substr(start, len));
        EXPECT_EQ(got, r.fromEnd) << r.text;
    }
}

TEST(ProgressStrip, Geometry)
{
    // At size 1000 and a strip 100 wide, one pixel stands for 10 bytes: the second peer, at 600
    // with 100 received, covers 60 to 70. The overrun peer starts at 900 and is cut at the right
    // edge.
    DONERANGE twoDone[2] = {{0, 400}, {0, 0}};
    STRIPPEER twoPeers[2] = {{0, 0, 400}, {1, 600, 100}};
    DONERANGE oneDone[1] = {{0, 1000}};
    STRIPPEER overrun[1] = {{1, 900, 5000}};
    struct Row {
        const char *what;
        STRIPINPUT in;
        int left, right;
        std::vector<std::pair<int, int>> bars;
    } rows[] = {
        {"plain, no peers", {1000, 500, 0, 0, 0, 0, NULL, NULL}, 0, 200, {{0, 100}}},
        {"complete", {1000, 1000, -2, 0, 1, 1, NULL, oneDone}, 0, 200, {{0, 200}}},
        {"two peers", {1000, 500, 2, 0, 2, 2, twoPeers, twoDone}, 0, 100, {{0, 40}, {60, 70}}},
        {"no size yet", {0, 0, 2, 0, 0, 0, NULL, NULL}, 0, 100, {}},
        {"inner width 0", {1000, 500, 0, 0, 0, 0, NULL, NULL}, 50, 50, {}},
        {"negative width", {1000, 500, 0, 0, 0, 0, NULL, NULL}, 60, 50, {}},
        {"received beyond size", {100, 150, -2, 0, 0, 0, NULL, NULL}, 10, 110, {{10, 110}}},
        {"peer beyond the end", {1000, 10, 2, 0, 1, 1, overrun, NULL}, 0, 100, {{90, 100}}},
        {"master", {1000, 250, 2, 1, 0, 0, NULL, NULL}, 300, 400, {{300, 325}}},
        {"unused slots ignored", {1000, 500, 2, 0, 2, 1, twoPeers, twoDone}, 0, 100, {{0, 40}}},
    };
    for (auto &r : rows) {
        RECT bars[8];
        int n = ComputeStripBars(&r.in, r.left, r.right, bars, 8, 3, 20);
        // Must stop the test on a mismatch, because the loop below indexes the expected bars by n.
        ASSERT_EQ(n, (int)r.bars.size()) << r.what;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(bars[i].left, r.bars[i].first) << r.what;
            EXPECT_EQ(bars[i].right, r.bars[i].second) << r.what;
            EXPECT_EQ(bars[i].top, 3) << r.what;
            EXPECT_EQ(bars[i].bottom, 20) << r.what;
        }
    }
}

TEST(HandOver, Records)
{
    // The limit is inclusive: HANDOVER_MAX bytes are accepted, one more is refused.
    std::string big(HANDOVER_MAX, 'a');
    std::string over(HANDOVER_MAX + 1, 'a');
    const struct { ULONG_PTR kind; const char *data; DWORD size; const char *text; } rows[] = {
        {0, "abc", 4, "abc"},
        {0, "abc", 3, "abc"},      // no terminator within the data: the text ends there
        {0, "ab\0cd", 5, "ab"},
        {1, "abc", 4, NULL},       // another data kind
        {0, "abc", 0, NULL},
        {0, over.data(), (DWORD)over.size(), NULL},
        {0, NULL, 4, NULL},
    };
    for (const auto &r : rows) {
        COPYDATASTRUCT cds = {r.kind, r.size, (void *)r.data};
        char *t = TakeHandoverText(&cds);
        // A NULL text in the row means the record must be refused.
        if (!r.text) {
            EXPECT_EQ(t, nullptr) << "kind " << r.kind << " size " << r.size;
        } else {
            ASSERT_NE(t, nullptr) << r.text;
            EXPECT_STREQ(t, r.text);
        }
        // The returned text belongs to the caller; free accepts the NULL of a refused record.
        free(t);
    }
    COPYDATASTRUCT cds = {0, (DWORD)big.size(), (void *)big.data()};
    char *t = TakeHandoverText(&cds);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(strlen(t), big.size());
    free(t);
}

TEST(HandOver, PathsMadeAbsolute)
{
    TempDir dir(L"cwd");
    char old[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, old);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path().c_str()));
    // Read back rather than taken from the TempDir, so the expected lines hold the directory in
    // the form and code page the ANSI call reports.
    char cwdBuf[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, cwdBuf);
    std::string cwd = cwdBuf;
    // Relative "-s:" and "-t:" values get the current directory in front, and quotes stay around
    // the whole argument. A folder ends in a backslash even when given as ".", a list file does
    // not, and "-l:" is passed on unchanged.
    const struct { std::string line, sent; } rows[] = {
        {"", ""},
        {"http://h/f", "http://h/f"},
        {"http://h/f -s:sub\\", "http://h/f -s:" + cwd + "\\sub\\"},
        {"http://h/f \"-s:my dir\\\"", "http://h/f \"-s:" + cwd + "\\my dir\\\""},
        {"http://h/f -s:C:\\abs\\", "http://h/f -s:C:\\abs\\"},
        {"http://h/f -t:list.txt -s:.", "http://h/f -t:" + cwd + "\\list.txt -s:" + cwd + "\\"},
        {"http://h/f -l:plug.dll", "http://h/f -l:plug.dll"},
        {"-s:sub", "-s:sub"},  // argument 0 is the URL, never an option
    };
    for (const auto &r : rows) {
        char *sent = MakeHandoverLine(r.line.c_str());
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(std::string(sent), r.sent) << r.line;
        free(sent);
    }
    // Done before dir goes out of scope, since Windows does not remove a directory that is a
    // process's current one.
    SetCurrentDirectoryA(old);
}

TEST(Proxies, ParseIpPort)
{
    // Numbers are decimal even with a leading zero and keep just their low bits: 300 - 256 = 44
    // and 70000 - 65536 = 4464. A number too large for an int ends as 255. On result 9 the octets
    // read so far stay in the record.
    const struct { const char *text; uint8_t rc; uint8_t ip[4]; uint16_t port; } rows[] = {
        {"192.0.2.1:80", 0, {192, 0, 2, 1}, 80},
        {"300.010.2.3:70000", 0, {44, 10, 2, 3}, 4464},
        {"99999999999.1.1.1:1", 0, {255, 1, 1, 1}, 1},
        {"-1.2.3.4:5", 0, {255, 2, 3, 4}, 5},
        {" 1. 2. 3. 4: 8080", 0, {1, 2, 3, 4}, 8080},
        {"1.2.3", 9, {1, 2, 3, 0}, 0},
        {"1.2.3.4", 9, {1, 2, 3, 4}, 0},
        {"proxy.local:8080", 9, {0, 0, 0, 0}, 0},
    };
    for (const auto &r : rows) {
        PROXYADDR a;
        // Failed rows compare fields the parser may not have written, so they need a known start
        // value.
        memset(&a, 0, sizeof(a));
        EXPECT_EQ(ParseIpPort(r.text, &a), r.rc) << r.text;
        EXPECT_EQ(memcmp(a.ip, r.ip, 4), 0) << r.text;
        EXPECT_EQ(a.port, r.port) << r.text;
    }
    PROXYADDR a;
    EXPECT_EQ(ParseIpPort(NULL, &a), 22);
}

TEST(Proxies, SystemText)
{
    // The slots are HTTP, FTP and SOCKS in that order. An https entry wins the first slot over an
    // http one, and an address without a scheme fills the first two but not SOCKS.
    const struct { const char *text; const char *http, *ftp, *socks; } rows[] = {
        {"http=192.0.2.1:80;https=192.0.2.2:443;ftp=192.0.2.3:21", "192.0.2.2:443", "192.0.2.3:21", ""},
        {"http=192.0.2.1:80;ftp=192.0.2.3:21", "192.0.2.1:80", "192.0.2.3:21", ""},
        {"192.0.2.5:3128", "192.0.2.5:3128", "192.0.2.5:3128", ""},
        {"socks=192.0.2.9:1080", "", "", "192.0.2.9:1080"},
    };
    for (const auto &r : rows) {
        PROXYADDR a[3];
        memset(a, 0, sizeof(a));
        ParseSystemProxyText(r.text, a);
        const char *want[3] = {r.http, r.ftp, r.socks};
        for (int i = 0; i < 3; i++) {
            char got[32] = "";
            // A first octet of 0 marks a slot that was not filled.
            if (a[i].ip[0])
                snprintf(got, sizeof(got), "%u.%u.%u.%u:%u", a[i].ip[0], a[i].ip[1], a[i].ip[2], a[i].ip[3],
                         a[i].port);
            EXPECT_STREQ(got, want[i]) << r.text << " slot " << i;
        }
    }
}

TEST(Proxies, StorableValues)
{
    // A line break inside a value would make "x=y" a line of its own in a file of key=value lines.
    // A value with a user name and password is refused too.
    const struct { const char *value; int ok; } rows[] = {
        {"192.0.2.1:80", 1}, {"http://192.0.2.1:80", 1}, {"user:secret@192.0.2.1:80", 0},
        {"1.2.3.4:80\r\nx=y", 0}, {"1.2.3.4:80\n", 0}, {"", 0},
    };
    for (const auto &r : rows) EXPECT_EQ(IsStorableProxyValue(r.value), r.ok) << r.value;
}

TEST(Settings, SavableText)
{
    // The byte order mark is optional, but the bytes must be valid UTF-8, and zeros may stand just
    // at the end. A lone mark passes while an empty text does not. Rows holding zeros give their
    // length explicitly, because a string built from a bare literal would end at the first zero.
    const struct { std::string bytes; int ok; } rows[] = {
        {"\xEF\xBB\xBF[GENERAL]\r\nMaxLoads=3\r\n", 1},
        {"[GENERAL]\nMaxLoads=3\n", 1},
        {"\xEF\xBB\xBF; \xD0\x9A\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\r\n", 1},  // UTF-8 Cyrillic
        {"; \xCA\xEE\xEC\xEC\xE5\xED\xF2\r\n", 0},                                     // Windows-1251
        {std::string("\xFF\xFE[\0G\0", 6), 0},                                          // UTF-16
        {std::string("[A]\r\nk=1\0[B]\r\n", 14), 0},                                    // a zero early
        {std::string("[A]\r\nk=1\r\n\0\0", 12), 1},                                    // zeros at the end
        {"\xEF\xBB\xBF", 1},
        {"", 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(IsSavableSettingsText((const unsigned char *)r.bytes.data(), (DWORD)r.bytes.size()), r.ok)
            << r.bytes;
}

}  // namespace
