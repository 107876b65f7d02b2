// INI buffers for the store's tests, in either character width. The test texts are ASCII.
#ifndef QAVO_SHARE_TEST_INI_CASE_H
#define QAVO_SHARE_TEST_INI_CASE_H

#include <QavoShare.h>

#include <cstdlib>
#include <cstring>
#include <string>

template <class C> std::basic_string<C> Widen(const std::string &s)
{
    std::basic_string<C> w;
    for (char c : s)
        w += C((unsigned char)c);
    return w;
}

// A heap INI buffer as the read calls make it: the text and a terminating zero.
template <class C> struct IniBuf {
    C *p = nullptr;
    DWORD len = 0;

    explicit IniBuf(const std::string &text, bool terminated = true)
    {
        len = (DWORD)text.size() + (terminated ? 1 : 0);
        p = (C *)malloc((len ? len : 1) * sizeof(C));
        for (size_t i = 0; i < text.size(); i++)
            p[i] = C((unsigned char)text[i]);
        if (terminated)
            p[len - 1] = 0;
    }
    ~IniBuf() { free(p); }
    IniBuf(const IniBuf &) = delete;
    IniBuf &operator=(const IniBuf &) = delete;

    // The text up to its first zero character, and every character of the buffer.
    std::string Text() const
    {
        std::string s;
        for (DWORD i = 0; i < len && p[i]; i++)
            s += (char)p[i];
        return s;
    }
    std::string All() const
    {
        std::string s;
        for (DWORD i = 0; i < len; i++)
            s += (char)p[i];
        return s;
    }
};

// The two families behind one name.
template <class C> struct Ini;
template <> struct Ini<char> {
    static constexpr auto SetSection = IniSetSectionA;
    static constexpr auto GetStr = IniGetStrA;
    static constexpr auto GetNum = IniGetNumA;
    static constexpr auto SetStr = IniSetStrA;
    static constexpr auto SetNum = IniSetNumA;
    static constexpr auto CreateSection = IniCreateSectionA;
};
template <> struct Ini<WCHAR> {
    static constexpr auto SetSection = IniSetSectionW;
    static constexpr auto GetStr = IniGetStrW;
    static constexpr auto GetNum = IniGetNumW;
    static constexpr auto SetStr = IniSetStrW;
    static constexpr auto SetNum = IniSetNumW;
    static constexpr auto CreateSection = IniCreateSectionW;
};

#endif
