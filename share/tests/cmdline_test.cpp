// The 8-bit command-line splitter (the library's and the main program's).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "../cmdline.h"

namespace {

std::vector<std::string> Split(const std::string &text)
{
    int n = -1;
    char **argv = SplitCommandLineA(text.c_str(), &n);
    EXPECT_NE(nullptr, argv);
    std::vector<std::string> args;
    if (!argv)
        return args;
    if (n > 0) {
        EXPECT_EQ((char *)(argv + n), argv[0]);  // the text sits behind the pointers
    }
    for (int i = 0; i < n; i++)
        args.push_back(argv[i]);
    EXPECT_GE(GlobalSize(argv), n * sizeof(char *) + 1);
    GlobalFree(argv);
    return args;
}

TEST(CommandLine, Split)
{
    struct {
        std::string text;
        std::vector<std::string> args;
    } cases[] = {
        {"a  b", {"a", "", "b"}},                // consecutive blanks: an empty argument
        {"\"x y\" z", {"x y", "z"}},
        {"", {}},
        {"a ", {"a", ""}},
        {"Qavo.exe -s:\"C:\\my dir\\\" -t:list.txt", {"Qavo.exe", "-s:C:\\my dir\\", "-t:list.txt"}},
        {"a\"\"b", {"ab"}},
        {"a \"b c", {"a", "b c"}},               // an open quote runs to the end
        {"\"\"", {""}},
        {"\"a\\\" b\"", {"a\\", "b"}},           // no escape: the quote after \ closes
    };
    for (auto &c : cases)
        EXPECT_EQ(c.args, Split(c.text)) << c.text;
}

// Texts longer than 16-bit counters hold: another process can hand over any length.
TEST(CommandLine, LongText)
{
    std::string big = std::string(40000, 'x') + " \"" + std::string(30000, 'y') + " z\"";
    std::vector<std::string> args = Split(big);
    ASSERT_EQ(2u, args.size());
    EXPECT_EQ(std::string(40000, 'x'), args[0]);
    EXPECT_EQ(std::string(30000, 'y') + " z", args[1]);

    std::string many;
    for (int i = 0; i < 35000; i++)
        many += "a ";
    args = Split(many);
    ASSERT_EQ(35001u, args.size());
    EXPECT_EQ("a", args[34999]);
    EXPECT_EQ("", args[35000]);
}

} // namespace
