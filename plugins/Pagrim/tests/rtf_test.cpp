// The RTF converters: each result is loaded into the platform's RichEdit control and the
// text it shows is compared with what the input says.
#include <gtest/gtest.h>
#include <windows.h>
#include <richedit.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "pagrim.h"
#include "guardpage.h"

namespace {

struct StreamSource {
    const char *text;
    size_t left;
};

DWORD CALLBACK ReadRtf(DWORD_PTR cookie, LPBYTE buf, LONG cb, LONG *got)
{
    StreamSource *s = (StreamSource *)cookie;
    size_t n = s->left < (size_t)cb ? s->left : (size_t)cb;
    memcpy(buf, s->text, n);
    s->text += n;
    s->left -= n;
    *got = (LONG)n;
    return 0;
}

class RichEdit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadLibraryW(L"riched20.dll"); }
    void SetUp() override
    {
        edit = CreateWindowExW(0, RICHEDIT_CLASSW, L"", ES_MULTILINE | WS_POPUP, 0, 0, 400, 300,
                               NULL, NULL, GetModuleHandleW(NULL), NULL);
        ASSERT_TRUE(edit != NULL);
    }
    void TearDown() override { DestroyWindow(edit); }

    // What the control shows after reading the RTF text; paragraph ends as "\n".
    std::wstring Shown(const char *rtf)
    {
        StreamSource src = {rtf, strlen(rtf)};
        EDITSTREAM es = {(DWORD_PTR)&src, 0, ReadRtf};
        SendMessageW(edit, EM_STREAMIN, SF_RTF, (LPARAM)&es);
        wchar_t buf[4096];
        int n = (int)SendMessageW(edit, WM_GETTEXT, 4096, (LPARAM)buf);
        std::wstring out;
        for (int i = 0; i < n; i++) {
            if (buf[i] == L'\r') {
                out += L'\n';
                if (i + 1 < n && buf[i + 1] == L'\n')
                    i++;
            } else {
                out += buf[i];
            }
        }
        // The control may end the text with a paragraph mark of its own.
        while (!out.empty() && out.back() == L'\n')
            out.pop_back();
        return out;
    }
    HWND edit;
};

struct TextCase {
    const wchar_t *in;
    const wchar_t *shown;
};

TEST_F(RichEdit, TextToRtfShowsTheText)
{
    const TextCase cases[] = {
        {L"Hello", L"Hello"},
        {L"{braces} and \\back\\slashes\\", L"{braces} and \\back\\slashes\\"},
        {L"\\par not a control word", L"\\par not a control word"},
        {L"Привет, мир", L"Привет, мир"},
        {L"\xAC00\xAC01", L"\xAC00\xAC01"},
        {L"smile \xD83D\xDE00!", L"smile \xD83D\xDE00!"},
        {L"one\nword", L"one\nword"},
        {L"one\n2 two", L"one\n2 two"},
        {L"\xFFFD\x7F", L"\xFFFD\x7F"},
    };
    for (const TextCase &c : cases) {
        char *rtf = NULL;
        ASSERT_EQ(0, PagrimTextToRtf(c.in, &rtf));
        ASSERT_TRUE(rtf != NULL);
        EXPECT_EQ(0, strncmp(rtf, "{\\rtf1", 6)) << rtf;
        EXPECT_EQ(c.shown, Shown(rtf)) << rtf;
        free(rtf);
    }
}

struct HtmlCase {
    const char *in;
    const wchar_t *shown;
};

TEST_F(RichEdit, HtmlToRtfShowsTheParagraphs)
{
    const HtmlCase cases[] = {
        {"<p>Hello <b>bold</b> and <em>slanted</em></p>", L"Hello bold and slanted"},
        {"before<p>inside</p>after", L"inside"},
        {"<p>two  blanks\r\n and a break</p>", L"two blanks and a break"},
        {"<p>a<br>b<br />c</p>", L"a\nb\nc"},
        {"<p>first</p><p>second</p>", L"first\nsecond"},
        {"<p>{x} \\y\\</p>", L"{x} \\y\\"},
        {"<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</p>", L"Привет"},
        {"<p>\xEA\xB0\x80 and \xF0\x9F\x98\x80</p>", L"\xAC00 and \xD83D\xDE00"},
        {"<p>&laquo;q&raquo; &quot;x&quot;&nbsp;y&amp;z</p>", L"\x00ABq\x00BB \"x\" yz"},
        {"<p>R&D and &averyveryverylongname; stay</p>", L"R&D and &averyveryverylongname; stay"},
        {"<p>bad \xC3( lead \x80 end</p>", L"bad ?( lead ? end"},
        {"<img alt='p x'>t<a href=\"map \">u</a><p>v</p>", L"v"},
        {"<p>1</p>2", L"1"},
        {"<p>\n5 apples</p>", L" 5 apples"},
    };
    for (const HtmlCase &c : cases) {
        char *rtf = NULL;
        ASSERT_EQ(0, PagrimHtmlToRtf(c.in, &rtf));
        ASSERT_TRUE(rtf != NULL);
        EXPECT_EQ(c.shown, Shown(rtf)) << c.in << " -> " << rtf;
        free(rtf);
    }
}

// Continuing a text writes over its closing brace: one RTF text with one closing brace.
TEST_F(RichEdit, TwoTextsMakeOneRtfText)
{
    char *rtf = NULL;
    ASSERT_EQ(0, PagrimTextToRtf(L"first {", &rtf));
    ASSERT_EQ(0, PagrimHtmlToRtf("<p>second }</p>", &rtf));
    std::string s = rtf;
    EXPECT_EQ('}', s.back());
    int depth = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\') {
            i++;
            continue;
        }
        depth += s[i] == '{' ? 1 : s[i] == '}' ? -1 : 0;
        EXPECT_TRUE(depth > 0 || i == s.size() - 1) << s;
    }
    EXPECT_EQ(0, depth) << s;
    EXPECT_EQ(L"first {second }", Shown(rtf));
    free(rtf);
}

// RTF's \uN is a signed 16-bit number; readers differ on larger ones.
TEST(Rtf, UnicodeCodesAreSigned)
{
    char *rtf = NULL;
    ASSERT_EQ(0, PagrimTextToRtf(L"\xAC00\x7FFF\xD83D", &rtf));
    EXPECT_STREQ("{\\rtf1 \\u-21504?\\u32767?\\u-10179?}", rtf);
    ASSERT_EQ(0, PagrimHtmlToRtf("<p>\xF0\x9F\x98\x80</p>", &rtf));
    EXPECT_TRUE(strstr(rtf, "\\u-10179?\\u-8704?\\par }")) << rtf;
    free(rtf);
}

TEST(Rtf, NullInputChangesNothing)
{
    char *rtf = NULL;
    EXPECT_EQ(0, PagrimTextToRtf(NULL, &rtf));
    EXPECT_EQ(0, PagrimHtmlToRtf(NULL, &rtf));
    EXPECT_TRUE(rtf == NULL);
    ASSERT_EQ(0, PagrimTextToRtf(L"x", &rtf));
    std::string before = rtf;
    EXPECT_EQ(0, PagrimTextToRtf(NULL, &rtf));
    EXPECT_EQ(before, rtf);
    free(rtf);
}

// A long text grows the buffer in steps; the result keeps every character.
TEST_F(RichEdit, LongTextGrowsTheBuffer)
{
    std::wstring in;
    for (int i = 0; i < 1000; i++)
        in += L"Ж{";
    char *rtf = NULL;
    ASSERT_EQ(0, PagrimTextToRtf(in.c_str(), &rtf));
    EXPECT_EQ(0u, _msize(rtf) % 1024);
    EXPECT_EQ(in, Shown(rtf));
    free(rtf);
}

// Sequences cut off by the end of the text, and entities without their ";", never read
// past the terminator (the text ends right before an inaccessible page).
TEST(Rtf, CutOffInputStaysInsideTheText)
{
    const char *ends[] = {"<p>x\xE2\x82", "<p>x\xF0\x9F\x98", "<p>x\xC3", "<p>x&laquo", "<p>x&", "<", "</",
                          "<p", "<b", "<br"};
    for (const char *e : ends) {
        GuardedText t(e, strlen(e));
        char *rtf = NULL;
        EXPECT_EQ(0, PagrimHtmlToRtf(t.get(), &rtf)) << e;
        ASSERT_TRUE(rtf != NULL);
        EXPECT_EQ('}', rtf[strlen(rtf) - 1]);
        free(rtf);
    }
}

} // namespace
