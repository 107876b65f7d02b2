// "settings.ini" loading and saving on real files, and the proxy environment of each mode
// (the system mode through the registry, set with Wine's reg.exe).
#include <gtest/gtest.h>
#include "shell_internal.h"
#include "../../host/QavoHost.h"
#include "shelltest.h"
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// The UTF-8 byte order mark, put in front of the texts that are meant to load and save. Its last
// byte, BF, is also what ValueOf accepts as the start of a first line.
const std::string BOM = "\xEF\xBB\xBF";

// The value of the only line key=value of a text ("<none>" without one, "<twice>" for two).
std::string ValueOf(const std::string &text, const std::string &key)
{
    // A match counts only at the start of a line, so asking for "HTTP" does not find the tail of
    // "ProxyHTTP=". The second real match ends the search with "<twice>", which lets a single
    // comparison prove both the value and that the key was not written again.
    std::string found = "<none>";
    size_t at = 0;
    while ((at = text.find(key + "=", at)) != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r' || text[at - 1] == '\xBF') {
            if (found != "<none>") return "<twice>";
            // The value ends at the first CR or LF, whichever comes first, because a saved file
            // can mix "\r\n" lines with lines ended by a bare "\n".
            size_t from = at + key.size() + 1, to = text.find_first_of("\r\n", from);
            found = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
        }
        // Steps past the match just looked at; without it find would return the same position
        // forever.
        at++;
    }
    return found;
}

// Gives each test its own folder and a known starting state. The settings, the plug-in table and
// the proxy variables are global to the process, so what one test leaves behind would reach the
// next. "dir" has to stay declared before "ini", whose initializer uses it.
class SettingsFile : public ::testing::Test {
protected:
    TempDir dir{L"settings"};
    std::wstring ini = dir.file(L"settings.ini");

    void SetUp() override
    {
        SetDefaultSettings();
        FreeLoadedUserAgent();
        // A fixed save path, so that the expected file texts can spell out "DefSavePath=.".
        wcscpy(Settings.DefSavePath, L".");
        // An empty value removes the variable: tests that set nothing afterwards expect Env to
        // return "<unset>".
        for (const char *v : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy"}) SetProxyVariable(v, "");
    }
    std::string Env(const char *name)
    {
        // Reads the C runtime's copy of the environment, which is separate from the block that
        // GetEnvironmentVariableA reads.
        const char *v = getenv(name);
        return v ? v : "<unset>";
    }
};

TEST_F(SettingsFile, MissingFileKeepsDefaultsAndIsNeverCreated)
{
    // A missing file is reported as a nonzero result, yet the values set before the call must stay
    // as they were.
    EXPECT_NE(LoadSettingsFrom(ini.c_str()), 0u);
    EXPECT_STREQ(Settings.DefSavePath, L".");
    EXPECT_STREQ(Settings.DefUserAgent, "libcurl-agent/1.0");
    EXPECT_EQ(Settings.MaxLoads, 1);
    EXPECT_EQ(Settings.ProxyMoode, 0);
    EXPECT_EQ(Settings.MinimalBlock, 130048u);
    const uint16_t widths[6] = {200, 90, 80, 80, 80, 80};
    for (int i = 0; i < 6; i++) EXPECT_EQ(Settings.Column[i], widths[i]);
    // Saving edits an existing file, so without one it fails too and leaves the folder empty.
    EXPECT_NE(SaveSettingsTo(ini.c_str()), 0u);
    EXPECT_FALSE(FileExists(ini));
    EXPECT_EQ(dir.count(), 0);
}

TEST_F(SettingsFile, RoundTripKeepsTheFileByteForByte)
{
    // Holds what a save could easily damage: a comment, an unknown key, a foreign section, a proxy
    // address unused in mode 0 and a remark behind a number. As no setting is changed between load
    // and save, the bytes must come back identical.
    const std::string text = BOM +
        "; Qavo settings, kept by hand\r\n"
        "[GENERAL]\r\n"
        u8"DefSavePath=C:\\Загрузки\\\r\n"
        "DefUserAgent=Mozilla/5.0 (test)\r\n"
        "ProxyMoode=0\r\n"
        "ProxyHTTP=192.0.2.1:80\r\n"
        "MaxLoads=3\r\n"
        "MinimalBlock=x20000 ; only read\r\n"
        "Unknown=kept\r\n"
        "\r\n"
        "[Other]\r\n"
        "a=1\r\n"
        "[WINDOW]\r\n"
        "SizeX=640\r\n"
        "SizeY=480\r\n"
        "Column0=210\r\nColumn1=91\r\nColumn2=81\r\nColumn3=82\r\nColumn4=83\r\nColumn5=300\r\n"
        "[PLUGINS]\r\n"
        "LibsSz=11\r\nLibs=a.dll Alpha\r\nDomainsSz=7\r\nDomains=alpha 0\r\n";
    ASSERT_TRUE(WriteBytes(ini, text));
    ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
    EXPECT_STREQ(Settings.DefSavePath, L"C:\\Загрузки\\");
    EXPECT_STREQ(Settings.DefUserAgent, "Mozilla/5.0 (test)");
    EXPECT_EQ(Settings.MaxLoads, 3);
    // The "x" prefix makes the number hexadecimal and reading stops at the blank before the
    // remark. The byte comparison below also shows that saving does not rewrite this key.
    EXPECT_EQ(Settings.MinimalBlock, 0x20000u);
    EXPECT_EQ(Settings.SizeX, 640);
    EXPECT_EQ(Settings.Column[5], 300);
    EXPECT_EQ(Env("http_proxy"), "<unset>");  // mode 0 sets nothing
    ASSERT_EQ(SaveSettingsTo(ini.c_str()), 0u);
    EXPECT_EQ(ReadBytes(ini), text);
    EXPECT_EQ(dir.count(), 1);  // no temporary file left behind
}

TEST_F(SettingsFile, MissingSectionsAreAppended)
{
    ASSERT_TRUE(WriteBytes(ini, BOM + "[WINDOW]\r\nSizeX=1\r\n"));
    ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
    // SizeX replaces a value in its line, while SizeY has no line yet and must be added to the
    // existing section.
    Settings.SizeX = 700;
    Settings.SizeY = 500;
    ASSERT_EQ(SaveSettingsTo(ini.c_str()), 0u);
    std::string saved = ReadBytes(ini);
    // rfind with position 0 can match only at the very start, so this checks how the file begins.
    EXPECT_EQ(saved.rfind(BOM + "[WINDOW]\r\nSizeX=700", 0), 0u) << saved;
    // The missing section goes to the end of the file with bare "\n" line ends and no line end
    // after the last key.
    const std::string general = "\n[GENERAL]\nDefSavePath=.\nDefUserAgent=libcurl-agent/1.0\nProxyMoode=0\nMaxLoads=1";
    ASSERT_GE(saved.size(), general.size());
    EXPECT_EQ(saved.substr(saved.size() - general.size()), general) << saved;
    // Back to the defaults first, so that 700 and 500 can come only from the saved file, whose
    // mixed line ends must load again.
    SetDefaultSettings();
    ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
    EXPECT_EQ(Settings.SizeX, 700);
    EXPECT_EQ(Settings.SizeY, 500);
    EXPECT_EQ(Settings.Column[0], 200);
}

// An empty GENERAL header, as the file's last line or in front of WINDOW behind a blank
// line, takes the saved keys under itself; WINDOW keeps its own.
TEST_F(SettingsFile, EmptySectionsAreSavedUnderTheirOwnHeader)
{
    const std::string general = "DefSavePath=.\nDefUserAgent=libcurl-agent/1.0\nProxyMoode=0\nMaxLoads=1";
    // In the first row the header has no line end, so the save has to add one before the keys, and
    // the missing WINDOW keys must land in front of that header. In the second row the keys go
    // behind the blank line but still before WINDOW.
    const struct { std::string text, expect; } rows[] = {
        {"[WINDOW]\r\nSizeX=1\r\n[GENERAL]",
         "[WINDOW]\r\nSizeX=700\nSizeY=500\nColumn0=200\nColumn1=90\nColumn2=80\nColumn3=80\n"
         "Column4=80\nColumn5=80\r\n[GENERAL]\n" + general},
        {"[GENERAL]\r\n\r\n[WINDOW]\r\nSizeX=1\r\n",
         "[GENERAL]\r\n\n" + general + "\r\n[WINDOW]\r\nSizeX=700\r\n\nSizeY=500"},
    };
    for (const auto &r : rows) {
        // Clears the sizes and columns left by the previous row.
        SetDefaultSettings();
        wcscpy(Settings.DefSavePath, L".");
        ASSERT_TRUE(WriteBytes(ini, BOM + r.text));
        ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
        Settings.SizeX = 700;
        Settings.SizeY = 500;
        ASSERT_EQ(SaveSettingsTo(ini.c_str()), 0u) << r.text;
        std::string saved = ReadBytes(ini);
        EXPECT_EQ(saved.rfind(BOM + r.expect, 0), 0u) << saved;
        // A key written under both headers would give "<twice>" here.
        EXPECT_EQ(ValueOf(saved, "MaxLoads"), "1") << saved;
        EXPECT_EQ(ValueOf(saved, "SizeX"), "700") << saved;
    }
}

TEST_F(SettingsFile, NumbersAreClamped)
{
    // MaxLoads is held within 1 to 10 and MinimalBlock is at least 4096. "x10" is 16 and so
    // becomes 10, "-3" becomes 1, and 99999999999, too large for 32 bits, ends at the largest
    // 32-bit value instead of wrapping.
    const struct { const char *maxLoads, *minimalBlock; int loads; uint32_t block; } rows[] = {
        {"5", "130048", 5, 130048},  {"0", "0", 1, 4096},     {"70000", "1", 10, 4096},
        {"x10", "x100000", 10, 0x100000}, {"-3", "99999999999", 1, 0xFFFFFFFFu},
    };
    for (const auto &r : rows) {
        ASSERT_TRUE(WriteBytes(ini, BOM + "[GENERAL]\r\nMaxLoads=" + r.maxLoads + "\r\nMinimalBlock=" +
                                        r.minimalBlock + "\r\n"));
        ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
        EXPECT_EQ(Settings.MaxLoads, r.loads) << r.maxLoads;
        EXPECT_EQ(Settings.MinimalBlock, r.block) << r.minimalBlock;
    }
}

TEST_F(SettingsFile, PluginSizeKeysAreChecked)
{
    // The sizes are the lengths of the texts: "a.dll Alpha" has 11 characters and "alpha 0" has 7.
    // 4294967296 is 2 to the power 32, which would turn into 0 if it were cut to 32 bits.
    const struct { const char *libsSz, *domainsSz; bool parsed; const char *domains; } rows[] = {
        {"11", "7", true, "alpha 0"},
        {"11", "3", true, ""},            // a hosts text longer than its size: no hosts
        {"-1", "7", false, ""},
        {"4294967296", "7", false, ""},   // beyond 32 bits
        {"100000", "7", false, ""},       // more than the whole file holds
        {"11", "-5", false, ""},
    };
    for (const auto &r : rows) {
        ASSERT_TRUE(WriteBytes(ini, BOM + "[PLUGINS]\r\nLibsSz=" + r.libsSz + "\r\nLibs=a.dll Alpha\r\nDomainsSz=" +
                                        r.domainsSz + "\r\nDomains=alpha 0\r\n"));
        // The table is dropped before each load, so a table found afterwards was built from this
        // row; a refused size must leave the pointer NULL.
        FreePluginTable(pPluginTable);
        pPluginTable = NULL;
        ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
        ASSERT_EQ(pPluginTable != NULL, r.parsed) << r.libsSz << " " << r.domainsSz;
        if (!r.parsed) continue;
        // Without hosts the registry is empty; with them it holds the library and its host.
        if (!*r.domains) {
            EXPECT_EQ(pPluginTable->nLibs, 0u);
            EXPECT_EQ(pPluginTable->nDomains, 0u);
            continue;
        }
        ASSERT_EQ(pPluginTable->nLibs, 1u);
        EXPECT_STREQ(pPluginTable->pLibs[0].szFile, "a.dll");
        EXPECT_STREQ(pPluginTable->pLibs[0].szName, "Alpha");
        ASSERT_EQ(pPluginTable->nDomains, 1u);
        EXPECT_STREQ(pPluginTable->pDomains[0].szDomain, "alpha");
        ASSERT_EQ(pPluginTable->pDomains[0].nLibs, 1u);
        // The host refers to the entry inside the table's own library array, not to a copy; the 0
        // in "alpha 0" is the index of that entry.
        EXPECT_EQ(pPluginTable->pDomains[0].ppLibs[0], &pPluginTable->pLibs[0]);
    }
    FreePluginTable(pPluginTable);
    pPluginTable = NULL;
}

TEST_F(SettingsFile, ForeignTextIsNotSavedOver)
{
    // The last two texts contain zero bytes, so they are built with an explicit length; from a
    // plain literal the string would end at the first zero.
    const std::string rows[] = {
        "[GENERAL]\r\n; \xCA\xEE\xEC\xEC\xE5\xED\xF2\r\nMaxLoads=2\r\n",  // Windows-1251
        std::string("\xFF\xFE[\0G\0E\0N\0]\0", 12),                       // UTF-16
        std::string("[GENERAL]\r\nMaxLoads=2\r\n\0[WINDOW]\r\nSizeX=5\r\n",
                    sizeof("[GENERAL]\r\nMaxLoads=2\r\n\0[WINDOW]\r\nSizeX=5\r\n") - 1),
    };
    for (const auto &text : rows) {
        ASSERT_TRUE(WriteBytes(ini, text));
        // The result is not checked, because the rule concerns the save: it must refuse whatever
        // the load returned.
        LoadSettingsFrom(ini.c_str());
        // A changed value, so that a save that did go ahead would alter the bytes.
        Settings.SizeX = 123;
        EXPECT_NE(SaveSettingsTo(ini.c_str()), 0u);
        EXPECT_EQ(ReadBytes(ini), text);
        EXPECT_EQ(dir.count(), 1);
    }
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFile)
{
    const std::string text = BOM + "[GENERAL]\r\nMaxLoads=2\r\n[WINDOW]\r\nSizeX=5\r\n";
    // With share 0 the save cannot even open the file. With FILE_SHARE_READ it can read the old
    // text but fails when it comes to replacing it, and must then remove its temporary file.
    const DWORD shares[] = {0, FILE_SHARE_READ};  // locked; readable but not replaceable
    for (DWORD share : shares) {
        ASSERT_TRUE(WriteBytes(ini, text));
        HANDLE h = CreateFileW(ini.c_str(), GENERIC_READ, share, NULL, OPEN_EXISTING, 0, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        Settings.SizeX = 999;
        EXPECT_NE(SaveSettingsTo(ini.c_str()), 0u) << "share " << share;
        // Closed before the comparison, since ReadBytes could not open the file while it is held
        // with share 0.
        CloseHandle(h);
        EXPECT_EQ(ReadBytes(ini), text) << "share " << share;
        EXPECT_EQ(dir.count(), 1) << "share " << share;
    }
}

TEST_F(SettingsFile, ManualProxiesReachTheEnvironmentAndOnlyOwnValuesAreSaved)
{
    const std::string text = BOM +
        "[GENERAL]\r\nProxyMoode=2\r\nProxyHTTP=192.0.2.1:80\r\nProxyFTP=192.0.2.3:21\r\n"
        "ProxySOCKS=user:pw@192.0.2.4:1080\r\n[WINDOW]\r\nSizeX=1\r\n";
    ASSERT_TRUE(WriteBytes(ini, text));
    ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
    EXPECT_EQ(Env("http_proxy"), "192.0.2.1:80");
    // The HTTP address serves https as well; the file has no key of its own for it.
    EXPECT_EQ(Env("https_proxy"), "192.0.2.1:80");
    EXPECT_EQ(Env("ftp_proxy"), "192.0.2.3:21");
    EXPECT_EQ(Env("all_proxy"), "user:pw@192.0.2.4:1080");
    char raw[64] = "";
    GetEnvironmentVariableA("ftp_proxy", raw, sizeof(raw));  // what libcurl reads
    EXPECT_STREQ(raw, "192.0.2.3:21");

    // The proxy page commits a new HTTP address; FTP comes from outside the program.
    ASSERT_EQ(SetProxyVariable("http_proxy", "192.0.2.9:3128"), 0);
    // Set past SetProxyVariable, so the program does not count it as its own value and the save
    // keeps the ProxyFTP line from the file.
    _putenv("ftp_proxy=user:secret@203.0.113.1:21");
    ASSERT_EQ(SaveSettingsTo(ini.c_str()), 0u);
    std::string saved = ReadBytes(ini);
    EXPECT_EQ(ValueOf(saved, "ProxyHTTP"), "192.0.2.9:3128") << saved;
    EXPECT_EQ(ValueOf(saved, "ProxyFTP"), "192.0.2.3:21") << saved;
    EXPECT_EQ(ValueOf(saved, "ProxySOCKS"), "user:pw@192.0.2.4:1080") << saved;
    EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
    // A value with a line break is refused, as it would be saved as a second line, "MaxLoads=9".
    EXPECT_EQ(SetProxyVariable("http_proxy", "1.2.3.4:80\r\nMaxLoads=9"), 22);
}

TEST_F(SettingsFile, DirectModeLeavesInheritedProxies)
{
    // Plays the part of a variable inherited from the parent process. Mode 0 neither clears it nor
    // replaces it with the file's ProxyHTTP.
    _putenv("http_proxy=198.51.100.7:8080");
    ASSERT_TRUE(WriteBytes(ini, BOM + "[GENERAL]\r\nProxyMoode=0\r\nProxyHTTP=192.0.2.1:80\r\n"));
    ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
    EXPECT_EQ(Env("http_proxy"), "198.51.100.7:8080");
    EXPECT_EQ(Env("https_proxy"), "<unset>");
}

// Runs Wine's reg.exe with the arguments; its exit code.
DWORD Reg(const std::wstring &args)
{
    // CreateProcessW may write into its command line, so it gets a modifiable string.
    std::wstring cmd = L"reg.exe " + args;
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) return ~0u;
    // If the wait runs out, the exit code read below is the "still active" one, which is not 0 and
    // so fails the caller's check.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = ~0u;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

// The quotes belong to the argument, because the key name contains a blank.
const wchar_t *const InetKey = L"\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\"";

TEST_F(SettingsFile, SystemProxiesFromTheRegistry)
{
    ASSERT_TRUE(WriteBytes(ini, BOM + "[GENERAL]\r\nProxyMoode=1\r\n"));
    // A bare address serves HTTP and FTP but not SOCKS. When both http= and https= are listed,
    // http_proxy gets the https one. A disabled proxy, or a value of a type other than REG_SZ,
    // sets nothing.
    const struct { const wchar_t *type, *server; int enable; const char *http, *ftp, *socks; } rows[] = {
        {L"REG_SZ", L"http=192.0.2.1:80;https=192.0.2.2:443;ftp=192.0.2.3:21", 1, "192.0.2.2:443",
         "192.0.2.3:21", "<unset>"},
        {L"REG_SZ", L"192.0.2.5:3128", 1, "192.0.2.5:3128", "192.0.2.5:3128", "<unset>"},
        {L"REG_SZ", L"socks=192.0.2.9:1080", 1, "<unset>", "<unset>", "192.0.2.9:1080"},
        {L"REG_SZ", L"192.0.2.5:3128", 0, "<unset>", "<unset>", "<unset>"},
        {L"REG_EXPAND_SZ", L"192.0.2.5:3128", 1, "<unset>", "<unset>", "<unset>"},
        {L"REG_BINARY", L"3139322e302e322e353a38", 1, "<unset>", "<unset>", "<unset>"},
    };
    for (const auto &r : rows) {
        // Removes the variables set by the previous row, which would otherwise still be there in
        // the rows that expect "<unset>".
        SetUp();
        // "/f" overwrites an existing value without asking; a prompt would hold reg.exe until the
        // wait ends.
        ASSERT_EQ(Reg(std::wstring(L"add ") + InetKey + L" /v ProxyEnable /t REG_DWORD /d " +
                      (r.enable ? L"1" : L"0") + L" /f"), 0u);
        ASSERT_EQ(Reg(std::wstring(L"add ") + InetKey + L" /v ProxyServer /t " + r.type + L" /d \"" +
                      r.server + L"\" /f"), 0u);
        ASSERT_EQ(LoadSettingsFrom(ini.c_str()), 0u);
        EXPECT_EQ(Env("http_proxy"), r.http) << r.type << " " << r.server;
        EXPECT_EQ(Env("ftp_proxy"), r.ftp);
        EXPECT_EQ(Env("all_proxy"), r.socks);
        EXPECT_EQ(Env("https_proxy"), "<unset>");
    }
    // The registry outlasts the test, so the proxy is switched off and its address deleted.
    Reg(std::wstring(L"add ") + InetKey + L" /v ProxyEnable /t REG_DWORD /d 0 /f");
    Reg(std::wstring(L"delete ") + InetKey + L" /v ProxyServer /f");
}

}  // namespace
