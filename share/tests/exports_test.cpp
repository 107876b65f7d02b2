// QavoShare.dll exports exactly its 36 names, undecorated, and imports only system DLLs and
// msvcrt. Read from the PE headers of the loaded module.
#include <gtest/gtest.h>

#include <QavoShare.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

// Both tests get the image base from here: a module handle is the address at which the DLL is
// mapped. The call adds no reference, so nothing is released, and it gives null when the DLL is
// not loaded, which the tests rule out before reading headers.
const BYTE *LoadedShare()
{
    atoH("1");  // bound at load time
    return (const BYTE *)GetModuleHandleA("QavoShare.dll");
}

// Offsets in the headers count from the image base, so adding them to base works on a mapped
// module but not on raw file bytes. The 32-bit header type fixes where DataDirectory lies, so this
// fits 32-bit images only.
const IMAGE_DATA_DIRECTORY &Directory(const BYTE *base, int which)
{
    auto dos = (const IMAGE_DOS_HEADER *)base;
    auto nt = (const IMAGE_NT_HEADERS32 *)(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[which];
}

TEST(Exports, ExactlyTheLibraryNames)
{
    const std::set<std::string> expected = {
        "IniInit", "IniUninit", "IniWInit", "IniUnWinit",
        "IniSetSectionA", "IniGetStrA", "IniGetNumA", "IniSetStrA", "IniSetNumA", "IniCreateSectionA",
        "IniSetSectionW", "IniGetStrW", "IniGetNumW", "IniSetStrW", "IniSetNumW", "IniCreateSectionW",
        "strstrU", "strnstr", "strrepU", "memstr", "ReleaseUsUvars",
        "GetFileDirNameW", "GetFileDirNameA", "GetExeDirPathW", "GetExeDirPathA",
        "GetNameInUrl", "GetHostInUrl", "IsThisSite", "MakeValidWinFilePathW", "MakeValidWinFilePathA",
        "DecBSxx", "DecPercentXXXX", "atoH", "atoH64", "wtoH", "wtoH64",
    };
    // A name listed twice would fold into one set entry and show up here as 35.
    ASSERT_EQ(36u, expected.size());
    const BYTE *base = LoadedShare();
    ASSERT_NE(nullptr, base);
    const IMAGE_DATA_DIRECTORY &d = Directory(base, IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(0u, d.VirtualAddress);
    auto exp = (const IMAGE_EXPORT_DIRECTORY *)(base + d.VirtualAddress);
    EXPECT_EQ(36u, exp->NumberOfFunctions);  // nothing exported by ordinal only
    auto names = (const DWORD *)(base + exp->AddressOfNames);
    std::set<std::string> found;
    for (DWORD i = 0; i < exp->NumberOfNames; i++)
        found.insert((const char *)(base + names[i]));
    EXPECT_EQ(exp->NumberOfNames, found.size());
    EXPECT_EQ(expected, found);
    for (const std::string &n : expected)
        EXPECT_NE(nullptr, GetProcAddress((HMODULE)base, n.c_str())) << n;
}

TEST(Exports, ImportsOnlySystemLibraries)
{
    const std::set<std::string> allowed = {"kernel32.dll", "msvcrt.dll", "shell32.dll"};
    const BYTE *base = LoadedShare();
    ASSERT_NE(nullptr, base);
    const IMAGE_DATA_DIRECTORY &d = Directory(base, IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(0u, d.VirtualAddress);
    std::set<std::string> used;
    // The descriptor array carries no count; an entry whose Name is zero ends it.
    for (auto imp = (const IMAGE_IMPORT_DESCRIPTOR *)(base + d.VirtualAddress); imp->Name; imp++) {
        std::string name = (const char *)(base + imp->Name);
        // DLL names ignore case, so KERNEL32.dll has to match kernel32.dll.
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        used.insert(name);
        EXPECT_TRUE(allowed.count(name)) << name;
    }
    // The loop accepts any subset of the allowed names, so the presence of msvcrt needs its own
    // check.
    EXPECT_TRUE(used.count("msvcrt.dll"));
}

} // namespace
