// The INI store on real files: reading, the byte-order mark, and a settings file changed and
// written back with everything else left byte for byte.
#include <gtest/gtest.h>

#include <QavoShare.h>

#include <cstdlib>
#include <string>

namespace {

// UTF-8 never yields more UTF-16 units than it has bytes, so the byte count is room enough and
// resize cuts the rest: two bytes of one Cyrillic letter become one unit. An empty input converts
// to nothing and gives an empty string.
std::wstring FromUtf8(const std::string &s)
{
    std::wstring w(s.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], (int)w.size());
    w.resize(n);
    return w;
}

// A scratch file in the temporary folder, removed at the end.
class IniFile : public ::testing::Test {
protected:
    std::wstring path;
    // INVALID_HANDLE_VALUE marks that no file is open; a test may open the file again into h, and
    // TearDown closes it.
    HANDLE h = INVALID_HANDLE_VALUE;

    void SetUp() override
    {
        wchar_t dir[MAX_PATH], name[MAX_PATH];
        ASSERT_TRUE(GetTempPathW(MAX_PATH, dir));
        // With 0 as the number, Windows picks a unique name and creates the empty file, so the
        // name is taken from here on.
        ASSERT_TRUE(GetTempFileNameW(dir, L"qsi", 0, name));
        path = name;
    }
    void TearDown() override
    {
        // The handle shares nothing, so deletion would fail while it is open.
        Close();
        DeleteFileW(path.c_str());
    }
    // Replaces the whole content and leaves h open for reading and writing, ready for the read and
    // write calls under test. The old handle has to go first, because it was opened without
    // sharing and would block the new open.
    void Create(const std::string &bytes)
    {
        Close();
        h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(INVALID_HANDLE_VALUE, h);
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, NULL));
        // The readers do not depend on the file pointer.
        SetFilePointer(h, 0, NULL, FILE_END);
    }
    // Run before writing back: otherwise the tail of a longer old text could survive behind a
    // shorter new one. The file pointer is left at the start.
    void Truncate()
    {
        SetFilePointer(h, 0, NULL, FILE_BEGIN);
        ASSERT_TRUE(SetEndOfFile(h));
    }
    // Resetting h makes repeated calls harmless; Create, Bytes and TearDown all rely on that.
    void Close()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    // Reads what is on disk through a handle of its own, which needs the exclusive h closed first.
    // A test that wants h afterwards must open it again.
    std::string Bytes()
    {
        Close();
        std::string s;
        HANDLE r = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_NE(INVALID_HANDLE_VALUE, r);
        char buf[4096];
        DWORD n;
        // At the end of the file ReadFile succeeds with zero bytes, hence the test of n as well.
        while (ReadFile(r, buf, sizeof buf, &n, NULL) && n)
            s.append(buf, n);
        CloseHandle(r);
        return s;
    }
};

struct ReadCase {
    std::string bytes;
    bool null;
    std::wstring text;  // without the terminator
};

TEST_F(IniFile, ReadUtf8)
{
    const ReadCase cases[] = {
        {"\xEF\xBB\xBF", true, L""},
        {"", true, L""},
        {"\xEF\xBB\xBF[A]", false, L"[A]"},
        {"[A]", false, L"[A]"},
        {"\xEF\xBB", false, FromUtf8("\xEF\xBB")},  // too short for a mark
        {std::string("a\0b", 3), false, std::wstring(L"a\0b", 3)},
        {u8"\xEF\xBB\xBFk=Загрузки", false, L"k=\x0417\x0430\x0433\x0440\x0443\x0437\x043A\x0438"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.bytes);
        Create(c.bytes);
        // A marker value: a read that returns null must leave the length untouched.
        DWORD len = 12345;
        WCHAR *buf = IniWInit(h, &len);
        if (c.null) {
            EXPECT_EQ(nullptr, buf);
            EXPECT_EQ(12345u, len);
        } else {
            ASSERT_NE(nullptr, buf);
            // The length counts the terminator but not the mark: [A] behind a mark gives 4.
            ASSERT_EQ(c.text.size() + 1, len);
            EXPECT_EQ(c.text, std::wstring(buf, len - 1));
            EXPECT_EQ(L'\0', buf[len - 1]);
        }
        free(buf);
    }
}

TEST_F(IniFile, ReadBytes)
{
    // The explicit count makes the zero byte part of the string; a plain literal would end in
    // front of it.
    const std::string bytes("\xEF\xBB\xBF[A]\r\n\xC0\0x", 10);  // as they are, mark included
    Create(bytes);
    DWORD len = 0;
    char *buf = IniInit(h, &len);
    ASSERT_NE(nullptr, buf);
    ASSERT_EQ(bytes.size() + 1, len);
    EXPECT_EQ(bytes, std::string(buf, len - 1));
    EXPECT_EQ('\0', buf[len - 1]);
    free(buf);
}

TEST_F(IniFile, FailedSizeGivesNull)
{
    DWORD len = 7;
    EXPECT_EQ(nullptr, IniWInit(INVALID_HANDLE_VALUE, &len));
    EXPECT_EQ(nullptr, IniInit(INVALID_HANDLE_VALUE, &len));
    EXPECT_EQ(7u, len);
}

// Characters up to the first zero: what the program's writers hand to IniUnWinit.
DWORD TextLength(const WCHAR *buf)
{
    return (DWORD)wcslen(buf);
}

// One buffer goes through all the edits. The set and create calls take the addresses of buf and
// len because growing can change both, so no copy of the pointer may be kept between them. The
// range r must be selected anew for each section.
TEST_F(IniFile, SettingsRoundTrip)
{
    // Mixed line breaks, comments, blank lines, a section nobody touches.
    const std::string head = u8"; Qavo\r\n"
                             u8"[GENERAL]\r\n"
                             u8"DefSavePath=C:\\Загрузки\\Длинная папка\\\r\n"
                             u8"MaxLoads=3 ; one to seven\r\n"
                             u8"\r\n"
                             u8"# kept\n";
    const std::string rest = u8"[WINDOW]\n"
                             u8"Width=800\n"
                             u8";Width=1\n"
                             u8"[PLUGINS]\r\n"
                             u8"Pagrim.dll=comic\r\n";
    Create(std::string("\xEF\xBB\xBF") + head + rest);

    DWORD len;
    WCHAR *buf = IniWInit(h, &len);
    ASSERT_NE(nullptr, buf);
    IniSectionRange r;
    ASSERT_EQ(0, IniSetSectionW(buf, len, L"GENERAL", &r));
    std::wstring save = FromUtf8(u8"D:\\Файлы\\");  // shorter: leaves old text behind the end
    // The value shrinks from 26 characters to 9.
    ASSERT_EQ(0, IniSetStrW(&buf, &len, L"DefSavePath", save.data(), (DWORD)save.size(), &r));
    ASSERT_EQ(0, IniSetNumW(&buf, &len, L"MaxLoads", 5, &r));
    // This key does not exist yet, so it is added at the end of GENERAL, behind the comment line
    // and in front of WINDOW.
    ASSERT_EQ(0, IniSetNumW(&buf, &len, L"LogMaxMem", 65536, &r));
    ASSERT_EQ(0, IniSetSectionW(buf, len, L"PLUGINS", &r));
    ASSERT_EQ(0, IniSetStrW(&buf, &len, L"Picvo.dll", L"album", 5, &r));
    // 2 means not found; the create call then sets r to the new section, so Note lands there.
    ASSERT_EQ(2, IniSetSectionW(buf, len, L"EXTRA", &r));
    ASSERT_EQ(0, IniCreateSectionW(&buf, &len, L"EXTRA", &r));
    ASSERT_EQ(0, IniSetStrW(&buf, &len, L"Note", L"x", 1, &r));

    Truncate();
    ASSERT_EQ(0u, IniUnWinit(h, buf, TextLength(buf)));
    // Copied before the buffer is freed, for the comparison with the text read back.
    std::wstring written(buf, TextLength(buf));
    free(buf);

    // Existing line breaks stay as they were, while added lines begin with a bare LF. Replacing 3
    // also takes the blank in front of the semicolon.
    const std::string expect = std::string("\xEF\xBB\xBF") +
                               u8"; Qavo\r\n"
                               u8"[GENERAL]\r\n"
                               u8"DefSavePath=D:\\Файлы\\\r\n"
                               u8"MaxLoads=5; one to seven\r\n"
                               u8"\r\n"
                               u8"# kept\nLogMaxMem=65536\n" +
                               rest +
                               u8"\nPicvo.dll=album"  // behind the last line's break
                               u8"\n[EXTRA]"
                               u8"\nNote=x";
    std::string bytes = Bytes();
    EXPECT_EQ(expect, bytes);

    // Bytes closed the handle.
    h = CreateFileW(path.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    WCHAR *back = IniWInit(h, &len);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(written, std::wstring(back, len - 1));
    free(back);
}

TEST_F(IniFile, WriteAddsMark)
{
    Create("[A]\nk=1");  // read without a mark, written with one
    DWORD len;
    WCHAR *buf = IniWInit(h, &len);
    ASSERT_NE(nullptr, buf);
    Truncate();
    // The text was not edited, so len - 1 is its exact length without the terminator.
    ASSERT_EQ(0u, IniUnWinit(h, buf, len - 1));
    free(buf);
    EXPECT_EQ("\xEF\xBB\xBF[A]\nk=1", Bytes());
}

TEST_F(IniFile, EmptyTextWritesNothing)
{
    Create("");
    // The call must report an error and leave the file without even a mark.
    EXPECT_NE(0u, IniUnWinit(h, L"", 0));
    EXPECT_EQ("", Bytes());
}

TEST_F(IniFile, BytesRoundTrip)
{
    // The high bytes are not valid UTF-8, so a conversion on the way would change them.
    const std::string bytes = "[GENERAL]\r\nDefSavePath=C:\\\xC7\xE0\xE3\xF0\xF3\xE7\xEA\xE8\\\r\n";
    Create(bytes);
    DWORD len;
    char *buf = IniInit(h, &len);
    ASSERT_NE(nullptr, buf);
    IniSectionRange r;
    ASSERT_EQ(0, IniSetSectionA(buf, len, "GENERAL", &r));
    ASSERT_EQ(0, IniSetNumA(&buf, &len, "MaxLoads", 2, &r));
    Truncate();
    ASSERT_EQ(0u, IniUninit(h, buf, (DWORD)strlen(buf)));
    free(buf);
    // The old text ends with a line break and the new key brings its own LF, which leaves an empty
    // line between them.
    EXPECT_EQ(bytes + "\nMaxLoads=2", Bytes());  // the bytes as they were, no mark
}

} // namespace
