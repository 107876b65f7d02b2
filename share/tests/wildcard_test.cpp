// Wildcard search and replace with captures, and the plain searches.
#include <gtest/gtest.h>

#include <QavoShare.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

namespace {

// The wildcard search, the replace built on it and the two plain searches are run over small texts
// and patterns. Returned pointers are compared as offsets into the searched text, and for the
// wildcard functions errno tells a plain miss (0) from a refused call. Ownership is exercised too:
// a capture list goes back through ReleaseUsUvars, and texts to be replaced live in malloc blocks,
// since an in-place replace may move them.
struct MatchCase {
    std::string text;
    std::string pattern;
    int at;      // -1: no match
    int length;
    int status;
};

// "?b" on "abc" skips the a, finds b at 1 and starts the match there, so the length is 1. A
// pattern without a literal starts at the text's beginning. The last two rows sit on either side
// of the limit of 255 segments.
const MatchCase kMatch[] = {
    {"xxabbbcyy", "a*c", 2, 5, 0},
    {"xxabbbcyy", "a*", 2, 7, 0},            // a trailing '*' runs to the end
    {"abc", "?b", 1, 1, 0},                  // the match starts at the first literal
    {"b", "?b", -1, 0, 0},
    {"abbc", "a?c", 0, 4, 0},                // '?' skips at least one character
    {"abc", "a?c", 0, 3, 0},
    {"aXbYb", "a*b", 0, 3, 0},               // the first b after the a
    {"abc", "b?", 1, 2, 0},
    {"ab", "?", 0, 1, 0},
    {"ab", "???", -1, 0, 0},
    {"abc", "zz", -1, 0, 0},
    {"abc", "a*z", -1, 0, 0},
    {"abc", "**x", -1, 0, 0},
    {"xxa*b", "a\\*b", 2, 3, 0},             // escaped token
    {"a%b", "a\\%b", 0, 3, 0},
    {"x\\yz", "\\\\*", 1, 3, 0},             // an escaped backslash, then the token
    {"a\\qb", "\\q", 1, 2, 0},               // an unknown escape stays as it is
    {"aA", "a\\x41", 0, 2, 0},
    {"xA1", "\\x411", 1, 2, 0},              // \x takes exactly two characters
    {"x\x0Fz", "\\xFz", 1, 1, 0},            // ... here F and z: the byte 0x0F
    {"\"'%*?\\\a\b\f\n\r\t\v!", "\\\"\\'\\%\\*\\?\\\\\\a\\b\\f\\n\\r\\t\\v", 0, 13, 0},
    {"xzzy", "x%a b%y", 0, 4, 0},            // without captures: like '*', name not tested
    {"abc", "a%b", -1, 0, EAGAIN},           // no closing '%'
    {"abc", "", -1, 0, 0},
    {"", "a", -1, 0, 0},
    {std::string(300, 'q'), std::string(255, '?'), 0, 255, 0},
    {std::string(300, 'q'), std::string(256, '?'), -1, 0, E2BIG},
};

TEST(Wildcard, Match)
{
    for (const MatchCase &c : kMatch) {
        SCOPED_TRACE(c.text + " / " + c.pattern);
        int len = -99;
        char *m = strstrU(c.text.c_str(), c.pattern.c_str(), &len, nullptr);
        // Checked straight after the call, as later library calls may change errno.
        EXPECT_EQ(c.status, errno);
        if (c.at < 0) {
            EXPECT_EQ(nullptr, m);
            bool empty = c.text.empty() || c.pattern.empty();
            EXPECT_EQ(empty ? 0 : -99, len);  // written only for a match (or empty input)
        } else {
            ASSERT_NE(nullptr, m);
            EXPECT_EQ(c.at, m - c.text.c_str());
            EXPECT_EQ(c.length, len);
        }
    }
    EXPECT_EQ(nullptr, strstrU(nullptr, "a", nullptr, nullptr));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(nullptr, strstrU("a", nullptr, nullptr, nullptr));
    EXPECT_EQ(EINVAL, errno);
}

struct CaptureCase {
    const char *text;
    const char *pattern;
    int at, length;
    const char *names[3];
    int start[3], len[3];
};

// In the first row <title> stands at 3, so t starts at 3 + 7 = 10 and is 5 long; the match ends at
// 23, which makes 20. A capture runs to the literal behind it; "rest" has none and stays empty.
const CaptureCase kCapture[] = {
    {"<b><title>Hello</title>", "<title>%t%</title>", 3, 20, {"t"}, {10}, {5}},
    {"key(42) x", "key(%n%)%rest%", 0, 7, {"n", "rest"}, {4, 7}, {2, 0}},
    {"ab:cd", "%L%:%R%", 2, 1, {"L", "R"}, {0, 3}, {2, 0}},
    {"abc", "%a%z", -1, 0, {"a"}, {0}, {0}},  // no match: the list is still handed over
    {"abc", "%%b", 1, 1, {""}, {0}, {1}},      // an empty name is allowed
};

TEST(Wildcard, Captures)
{
    for (const CaptureCase &c : kCapture) {
        SCOPED_TRACE(c.pattern);
        UsUvars *v = nullptr;
        int len = -1;
        char *m = strstrU(c.text, c.pattern, &len, &v);
        EXPECT_EQ(0, errno);
        if (c.at < 0) {
            EXPECT_EQ(nullptr, m);
        } else {
            ASSERT_NE(nullptr, m);
            EXPECT_EQ(c.at, m - c.text);
            EXPECT_EQ(c.length, len);
        }
        ASSERT_NE(nullptr, v);
        DWORD n = 0;
        // Unused entries are null; the empty name in the last row is not, so it counts.
        while (n < 3 && c.names[n])
            n++;
        ASSERT_EQ(n, v->nCount);
        // Pins the list's layout: 8 bytes of header and 12 for each capture.
        EXPECT_EQ(8 + 12 * n, v->cbSize);
        // After a miss a start may be set while its length is still 0, so contents are compared
        // only for a match.
        for (DWORD i = 0; i < n && c.at >= 0; i++) {
            EXPECT_STREQ(c.names[i], v->vars[i].name);
            EXPECT_EQ(c.start[i], v->vars[i].start - c.text);
            EXPECT_EQ(c.len[i], v->vars[i].length);
        }
        ReleaseUsUvars(v);
    }
}

TEST(Wildcard, BadCapturesOnlyWhenAsked)
{
    struct {
        const char *pattern;
        int status;
    } cases[] = {
        {"x%a b%y", EAGAIN},
        {"x%a-b%y", EAGAIN},
        {"x%ab", EAGAIN},
    };
    for (auto &c : cases) {
        // A junk value shows that the failing call itself sets the pointer to null.
        UsUvars *v = reinterpret_cast<UsUvars *>(1);
        EXPECT_EQ(nullptr, strstrU("xzzy", c.pattern, nullptr, &v));
        EXPECT_EQ(c.status, errno);
        EXPECT_EQ(nullptr, v);
    }
    // One capture more than the 255 allowed; the pattern is refused before the text is searched.
    std::string many;
    for (int i = 0; i < 256; i++)
        many += "%c" + std::to_string(i) + "%x";
    UsUvars *v = reinterpret_cast<UsUvars *>(1);
    EXPECT_EQ(nullptr, strstrU("xxx", many.c_str(), nullptr, &v));
    EXPECT_EQ(E2BIG, errno);
    EXPECT_EQ(nullptr, v);
    ReleaseUsUvars(nullptr);
}

// The in-place replace measures, resizes and frees the text, so it must come from malloc. The
// tildes behind the terminator show whether the whole block was carried along: "a-b" in a block of
// 40 leaves 36 of them.
char *HeapText(const char *s, size_t block = 0)
{
    size_t n = strlen(s) + 1;
    char *p = (char *)malloc(block > n ? block : n);
    memset(p, '~', block > n ? block : n);
    memcpy(p, s, n);
    return p;
}

TEST(Wildcard, ReplaceIntoNewText)
{
    char *text = HeapText("key(42)");
    char *out = nullptr;
    int a = 0, b = 0;
    // With an output pointer the source stays as it is, and the new text holds the replacement
    // alone, without the text around the match.
    char *m = strrepU(&text, "key(%n%)", "[%n%]", &a, &out, &b);
    EXPECT_EQ(0, errno);
    EXPECT_EQ(text, m);
    ASSERT_NE(nullptr, out);
    EXPECT_STREQ("[42]", out);
    EXPECT_EQ(7, a);  // the match
    EXPECT_EQ(4, b);  // the replacement
    EXPECT_STREQ("key(42)", text);
    free(out);
    free(text);
}

struct ReplaceCase {
    const char *text;
    const char *pattern;
    const char *tmpl;
    const char *expect;
    int at;  // of the replacement
    int repLen, matchLen;
};

// In the last row x is "a" and y is empty, so the template gives "+a", which takes the place of
// the one-character match "-".
const ReplaceCase kReplace[] = {
    {"say key(42) now", "key(%n%)", "<<<%n%>>>", "say <<<42>>> now", 4, 8, 7},  // grows
    {"say key(42) now", "key(%n%)", "<%n%>", "say <42> now", 4, 4, 7},          // shrinks
    {"say key(42) now", "key(%n%)", "val(%n%)", "say val(42) now", 4, 7, 7},
    {"say key(42) now", "key(%n%)", "[%zz%]", "say [] now", 4, 2, 7},          // unknown name
    {"say key(42) now", "key(%n%)", "\\%n\\%", "say 42 now", 4, 2, 7},         // \% opens a name
    {"say key(42) now", "key(%n%)", "%n%\\n", "say 42\n now", 4, 3, 7},
    // The match starts at the first literal ("-"); y is empty; a name may run to the end.
    {"a-b", "%x%-%y%", "%y%+%x", "a+ab", 1, 2, 1},
};

TEST(Wildcard, ReplaceInPlace)
{
    for (const ReplaceCase &c : kReplace) {
        SCOPED_TRACE(c.tmpl);
        const size_t block = 40;  // the tail runs to the block's end
        char *text = HeapText(c.text, block);
        int a = -1, b = -1;
        // Without an output pointer the two lengths change places. The text may be in another
        // block afterwards, so offsets are taken from its new address.
        char *m = strrepU(&text, c.pattern, c.tmpl, &a, nullptr, &b);
        EXPECT_EQ(0, errno);
        ASSERT_NE(nullptr, m);
        EXPECT_STREQ(c.expect, text);
        EXPECT_EQ(c.at, m - text);
        EXPECT_EQ(c.repLen, a);
        EXPECT_EQ(c.matchLen, b);
        // The growing row gives 40 + 8 - 7 = 41, the shrinking one 40 + 4 - 7 = 37.
        EXPECT_EQ(block + c.repLen - c.matchLen, _msize(text));
        EXPECT_EQ('~', text[_msize(text) - 1]);
        free(text);
    }
}

TEST(Wildcard, ReplaceRefusals)
{
    char *text = HeapText("key(42)");
    char *out = reinterpret_cast<char *>(1);
    // A miss is not an error: the result is null, but errno is 0.
    EXPECT_EQ(nullptr, strrepU(&text, "zz", "x", nullptr, &out, nullptr));
    EXPECT_EQ(0, errno);
    // The template is checked before the search, so a bad name is refused whether or not the
    // pattern matches.
    EXPECT_EQ(nullptr, strrepU(&text, "key(%n%)", "%a b%", nullptr, nullptr, nullptr));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(nullptr, strrepU(&text, "key(%n", "x", nullptr, nullptr, nullptr));
    EXPECT_EQ(EAGAIN, errno);
    EXPECT_EQ(nullptr, strrepU(nullptr, "a", "x", nullptr, nullptr, nullptr));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(nullptr, strrepU(&text, "a", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(reinterpret_cast<char *>(1), out);
    EXPECT_STREQ("key(42)", text);
    free(text);
}

struct MemCase {
    std::string buf;
    size_t len;  // of the buffer to search
    std::string find;
    int at;
};

// In "aaab" the try at 0 fails on its third character and the next starts at 1, inside the failed
// one. "cd" needs the indexes 2 and 3, so a length of 3 rejects it.
const MemCase kMem[] = {
    {"aab", 3, "ab", 1},
    {"aaab", 4, "aab", 1},
    {"abc", 3, "", 0},
    {"abc", 3, "abcd", -1},
    {"abcd", 3, "cd", -1},  // the whole occurrence must lie inside the length
    {"abcd", 4, "cd", 2},
    {std::string("a\0b", 3), 3, std::string("\0b", 2), 1},
};

TEST(Wildcard, Memstr)
{
    for (const MemCase &c : kMem) {
        char *r = (char *)memstr(c.buf.data(), c.len, c.find.data(), c.find.size());
        if (c.at < 0) {
            EXPECT_EQ(nullptr, r) << c.buf;
        } else {
            EXPECT_EQ(c.at, r - c.buf.data()) << c.buf;
        }
    }
    EXPECT_EQ(nullptr, memstr(nullptr, 3, "a", 1));
    EXPECT_EQ(nullptr, memstr("abc", 3, nullptr, 1));
}

TEST(Wildcard, Strnstr)
{
    // The search ends at n or at the terminator, whichever comes first, so n may exceed the text.
    // An empty find text matches at the start, but with n = 0 a real one cannot.
    struct {
        const char *text, *find;
        size_t n;
        int at;
    } cases[] = {
        {"abcdef", "cde", 4, -1},  // starts inside the first n, ends behind them
        {"abcdef", "cde", 5, 2},
        {"ab", "b", 100, 1},
        {"abc", "", 2, 0},
        {"abc", "a", 0, -1},
    };
    for (auto &c : cases) {
        char *r = strnstr(c.text, c.find, c.n);
        if (c.at < 0) {
            EXPECT_EQ(nullptr, r) << c.find << " " << c.n;
        } else {
            EXPECT_EQ(c.at, r - c.text) << c.find << " " << c.n;
        }
    }
}

} // namespace
