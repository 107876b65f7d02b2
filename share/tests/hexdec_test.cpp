// Hexadecimal parsers and the percent and backslash decoders.
#include <gtest/gtest.h>

#include <QavoShare.h>

#include <string>

namespace {

TEST(Hex, Parsers)
{
    struct {
        const char *text;
        unsigned int value;
    } cases[] = {
        {"1A2b", 0x1A2B},
        {"123456789", 0x12345678},  // the first eight digits
        {"12G4", 0x12},
        {"0x1F", 0},                // no prefix
        {"", 0},
        {" 1", 0},                  // no blanks skipped
        {"-1", 0},                  // no sign
        {"FFFFFFFF", 0xFFFFFFFF},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.value, atoH(c.text)) << c.text;
        std::wstring w(c.text, c.text + strlen(c.text));
        EXPECT_EQ(c.value, wtoH(w.c_str())) << c.text;
    }
    EXPECT_EQ(0x123456789ULL, atoH64("123456789"));
    EXPECT_EQ(0x12ULL, atoH64("12G4"));
    EXPECT_EQ(0x123456789ABCDEF0ULL, atoH64("123456789ABCDEF01"));  // 16 of 17 digits
    EXPECT_EQ(0x123456789ABCDEF0ULL, wtoH64(L"123456789ABCDEF01"));
    EXPECT_EQ(0xFFFFFFFFFFFFFFFFULL, wtoH64(L"ffffffffffffffff"));
    EXPECT_EQ(0u, wtoH(L"\xFF11"));  // only the ASCII digits
}

struct DecodeCase {
    std::string src;
    int cap;             // -1: in place
    std::string out;     // the output, a counted terminator included
};

void Check(char *(*dec)(char *, int, char *, int *), const DecodeCase &c)
{
    std::string src = c.src;
    char dest[64];
    memset(dest, '#', sizeof dest);
    int len = c.cap;
    char *r = c.cap < 0 ? dec(&src[0], (int)src.size(), nullptr, &len)
                        : dec(&src[0], (int)src.size(), dest, &len);
    ASSERT_EQ(c.cap < 0 ? &src[0] : dest, r);
    ASSERT_EQ((int)c.out.size(), len);
    EXPECT_EQ(c.out, std::string(r, len));
    if (c.cap >= 0) {
        EXPECT_EQ('#', dest[len]);  // never beyond the output
    }
}

const DecodeCase kPercent[] = {
    {"a%20b", -1, std::string("a b\0", 4)},
    {"x%4", -1, std::string("x\0", 2)},    // a pair cut by the end yields nothing
    {"x%", -1, std::string("x\0", 2)},     // a trailing '%' is dropped
    {"%41%42", -1, std::string("AB\0", 3)},
    {"%D0%9F", -1, std::string("\xD0\x9F\0", 3)},
    {"%:0", -1, std::string("\xA0\0", 2)},  // ':' is digit 10
    {"%g0", -1, std::string("\xF0\0", 2)},  // an invalid first digit sets the upper bits
    {"%0g", -1, std::string("\xFF\0", 2)},  // an invalid second digit gives 0xFF
    // A byte with leading one bits behind '%' takes that many pairs in a row.
    {"%\xC1" "141", -1, std::string("\xF1" "A\0", 3)},
    {"%\xC1" "14", -1, std::string("\xF1\0", 2)},
    {"abc", 3, "abc"},                      // full: no terminator
    {"abc", 4, std::string("abc\0", 4)},
    {"abc", 2, "ab"},
    {"%41%42", 1, "A"},
    {"", 5, std::string("\0", 1)},
};

TEST(Decode, Percent)
{
    for (const DecodeCase &c : kPercent) {
        SCOPED_TRACE(c.src + " cap " + std::to_string(c.cap));
        Check(DecPercentXXXX, c);
    }
}

const DecodeCase kBackslash[] = {
    {"a\\/b", -1, std::string("a/b\0", 4)},
    {"a\\/b\\n", -1, std::string("a/b\n\0", 5)},
    {"\\\\\\r\\t\\v", -1, std::string("\\\r\t\v\0", 5)},
    {"\\u0041", -1, std::string("A\0", 2)},        // a zero byte is skipped
    {"\\u043F", -1, std::string("\x04\x3F\0", 3)},
    {"\\\"x", -1, std::string("x\0", 2)},          // other escapes give nothing
    {"\\b\\f\\'", -1, std::string("\0", 1)},
    {"ab\\", -1, std::string("ab\0", 3)},          // a trailing backslash is dropped
    {"\\u41", -1, std::string("A\0", 2)},
    {"\\u4", -1, std::string("\0", 1)},
    {"\\u4142", 1, "A"},                           // capacity tested after each byte
    {"\\u4142", 2, "AB"},
};

TEST(Decode, Backslash)
{
    for (const DecodeCase &c : kBackslash) {
        SCOPED_TRACE(c.src + " cap " + std::to_string(c.cap));
        Check(DecBSxx, c);
    }
}

TEST(Decode, Arguments)
{
    char buf[4] = "a%b";
    char dest[4];
    for (auto dec : {DecPercentXXXX, DecBSxx}) {
        EXPECT_EQ(nullptr, dec(nullptr, 3, dest, nullptr));
        EXPECT_EQ(nullptr, dec(buf, 3, dest, nullptr));  // a destination needs its capacity
        EXPECT_EQ(buf, dec(buf, 0, nullptr, nullptr));   // in place the length is optional
    }
}

} // namespace
