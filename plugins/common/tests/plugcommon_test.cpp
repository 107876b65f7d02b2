// The shared plug-in helpers: one table per helper, hostile names and links included.
#include <gtest/gtest.h>
#include <string>
#include "PlugCommon.h"
#include "guardpage.h"
#include "devicecases.h"
#include "testfiles.h"

namespace {

// Checks the shared helpers against tables of inputs and expected results. CleanW gives the
// cleaner a roomy wide buffer and compares the returned length with the text, while Take turns a
// returned heap text into a string and frees it. Searches that must stop at the end of the text
// run on GuardedText, where one byte too far faults. The device-name test ties the cleaner to the
// path checks: what is prefixed by the one must be refused by the others, and the prefixed form
// accepted.
std::wstring CleanW(const std::wstring &in, int cap, unsigned flags = 0)
{
    std::wstring buf = in;
    // The cleaner needs cap + 1 characters even for a short input; the zeros added here also
    // terminate the text.
    buf.resize(in.size() + (size_t)cap + 2, L'\0');
    int n = pcCleanComponentW(&buf[0], cap, flags);
    std::wstring out(buf.c_str());
    EXPECT_EQ((int)out.size(), n);
    return out;
}

// Only trailing dots and blanks go, so "..\..\x" keeps its dots and loses just its separators,
// while ".." alone ends up empty. A device name counts with any extension and with a blank before
// the dot, as in "nul .x"; "CONSOLE" merely begins like one.
TEST(CleanComponent, Table)
{
    struct Row {
        const wchar_t *in;
        int cap;
        unsigned flags;
        const wchar_t *out;
    } rows[] = {
        {L"Обычное имя", 100, 0, L"Обычное имя"},
        {L"..\\..\\x", 100, 0, L".._.._x"},
        {L"a/b", 100, 0, L"a_b"},
        {L"a:b*c?d\"e<f>g|h", 100, 0, L"a_b_c_d_e_f_g_h"},
        {L"tab\there\x01\x1f", 100, 0, L"tab_here__"},
        {L"x. .", 100, 0, L"x"},
        {L"CON", 100, 0, L"_CON"},
        {L"con.txt", 100, 0, L"_con.txt"},
        {L"Lpt9.tar.gz", 100, 0, L"_Lpt9.tar.gz"},
        {L"COM0", 100, 0, L"_COM0"},
        {L"CONSOLE", 100, 0, L"CONSOLE"},
        {L"nul .x", 100, 0, L"_nul .x"},
        {L"", 100, 0, L""},
        {L".", 100, 0, L""},
        {L"..", 100, 0, L""},
        {L"..", 100, PCC_NONEMPTY, L"_"},
        {L"   ", 100, PCC_NONEMPTY, L"_"},
        {L"abcdef", 3, 0, L"abc"},
        {L"ab. cdef", 4, 0, L"ab"},     // cut first, then trimmed
        {L"AUX", 3, 0, L"_AU"},          // the prefix needs room: one character goes
    };
    for (const Row &r : rows) EXPECT_EQ(CleanW(r.in, r.cap, r.flags), r.out) << "input [" << std::string(r.in, r.in + wcslen(r.in)) << "]";
}

TEST(CleanComponent, Narrow)
{
    char a[32] = "..\\PRN.log. ";
    // No '_' is put in front here: once the separator is replaced, the component is ".._PRN.log",
    // which is no device name. Without the leading dots, below, it is one and grows from 7 to 8
    // characters.
    EXPECT_EQ(pcCleanComponentA(a, 30, 0), 10);
    EXPECT_STREQ(a, ".._PRN.log");
    char b[32] = "PRN.log. ";
    EXPECT_EQ(pcCleanComponentA(b, 30, 0), 8);
    EXPECT_STREQ(b, "_PRN.log");
    char c[32] = "\xC2\xE8\xE4\xE5\xEE";  // Cyrillic in Windows-1251 stays
    EXPECT_EQ(pcCleanComponentA(c, 30, 0), 5);
}

// Every device name, however spelt, is cleaned with a '_' in front and refused as a path
// component; the near misses stay as they are. 8-bit names are read in the ANSI code page.
TEST(CleanComponent, EveryDeviceName)
{
    const wchar_t *dir = L"C:\\Downloads\\";
    for (const qtest::DeviceCase &c : qtest::deviceCases()) {
        for (const std::wstring &w : qtest::deviceSpellings(c.name)) {
            const std::string shown = qtest::narrow(w, CP_UTF8);
            const std::wstring want = c.device ? L"_" + w : w;
            EXPECT_EQ(CleanW(w, 100), want) << shown;
            EXPECT_EQ(pcIsDeviceNameW(w.c_str(), (int)w.size()), c.device) << shown;
            // The flag is 1 for a device name and 0 for a near miss, so 1 - c.device is the
            // expected verdict of the path checks.
            EXPECT_EQ(pcIsChildPathW(dir, (dir + w).c_str()), 1 - c.device) << shown;
            // The name stands in the middle of the path here, which shows that folders are checked
            // as well as the last component.
            EXPECT_EQ(pcIsUnderFolderW(dir, (dir + w + L"\\x.jpg").c_str()), 1 - c.device) << shown;
            EXPECT_EQ(pcIsChildPathW(dir, (dir + want).c_str()), 1) << "the cleaned name is a target: " << shown;
            std::string a;
            // A spelling that the ANSI code page cannot hold exactly would be tested as a
            // different name, so its 8-bit check is left out.
            if (!qtest::toAnsiExactly(w, a)) continue;
            char buf[64];
            strcpy(buf, a.c_str());
            pcCleanComponentA(buf, 60, 0);
            EXPECT_EQ(std::string(buf), c.device ? "_" + a : a) << "8-bit " << shown;
        }
    }
}

// Other characters are skipped rather than replaced and do not use up the cap: "a:b\c/..d" gives
// "abcd". Bytes above 0x7F are dropped too, so the result can be empty.
TEST(CleanExt, KeepsLettersAndDigits)
{
    struct Row {
        const char *in;
        int cap;
        const char *out;
    } rows[] = {{"mp4", 7, "mp4"}, {".mp4", 7, "mp4"}, {"a:b\\c/..d", 7, "abcd"},
                {"verylongext", 7, "verylon"}, {"", 7, ""}, {"\xE0\xE1", 7, ""}};
    for (const Row &r : rows) {
        char buf[32];
        strcpy(buf, r.in);
        EXPECT_EQ(pcCleanExtA(buf, r.cap), (int)strlen(r.out));
        EXPECT_STREQ(buf, r.out) << r.in;
    }
}

// Only the nested series path separates the two checks: it lies under the folder but is no direct
// child. The refused rows fail both, among them ".." at any depth, an empty component, and a path
// that merely starts with the folder's name without its '\'.
TEST(TargetPath, ChildAndUnder)
{
    const wchar_t *dir = L"C:\\Downloads\\";
    struct Row {
        const wchar_t *path;
        int child, under;
    } rows[] = {
        {L"C:\\Downloads\\clip.mp4", 1, 1},
        {L"C:\\Downloads\\series\\01\\001.jpg", 0, 1},
        {L"C:\\Downloads\\..\\x.mp4", 0, 0},
        {L"C:\\Downloads\\a\\..\\..\\x", 0, 0},
        {L"C:\\Downloads\\.", 0, 0},
        {L"C:\\Downloads\\", 0, 0},
        {L"C:\\Downloads\\a\\\\b", 0, 0},
        {L"C:\\Downloads\\a/b", 0, 0},
        {L"C:\\Downloads\\a:b", 0, 0},
        {L"C:\\Downloads\\CON.txt", 0, 0},
        {L"C:\\Downloads\\x.", 0, 0},
        {L"C:\\Other\\clip.mp4", 0, 0},
        {L"C:\\Downloadsclip.mp4", 0, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(pcIsChildPathW(dir, r.path), r.child);
        EXPECT_EQ(pcIsUnderFolderW(dir, r.path), r.under);
    }
    // 13 characters of folder and 260 of name make 273, beyond MAX_PATH, although the name itself
    // has no bad character.
    std::wstring longPath = std::wstring(dir) + std::wstring(260, L'a');
    EXPECT_EQ(pcIsChildPathW(dir, longPath.c_str()), 0);
    EXPECT_EQ(pcIsChildPathW(L"C:\\Downloads", L"C:\\Downloads\\x"), 0);  // folder without '\'
}

// The path already holds 5 characters. "abcdef" needs 5 + 6 + 2 = 13, the 2 being a possible '_'
// and the terminator, so cap 13 works and 12 is refused even though this name gets no prefix.
TEST(CleanComponent, AppendedToAPath)
{
    struct Row {
        const wchar_t *text;
        int n, maxChars;
        unsigned flags;
        int cap;
        const wchar_t *out;  // NULL: does not fit
    } rows[] = {
        {L"name", -1, 100, 0, 64, L"C:\\d\\name"},
        {L"..\\..\\x", -1, 100, 0, 64, L"C:\\d\\.._.._x"},
        {L"abcdef", 3, 100, 0, 64, L"C:\\d\\abc"},
        {L"abcdef", -1, 4, 0, 64, L"C:\\d\\abcd"},
        {L"con", -1, 100, 0, 64, L"C:\\d\\_con"},
        {L"..", -1, 100, PCC_NONEMPTY, 64, L"C:\\d\\_"},
        {L"..", -1, 100, 0, 64, L"C:\\d\\"},
        {L"abcdef", -1, 100, 0, 13, L"C:\\d\\abcdef"},
        {L"abcdef", -1, 100, 0, 12, NULL},  // no room for the '_' a device name would get
    };
    for (const Row &r : rows) {
        wchar_t path[64] = L"C:\\d\\";
        int n = pcAppendComponentW(path, 5, r.cap, r.text, r.n, r.maxChars, r.flags);
        if (!r.out) {
            EXPECT_EQ(-1, n);
            // A refused append must leave the path as it was, not half extended.
            EXPECT_STREQ(L"C:\\d\\", path);
        } else {
            EXPECT_STREQ(r.out, path);
            EXPECT_EQ((int)wcslen(r.out), n);
        }
    }
}

// The query or fragment is cut off before the last slash is looked for, so the slashes in
// "?x=/../y" and "#frag/x" do not count.
TEST(Urls, Tail)
{
    struct Row {
        const char *url, *tail;
    } rows[] = {
        {"https://h.example/a/b.jpg", "b.jpg"},
        {"https://h.example/a/b.jpg?x=/../y", "b.jpg"},
        {"https://h.example/a/#frag/x", ""},
        {"https://h.example/", ""},
        {"plain", "plain"},
        {"plain?q", "plain"},
        {"", ""},
    };
    for (const Row &r : rows) {
        int n = -1;
        const char *t = pcUrlTail(r.url, &n);
        // The tail points into the URL and is not terminated at its own end, so it is read by
        // length.
        EXPECT_EQ(r.tail, std::string(t, n)) << r.url;
    }
}

TEST(Find, BoundedAndNeverPastTheEnd)
{
    const char *t = "<meta a=\"1\"><meta content=\"x\">";
    const char *tag2 = pcFind(t + 1, NULL, "<meta");
    ASSERT_NE(tag2, nullptr);
    EXPECT_EQ(tag2 - t, 12);
    // The bound is the first tag's '>', at index 11, and the attribute starts at 18.
    EXPECT_EQ(pcFind(t, pcTagEnd(t), "content="), nullptr);  // only in the later tag
    EXPECT_EQ(pcFind(t, NULL, "content=") - t, 18);
    EXPECT_EQ(pcFind(t, t + 3, "<meta"), nullptr);  // the bound cuts the match
    EXPECT_EQ(pcFindChar(t, t + 5, '"'), nullptr);
    EXPECT_EQ(pcFindChar(t, NULL, '"') - t, 8);
    // A marker that the text's end cuts, right before a page that cannot be read.
    GuardedText g("abc<met", 7);
    // The text ends in the middle of the marker, so a comparison of all five characters at once
    // could run into the unreadable page.
    EXPECT_EQ(pcFind(g.get(), NULL, "<meta"), nullptr);
    EXPECT_EQ(pcStartsWith(g.get() + 3, NULL, "<meta"), 0);
    EXPECT_EQ(pcStartsWith(g.get() + 3, NULL, "<me"), 1);
    // Two characters of room cannot hold a literal of three, although the text itself matches.
    EXPECT_EQ(pcStartsWith(t, t + 2, "<me"), 0);
    // With no '>' left the result is the NUL's position, which callers can still use as a bound.
    EXPECT_EQ(*pcTagEnd(g.get()), 0);
}

// In the nested row the inner '}' at index 15 must not end the search; the outer one at 22 does.
// Brackets and an escaped quote inside a string are passed over. The last row ends in a backslash,
// where skipping the escaped character must not step over the NUL.
TEST(BlockEnd, NestingStringsAndCutText)
{
    struct Row {
        const char *text;
        int end;  // index of the closer; -1: the NUL
    } rows[] = {
        {"{}", 1},
        {"{\"a\":{\"b\":[1,2]},\"c\":3} tail", 22},
        {"{\"a\":\"}\\\"}\"} x", 11},
        {"[{\"x\":\"]\"}]", 10},
        {"{\"a\":[}]x", -1},  // a stray '}' inside the list is not the object's end
        {"{\"a\":\"unterminated", -1},
        {"{\"a\":\"\\", -1},
    };
    for (const Row &r : rows) {
        GuardedText g(r.text, strlen(r.text));
        const char *e = pcBlockEnd(g.get());
        int want = r.end < 0 ? (int)strlen(r.text) : r.end;
        EXPECT_EQ(e - g.get(), want) << r.text;
    }
    const char *plain = "abc";
    // Text that does not start with a bracket is returned unmoved, so a caller gets an empty
    // range.
    EXPECT_EQ(pcBlockEnd(plain), plain);
}

// Text that has been put in is not searched again: "&amp;amp;" becomes "&amp;" and not "&". An
// empty literal changes nothing.
TEST(ReplaceAll, OnePassInPlace)
{
    struct Row {
        const char *text, *lit, *with, *out;
    } rows[] = {
        {"a/muted_muted_b", "muted_", "", "a/b"},
        {"mutemuted__x", "muted_", "", "mute_x"},  // a match the deletion makes is not taken
        {"muted_", "muted_", "", ""},
        {"x=1&amp;y=2&amp;amp;", "&amp;", "&", "x=1&y=2&amp;"},
        {"&amp", "&amp;", "&", "&amp"},             // cut by the end
        {"abc", "", "", "abc"},
        {"", "x", "", ""},
        {"abc", "b", "xy", "abc"},                   // a longer replacement is refused
    };
    for (const Row &r : rows) {
        // The replacement writes into its text, which a string literal does not allow, so it works
        // on the guarded copy.
        GuardedText g(r.text, strlen(r.text));
        EXPECT_STREQ(pcReplaceAll(g.get(), r.lit, r.with), r.out) << r.text;
    }
}

// A value outside the range gives 0 and not the nearer bound: 32767 passes and 32768 gives 0. The
// 0 therefore does not tell a refused value from a real zero.
TEST(ParseInt, BoundedTable)
{
    struct Row {
        const char *text;
        long lo, hi, value;
    } rows[] = {
        {"480p", -32768, 32767, 480},
        {"-1", -32768, 32767, -1},
        {"32767", -32768, 32767, 32767},
        {"32768", -32768, 32767, 0},
        {"99999999999999999999", -32768, 32767, 0},
        {"-", -32768, 32767, 0},
        {"x1", -32768, 32767, 0},
        {"1073741824", 0, 0x7FFFFFFF, 1073741824},
        {"-5", 0, 100000, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(pcParseInt(r.text, NULL, r.lo, r.hi), r.value) << r.text;
    const char *t = "12345";
    // The end cuts the number itself: only "12" of "12345" is read.
    EXPECT_EQ(pcParseInt(t, t + 2, 0, 100000), 12);
}

// Too large or too small values go to the nearer bound here, but a text without digits still gives
// 0, even where 0 lies outside the range, as with "x" and 5 to 10.
TEST(Numbers, Saturating)
{
    struct Row {
        const char *text;
        long lo, hi, value;
    } rows[] = {
        {"15", 0, 0x7FFFFFFF, 15},
        {"1073741824", 0, 0x7FFFFFFF, 1073741824},
        {"99999999999999999999", 0, 0x7FFFFFFF, 0x7FFFFFFF},
        {"-5", 0, 0x7FFFFFFF, 0},
        {"-99999999999999999999", -100, 100, -100},
        {"250", 0, 200, 200},
        {"x", 5, 10, 0},
        {"", 0, 10, 0},
    };
    for (const Row &r : rows) EXPECT_EQ(pcParseIntSat(r.text, NULL, r.lo, r.hi), r.value) << r.text;
    const char *t = "98765";
    // Three digits are read, giving 987, which is then clamped to 100.
    EXPECT_EQ(pcParseIntSat(t, t + 3, 0, 100), 100);
}

TEST(Utf8, TitleFitsOrStaysEmpty)
{
    wchar_t out[8];
    const char *ru = "\xd0\x9a\xd0\xb8\xd0\xbd\xd0\xbe";  // "Кино" in UTF-8
    // Eight bytes in, four characters out: the result counts wide characters, not bytes.
    EXPECT_EQ(pcUtf8ToWide(ru, 8, out, 8), 4);
    EXPECT_STREQ(out, L"Кино");
    // Eight characters would need nine places with the NUL. The title is then dropped whole rather
    // than cut, and out is emptied.
    EXPECT_EQ(pcUtf8ToWide("12345678", 8, out, 8), 0);  // needs 8 characters and the NUL
    EXPECT_STREQ(out, L"");
    EXPECT_EQ(pcUtf8ToWide("1234567", 7, out, 8), 7);
    EXPECT_EQ(pcUtf8ToWide("\xd0", 1, out, 8), 1);  // a cut sequence: one replacement character
}

// Takes over the text and frees it. NULL becomes "(null)", so a refused link can stand in the same
// table column as a made one.
std::string Take(char *s)
{
    std::string r = s ? s : "(null)";
    if (s) LocalFree(s);
    return r;
}

TEST(Urls, HttpOnly)
{
    struct Row {
        const char *in;
        int http;
        const char *made;
    } rows[] = {
        {"http://cdn.example/v.mp4", 1, "http://cdn.example/v.mp4"},
        {"HTTPS://cdn.example/v.mp4", 1, "HTTPS://cdn.example/v.mp4"},
        {"//player.example/embed/7", 0, "http://player.example/embed/7"},
        {"player.example/embed/7", 0, "http://player.example/embed/7"},
        {"javascript:alert(1)", 0, "(null)"},
        {"file:///C:/x", 0, "(null)"},
        {"ftp://files.example/x", 0, "(null)"},
        {"http://", 0, "(null)"},
        {"http:///x", 0, "(null)"},
        {"", 0, "(null)"},
        {"///", 0, "(null)"},
        {"http://cdn.example/v.mp4\r\nHost: x", 0, "(null)"},
        {"https://cdn.example/a\tb.mp4", 0, "(null)"},
        {"http://cdn.example/a\x7f", 0, "(null)"},
        {"//player.example/embed/7\r\nHost: x", 0, "(null)"},
        {"player.example/a\tb", 0, "(null)"},
        {"player.example/a\x7f", 0, "(null)"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(pcIsHttpUrl(r.in, -1), r.http) << r.in;
        EXPECT_EQ(Take(pcMakeHttpUrl(r.in, -1)), r.made) << r.in;
    }
    // The 13 characters end right before the quote, so a link can be taken straight out of an
    // attribute without copying it first.
    EXPECT_EQ(Take(pcMakeHttpUrl("//a.example/x\"tail", 13)), "http://a.example/x");
}

// Only the scheme and host of the root are used, so "/list?p=2" disappears from the result. A "//"
// link takes the root's https here, where pcMakeHttpUrl would give it http. A root that is not
// http or https is refused even if the link is fine.
TEST(Urls, JoinToSiteRoot)
{
    struct Row {
        const char *root, *href, *out;
    } rows[] = {
        {"https://comics.example", "/series/1", "https://comics.example/series/1"},
        {"https://comics.example/list?p=2", "/series/1", "https://comics.example/series/1"},
        {"https://comics.example/", "series/1", "https://comics.example/series/1"},
        {"http://comics.example", "https://img.example/1.jpg", "https://img.example/1.jpg"},
        {"https://comics.example", "//img.example/1.jpg", "https://img.example/1.jpg"},
        {"https://comics.example", "javascript:void(0)", "(null)"},
        {"https://comics.example", "mailto:x@y", "(null)"},
        {"https://comics.example", "", "(null)"},
        {"https://comics.example", "///x", "(null)"},
        {"ftp://comics.example", "/x", "(null)"},
        {"https://comics.example", "/series/1\r\nHost: x", "(null)"},
        {"https://comics.example", "series/\t1", "(null)"},
        {"https://comics.example", "//img.example/1\n.jpg", "(null)"},
    };
    for (const Row &r : rows) EXPECT_EQ(Take(pcJoinUrl(r.root, r.href, -1)), r.out) << r.root << " + " << r.href;
}

} // namespace
