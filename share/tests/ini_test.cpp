// The INI text store in memory, both families (8-bit and UTF-16) on the same tables.
#include <gtest/gtest.h>

#include "ini_case.h"

namespace {

std::string Show(const std::string &s)
{
    std::string o;
    for (char c : s) {
        if (c == '\r')
            o += "\\r";
        else if (c == '\n')
            o += "\\n";
        else if (!c)
            o += "\\0";
        else
            o += c;
    }
    return o;
}

template <class C> class IniStore : public ::testing::Test {};
using Widths = ::testing::Types<char, WCHAR>;
TYPED_TEST_SUITE(IniStore, Widths);

const char kTwo[] = "[A]\r\nk=1\r\n[B]\nk=2";

struct SelectCase {
    std::string text;
    const char *name;
    int rc;
    DWORD begin, end;
};

const SelectCase kSelect[] = {
    {kTwo, "A", 0, 5, 8},                       // the body without its CR LF
    {kTwo, "B", 0, 14, 17},
    {"A]\r\nk=1", "A", 0, 4, 7},                // no '[' at the very start
    {"[A]", "A", 0, 3, 3},                      // header ends the text: open range there
    {"[A]\r\n", "A", 0, 5, 5},                  // ... followed by one line break only
    {"[A]\n", "A", 0, 4, 4},
    {"[A]\nk", "A", 0, 4, 5},
    {"[X]\n[A]\nk=1", "C", 2, 0, 0},
    {"[a]\nk=1", "A", 2, 0, 0},                 // case-sensitive
    {"[A] ;c\r\nk=1", "A", 0, 8, 11},           // the rest of the header line is skipped
    {"[E]\n[B]\nk=2", "E", 0, 4, 3},            // an empty section ends at the next header
    {"[A]\n\nk=1\n[B]\nx", "A", 0, 5, 8},       // LF LF is one break
    {"[]\nk=1", "", 0, 3, 6},
    {"x\n[]\nk=1", "", 2, 0, 0},                // a name's first character is never its end
    {std::string("k=1\0[S]\nx=1", 11), "S", 2, 0, 0},  // nothing behind the terminator
};

TYPED_TEST(IniStore, SelectSection)
{
    using C = TypeParam;
    for (const SelectCase &c : kSelect) {
        SCOPED_TRACE(Show(c.text) + " / " + c.name);
        IniBuf<C> b(c.text);
        std::string before = b.All();
        IniSectionRange r = {77, 99};
        auto name = Widen<C>(c.name);
        EXPECT_EQ(c.rc, Ini<C>::SetSection(b.p, b.len, name.c_str(), &r));
        if (c.rc == 0) {
            EXPECT_EQ(c.begin, r.begin);
            EXPECT_EQ(c.end, r.end);
        } else if (c.rc == 2) {
            EXPECT_EQ(0u, r.begin);  // begin is reset, end left as it was
            EXPECT_EQ(99u, r.end);
        }
        EXPECT_EQ(before, b.All());
    }
    IniBuf<C> b(kTwo);
    auto name = Widen<C>("A");
    EXPECT_EQ(22, Ini<C>::SetSection(b.p, b.len, name.c_str(), nullptr));
}

struct GetCase {
    std::string text;
    const char *section;  // nullptr: no range
    const char *key;
    DWORD cap;
    int rc;
    const char *value;
};

const GetCase kGet[] = {
    {kTwo, "A", "k", 260, 0, "1"},
    {kTwo, "B", "k", 260, 0, "2"},
    {kTwo, nullptr, "k", 260, 0, "1"},
    {"[A]\nKey = v", "A", "Key", 260, 0, "= v"},   // found at the blank
    {"[A]\n;Key=v", "A", "Key", 260, 2, ""},
    {"[A]\nmy key=v", "A", "my key", 260, 0, "v"},
    {"[A]\nmy key=v", "A", "my", 260, 0, "key=v"},
    {"[A]\nkk=1\nk=2", "A", "k", 260, 0, "2"},
    {"[A]\nx=1\n[B]\nk=2", "A", "k", 260, 2, ""},
    {"[A]\nb=\nc=3", "A", "b", 260, 0, ""},
    {"[A]\r\nk=v w\r\n", "A", "k", 260, 0, "v w"},
    {"[A]\rk=v\r[B]\rk=w", "B", "k", 260, 0, "w"},  // CR alone
    {"[E]\n[B]\nk=2", "E", "k", 260, 2, ""},      // the next section's keys are its own
    {"[E]\r\n\r\n[B]\r\nk=2", "E", "k", 260, 2, ""},
    {"[E]\n\n[B]\nk=2", "E", "k", 260, 2, ""},
    {"[A]\nk=abcd", "A", "k", 5, 0, "abcd"},
    {"[A]\nk=abcd", "A", "k", 4, 2, ""},  // does not fit: not found, never cut
    {"[A]\nk=abcd", "A", "k", 0, 2, ""},
    {std::string("a=1\0j=2", 7), nullptr, "j", 260, 2, ""},
};

TYPED_TEST(IniStore, GetString)
{
    using C = TypeParam;
    for (const GetCase &c : kGet) {
        SCOPED_TRACE(Show(c.text) + " / " + c.key);
        IniBuf<C> b(c.text);
        std::string before = b.All();
        IniSectionRange r, *pr = nullptr;
        if (c.section) {
            auto s = Widen<C>(c.section);
            ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, s.c_str(), &r));
            pr = &r;
        }
        auto key = Widen<C>(c.key);
        C out[260];
        for (C &x : out)
            x = C('#');
        EXPECT_EQ(c.rc, Ini<C>::GetStr(b.p, b.len, key.c_str(), out, c.cap, pr));
        if (c.rc == 0) {
            EXPECT_EQ(Widen<C>(c.value), std::basic_string<C>(out));
        } else if (c.cap) {
            EXPECT_EQ(C('#'), out[0]);
        }
        EXPECT_EQ(before, b.All());
    }
}

struct NumCase {
    std::string text;
    const char *key;
    int rc;
    long long value;
};

const NumCase kNum[] = {
    {"MaxLoads=3 ;one to seven", "MaxLoads", 0, 3},
    {"n=x1F", "n", 0, 31},
    {"n=X1f", "n", 0, 31},
    {"n=0x1F", "n", 0, 0},
    {"n=-7", "n", 0, -7},
    {"n=", "n", 0, 0},
    {"n=abc", "n", 0, 0},
    {"n=  42", "n", 0, 42},
    {"n=12#c", "n", 0, 12},
    {"n=9223372036854775807", "n", 0, 9223372036854775807LL},
    {"n=xFFFFFFFFFFFFFFFF", "n", 0, -1},
    {"n=x123456789ABCDEF01", "n", 0, 0x123456789ABCDEF0LL},  // 16 digits at most
    {"n=7\r\nm=8", "m", 0, 8},
    {"n=7", "m", 2, 0},
};

TYPED_TEST(IniStore, GetNumber)
{
    using C = TypeParam;
    for (const NumCase &c : kNum) {
        SCOPED_TRACE(Show(c.text));
        IniBuf<C> b(c.text);
        std::string before = b.All();
        auto key = Widen<C>(c.key);
        long long v = 12345;
        EXPECT_EQ(c.rc, Ini<C>::GetNum(b.p, b.len, key.c_str(), &v, nullptr));
        EXPECT_EQ(c.rc ? 12345 : c.value, v);
        EXPECT_EQ(before, b.All());  // the temporary terminator is gone again
    }
    IniBuf<C> open("n=25", false);  // a value that runs to the buffer's end
    auto key = Widen<C>("n");
    long long v = 0;
    EXPECT_EQ(0, Ini<C>::GetNum(open.p, open.len, key.c_str(), &v, nullptr));
    EXPECT_EQ(25, v);
}

struct SetCase {
    std::string text;
    const char *section;  // nullptr: no range
    std::string key;
    std::string value;
    bool number;          // value is the decimal of an IniSetNum call
    int rc;
    std::string expect;   // text after the call (the same text when refused)
    int grow;             // change of the buffer length
};

const SetCase kSet[] = {
    {"[A]\nk=123\n[B]\nx=1", "A", "k", "9", false, 0, "[A]\nk=9\n[B]\nx=1", 0},
    {"[A]\nk=123\n[B]\nx=1", "A", "k", "12345", false, 0, "[A]\nk=12345\n[B]\nx=1", 2},
    {"[G]\nMaxLoads=3 ;c\n", "G", "MaxLoads", "5", true, 0, "[G]\nMaxLoads=5;c\n", 0},
    {"[A]\r\na=1\r\n[B]\r\nb=2", "A", "k", "v", false, 0, "[A]\r\na=1\nk=v\r\n[B]\r\nb=2", 4},
    {"[A]\na=1\n[B]\nb=2", "B", "k", "v", false, 0, "[A]\na=1\n[B]\nb=2\nk=v", 4},
    {"[A]\nk=\n", "A", "k", "v", false, 0, "[A]\nk=v\n", 1},
    {"a=1", nullptr, "k", "v", false, 0, "a=1\nk=v", 4},
    {"", nullptr, "k", "v", false, 0, "\nk=v", 4},
    {"[A]\nk=v\n", "A", "k", "a b=c", false, 0, "[A]\nk=a b=c\n", 4},  // written unchanged
    {"n=1", nullptr, "n", "-9223372036854775808", true, 0, "n=-9223372036854775808", 19},
    {"n=1", nullptr, "n", "1234567", true, 0, "n=1234567", 6},
    // Line breaks and zeros are refused: a value cannot add lines or sections.
    {"[A]\nk=1", "A", "a\nb", "v", false, 22, "[A]\nk=1", 0},
    {"[A]\nk=1", "A", "a\rb", "v", false, 22, "[A]\nk=1", 0},
    {"[A]\nk=1", "A", "k", "x\ry", false, 22, "[A]\nk=1", 0},
    {"[A]\nk=1", "A", "k", "v\n[X]", false, 22, "[A]\nk=1", 0},
    {"[A]\nk=1", "A", "k", std::string("a\0b", 3), false, 22, "[A]\nk=1", 0},
};

TYPED_TEST(IniStore, SetValue)
{
    using C = TypeParam;
    for (const SetCase &c : kSet) {
        SCOPED_TRACE(Show(c.text) + " / " + Show(c.key) + "=" + Show(c.value));
        IniBuf<C> b(c.text);
        std::string before = b.All();
        DWORD len0 = b.len;
        IniSectionRange r, *pr = nullptr;
        auto sec = Widen<C>(c.section ? c.section : "");
        if (c.section) {
            ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, sec.c_str(), &r));
            pr = &r;
        }
        auto key = Widen<C>(c.key);
        auto val = Widen<C>(c.value);
        int rc = c.number ? Ini<C>::SetNum(&b.p, &b.len, key.c_str(), _atoi64(c.value.c_str()), pr)
                          : Ini<C>::SetStr(&b.p, &b.len, key.c_str(), val.data(), (DWORD)val.size(), pr);
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(Show(c.expect), Show(b.Text()));
        EXPECT_EQ(len0 + c.grow, b.len);
        if (rc) {
            EXPECT_EQ(before, b.All());
        }
        if (pr) {
            // The range moved with the text: it is the range a new selection gives.
            IniSectionRange fresh;
            ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, sec.c_str(), &fresh));
            EXPECT_EQ(fresh.begin, r.begin);
            EXPECT_EQ(fresh.end, r.end);
        }
    }
}

TYPED_TEST(IniStore, CreateSection)
{
    using C = TypeParam;
    auto N = Widen<C>("N"), A = Widen<C>("A"), a = Widen<C>("a"), bk = Widen<C>("b");
    auto one = Widen<C>("1"), two = Widen<C>("2"), five = Widen<C>("5");
    {
        IniBuf<C> b("[A]\na=1");
        IniSectionRange r;
        ASSERT_EQ(0, Ini<C>::CreateSection(&b.p, &b.len, N.c_str(), &r));
        EXPECT_EQ("[A]\na=1\n[N]", b.Text());
        EXPECT_EQ(11u, r.begin);  // open range at the new terminator
        EXPECT_EQ(11u, r.end);
        EXPECT_EQ(C(0), b.p[11]);
        ASSERT_EQ(0, Ini<C>::SetStr(&b.p, &b.len, a.c_str(), one.data(), 1, &r));
        ASSERT_EQ(0, Ini<C>::SetStr(&b.p, &b.len, bk.c_str(), two.data(), 1, &r));
        EXPECT_EQ("[A]\na=1\n[N]\na=1\nb=2", b.Text());
        EXPECT_EQ(11u, r.begin);  // stays open
        EXPECT_EQ(11u, r.end);
        ASSERT_EQ(0, Ini<C>::SetStr(&b.p, &b.len, a.c_str(), five.data(), 1, &r));
        EXPECT_EQ("[A]\na=1\n[N]\na=5\nb=2", b.Text());
        ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, N.c_str(), &r));
        C out[8];
        ASSERT_EQ(0, Ini<C>::GetStr(b.p, b.len, bk.c_str(), out, 8, &r));
        EXPECT_EQ(two, std::basic_string<C>(out));
    }
    {
        IniBuf<C> b("[A]\na=1");
        IniSectionRange r;
        EXPECT_EQ(17, Ini<C>::CreateSection(&b.p, &b.len, A.c_str(), &r));
        EXPECT_EQ(4u, r.begin);
        EXPECT_EQ(7u, r.end);
        EXPECT_EQ("[A]\na=1", b.Text());
    }
    {
        IniBuf<C> b("");
        IniSectionRange r;
        ASSERT_EQ(0, Ini<C>::CreateSection(&b.p, &b.len, N.c_str(), &r));
        EXPECT_EQ("[N]", b.Text());  // no LF in front of an empty text
        EXPECT_EQ(3u, r.begin);
        EXPECT_EQ(3u, r.end);
    }
    {
        IniBuf<C> b("a=1", false);  // no terminator: none is added
        IniSectionRange r;
        ASSERT_EQ(0, Ini<C>::CreateSection(&b.p, &b.len, N.c_str(), &r));
        EXPECT_EQ(7u, b.len);
        EXPECT_EQ("a=1\n[N]", b.All());
    }
    {
        IniBuf<C> b("[A]");
        IniSectionRange r;
        EXPECT_EQ(17, Ini<C>::CreateSection(&b.p, &b.len, A.c_str(), &r));
        EXPECT_EQ(3u, r.begin);  // a header that ends the text is a section, open behind it
        EXPECT_EQ(3u, r.end);
        EXPECT_EQ(22, Ini<C>::CreateSection(&b.p, &b.len, N.c_str(), nullptr));
        EXPECT_EQ("[A]", b.Text());
    }
}

// An empty section ends where the next header begins, blank lines or not, and one that ends
// the text is a section too: a key set in it lands under its own header, and neither reads
// the keys of the section behind it.
struct EmptyCase {
    const char *text;
    DWORD begin, end;     // the range of E
    const char *expect;   // the text after setting j=v with that range
};

const EmptyCase kEmpty[] = {
    {"[E]\n[B]\nk=2", 4, 3, "[E]\nj=v\n[B]\nk=2"},
    {"[E]\r\n[B]\r\nk=2", 4, 3, "[E]\nj=v\r\n[B]\r\nk=2"},
    {"[E]\n\n[B]\nk=2", 4, 3, "[E]\nj=v\n\n[B]\nk=2"},
    {"[E]\r\n\r\n[B]\r\nk=2", 6, 5, "[E]\r\n\nj=v\r\n[B]\r\nk=2"},
    {"[E]\n\r\n[B]\nk=2", 5, 4, "[E]\n\nj=v\r\n[B]\nk=2"},
    {"[E]\r\n\r\n\r\n[B]\r\nk=2", 5, 7, "[E]\r\n\r\n\nj=v\r\n[B]\r\nk=2"},
    {"[E]", 3, 3, "[E]\nj=v"},
    {"[E]\r\n", 5, 5, "[E]\r\n\nj=v"},
    {"x=1\r\n[E]\n", 9, 9, "x=1\r\n[E]\n\nj=v"},
    {"[E] ;c", 6, 6, "[E] ;c\nj=v"},
    {"[E]\r\n\r\n", 5, 7, "[E]\r\n\r\n\nj=v"},
};

TYPED_TEST(IniStore, EmptySectionsEndAtTheNextHeader)
{
    using C = TypeParam;
    auto E = Widen<C>("E"), B = Widen<C>("B"), j = Widen<C>("j"), k = Widen<C>("k"), v = Widen<C>("v");
    for (const EmptyCase &c : kEmpty) {
        SCOPED_TRACE(Show(c.text));
        IniBuf<C> b(c.text);
        bool hasB = strstr(c.text, "[B]") != nullptr;
        IniSectionRange r;
        ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, E.c_str(), &r));
        EXPECT_EQ(c.begin, r.begin);
        EXPECT_EQ(c.end, r.end);
        C out[8];
        long long n = 0;
        EXPECT_EQ(2, Ini<C>::GetStr(b.p, b.len, k.c_str(), out, 8, &r));
        EXPECT_EQ(2, Ini<C>::GetNum(b.p, b.len, k.c_str(), &n, &r));
        IniSectionRange again;
        EXPECT_EQ(17, Ini<C>::CreateSection(&b.p, &b.len, E.c_str(), &again));
        ASSERT_EQ(0, Ini<C>::SetStr(&b.p, &b.len, j.c_str(), v.data(), 1, &r));
        EXPECT_EQ(Show(c.expect), Show(b.Text()));

        ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, E.c_str(), &again));
        ASSERT_EQ(0, Ini<C>::GetStr(b.p, b.len, j.c_str(), out, 8, &again));
        EXPECT_EQ(v, std::basic_string<C>(out));
        EXPECT_EQ(2, Ini<C>::GetStr(b.p, b.len, k.c_str(), out, 8, &again));
        if (hasB) {
            ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, B.c_str(), &again));
            EXPECT_EQ(2, Ini<C>::GetStr(b.p, b.len, j.c_str(), out, 8, &again));
            ASSERT_EQ(0, Ini<C>::GetNum(b.p, b.len, k.c_str(), &n, &again));
            EXPECT_EQ(2, n);
        }
    }
}

// A shorter value leaves old characters behind the terminator. A key added next to a created
// section, to the last section or without a range must still land in front of the terminator,
// where the writers (which stop at the first zero) keep it.
struct StaleCase {
    const char *text;
    const char *section;  // nullptr: no range
    const char *shortKey; // set to "1" first
    const char *create;   // nullptr: none
    const char *expect;
};

const StaleCase kStale[] = {
    {"[A]\nk=123456789\n[B]\nx=1", "A", "k", "N", "[A]\nk=1\n[B]\nx=1\n[N]\nj=2"},
    {"[A]\nk=1\n[B]\nx=123456789", "B", "x", nullptr, "[A]\nk=1\n[B]\nx=1\nj=2"},
    {"k=123456789", nullptr, "k", nullptr, "k=1\nj=2"},
};

TYPED_TEST(IniStore, KeyAfterShorterValueStaysInText)
{
    using C = TypeParam;
    auto one = Widen<C>("1"), two = Widen<C>("2"), j = Widen<C>("j");
    for (const StaleCase &c : kStale) {
        SCOPED_TRACE(Show(c.text));
        IniBuf<C> b(c.text);
        IniSectionRange r, *pr = nullptr;
        auto sec = Widen<C>(c.section ? c.section : "");
        if (c.section) {
            ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, sec.c_str(), &r));
            pr = &r;
        }
        auto sk = Widen<C>(c.shortKey);
        ASSERT_EQ(0, Ini<C>::SetStr(&b.p, &b.len, sk.c_str(), one.data(), 1, pr));
        if (c.create) {
            auto cr = Widen<C>(c.create);
            ASSERT_EQ(0, Ini<C>::CreateSection(&b.p, &b.len, cr.c_str(), &r));
            pr = &r;
        }
        ASSERT_EQ(0, Ini<C>::SetStr(&b.p, &b.len, j.c_str(), two.data(), 1, pr));
        EXPECT_EQ(Show(c.expect), Show(b.Text()));

        // Found again through a fresh selection.
        IniSectionRange again, *pa = nullptr;
        if (c.create || c.section) {
            auto s = Widen<C>(c.create ? c.create : c.section);
            ASSERT_EQ(0, Ini<C>::SetSection(b.p, b.len, s.c_str(), &again));
            pa = &again;
        }
        C out[8];
        ASSERT_EQ(0, Ini<C>::GetStr(b.p, b.len, j.c_str(), out, 8, pa));
        EXPECT_EQ(two, std::basic_string<C>(out));
    }
}

} // namespace
