// The plug-in registry on its own: the PLUGINS texts parsed into the block form (hostile
// texts as a table, every pointer checked to lie inside the block), the rescan over a
// folder of test plug-in variants and non-plug-ins, the save into a real "settings.ini" read
// back by the program's own loader, the loader's refusals, and a task's plug-in lookup.
#include <gtest/gtest.h>
#include "../registry_internal.h"
#include "../../shell/shell_internal.h"
#include "../../shell/tests/shelltest.h"
#include "kitfiles.h"
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

namespace {

std::wstring FromCp(const char *s, UINT cp)
{
    if (!s) return L"-";
    wchar_t buf[1024] = L"";
    MultiByteToWideChar(cp, 0, s, -1, buf, 1024);
    return buf;
}

// "L:file|name;... H:host=i,j;..." for either form (file "-" when there is none); library
// texts are read as UTF-8, hosts in hostCp.
std::wstring Describe(const PLUGINTABLE *t, UINT hostCp = CP_ACP)
{
    if (!t) return L"<null>";
    std::wstring d = L"L:";
    for (uint32_t i = 0; i < t->nLibs; i++)
        d += (i ? L";" : L"") + FromCp(t->pLibs[i].szFile, CP_UTF8) + L"|" + FromCp(t->pLibs[i].szName, CP_UTF8);
    d += L" H:";
    for (uint32_t i = 0; i < t->nDomains; i++) {
        const PLUGINDOMAIN *h = &t->pDomains[i];
        d += (i ? L";" : L"") + FromCp(h->szDomain, hostCp) + L"=";
        for (uint32_t k = 0; k < h->nLibs; k++) {
            long lib = PLUGINTABLE_ISSCAN(t) ? (long)PluginScanIndex(h, k) : (long)(h->ppLibs[k] - t->pLibs);
            d += (k ? L"," : L"") + std::to_wstring(lib);
        }
    }
    return d;
}

bool Inside(const void *p, const void *from, size_t bytes)
{
    return (const char *)p >= (const char *)from && (const char *)p < (const char *)from + bytes;
}

// Every pointer of a block-form table lies inside its part of the block, and every text
// ends inside the text area.
void ExpectInsideBlock(const PLUGINTABLE *t, const std::string &label)
{
    ASSERT_NE(nullptr, t) << label;
    ASSERT_GE(t->cbSize, sizeof(PLUGINTABLE)) << label;
    if (!t->nLibs || !t->nDomains) {
        EXPECT_EQ(0u, t->nLibs) << label;
        EXPECT_EQ(0u, t->nDomains) << label;
        EXPECT_EQ(nullptr, t->pLibs) << label;
        EXPECT_EQ(nullptr, t->pDomains) << label;
        EXPECT_EQ(nullptr, t->pStrings) << label;
        return;
    }
    const char *base = (const char *)t;
    EXPECT_EQ(0u, t->cbStrings % 4) << label;
    EXPECT_EQ(base + sizeof(PLUGINTABLE), t->pStrings) << label;
    EXPECT_EQ(t->pStrings + t->cbStrings, (const char *)t->pLibs) << label;
    EXPECT_EQ(base + t->cbSize - t->cbDomains, (const char *)t->pDomains) << label;
    EXPECT_LE((const char *)(t->pLibs + t->nLibs), (const char *)t->pDomains) << label;
    const char *slots = (const char *)(t->pDomains + t->nDomains);
    size_t slotBytes = base + t->cbSize - slots;
    auto text = [&](const char *s) {
        if (!s) return true;
        return Inside(s, t->pStrings, t->cbStrings) && memchr(s, 0, t->pStrings + t->cbStrings - s) != NULL;
    };
    for (uint32_t i = 0; i < t->nLibs; i++) {
        EXPECT_TRUE(text(t->pLibs[i].szFile)) << label << " lib " << i;
        EXPECT_TRUE(text(t->pLibs[i].szName) && t->pLibs[i].szName) << label << " lib " << i;
        EXPECT_EQ(nullptr, t->pLibs[i].pOps) << label;
    }
    for (uint32_t i = 0; i < t->nDomains; i++) {
        const PLUGINDOMAIN *d = &t->pDomains[i];
        EXPECT_TRUE(d->szDomain && text(d->szDomain)) << label << " host " << i;
        ASSERT_TRUE(Inside(d->ppLibs, slots, slotBytes)) << label << " host " << i;
        ASSERT_LE((const char *)(d->ppLibs + d->nLibs), base + t->cbSize) << label << " host " << i;
        for (uint32_t k = 0; k < d->nLibs; k++)
            EXPECT_TRUE(d->ppLibs[k] >= t->pLibs && d->ppLibs[k] < t->pLibs + t->nLibs) << label;
    }
}

struct ParseCase {
    const char *domains;
    const wchar_t *libs;
    const wchar_t *table;
};

TEST(PluginsSection, HostileTextsParseInsideTheBlock)
{
    static const wchar_t *two = L"a.dll One;b.dll Two";
    static const ParseCase cases[] = {
        {"alpha 0;~beta 1,0", two, L"L:a.dll|One;b.dll|Two H:alpha=0;~beta=1,0"},
        {"alpha 0;~beta 1,0;", L"a.dll One;b.dll Two;", L"L:a.dll|One;b.dll|Two H:alpha=0;~beta=1,0"},
        {"h 0", L"x y.dll Name", L"L:y.dll|Name H:h=0"},
        {"h 0", L"Name", L"L:-|Name H:h=0"},
        {"h 5", two, L"L:a.dll|One;b.dll|Two H:h="},
        {"h 1,1", two, L"L:a.dll|One;b.dll|Two H:h=1,1"},
        {"h -1,0", two, L"L:a.dll|One;b.dll|Two H:h=0"},
        {"h +1", two, L"L:a.dll|One;b.dll|Two H:h=1"},
        {"h 1x,0", two, L"L:a.dll|One;b.dll|Two H:h=0"},
        {"h ,1,", two, L"L:a.dll|One;b.dll|Two H:h=0,1,0"},
        {"h ", two, L"L:a.dll|One;b.dll|Two H:h=0"},
        {"h ,", two, L"L:a.dll|One;b.dll|Two H:h=0,0"},
        {"h 1, \t,+", two, L"L:a.dll|One;b.dll|Two H:h=1,0"},
        {"h ;g 1,", two, L"L:a.dll|One;b.dll|Two H:h=0;g=1,0"},
        {"h ,", L"Name", L"L:-|Name H:h=0,0"},
        {"h ,,1", L"", L"L: H:"},
        {"h 4294967296,4294967295,1", two, L"L:a.dll|One;b.dll|Two H:h=1"},
        {"h  0;g 0 ", two, L"L:a.dll|One;b.dll|Two H:h=0;g="},
        {"alpha;beta 1", two, L"L:a.dll|One;b.dll|Two H:alpha=;beta=1"},
        {"~ 0;alpha 0; 1;;~x 1", two, L"L:a.dll|One;b.dll|Two H:alpha=0;~x=1"},
        {" ; ;", two, L"L: H:"},
        {";;;", two, L"L: H:"},
        {"", two, L"L: H:"},
        {"alpha 0", L"", L"L: H:"},
        {"h 0", L"p.dll Тест-плагин", L"L:p.dll|Тест-плагин H:h=0"},
        {"h 0,1,2", L"a.dll A;;c.dll C", L"L:a.dll|A;-|;c.dll|C H:h=0,1,2"},
    };
    for (const ParseCase &c : cases) {
        PLUGINTABLE *t = ParsePluginTable(c.domains, c.libs);
        std::string label = std::string("domains \"") + c.domains + "\"";
        ExpectInsideBlock(t, label);
        EXPECT_EQ(c.table, Describe(t)) << label;
        FreePluginTable(t);
    }
    PLUGINTABLE *none = ParsePluginTable(NULL, NULL);
    ExpectInsideBlock(none, "NULL texts");
    FreePluginTable(none);
}

TEST(PluginsSection, LongListsAreBounded)
{
    // 70,000 indexes for one host: its 16-bit list keeps the first 65,535.
    std::string many = "h ";
    for (int i = 0; i < 70000; i++) many += i ? ",0" : "0";
    PLUGINTABLE *t = ParsePluginTable(many.c_str(), L"a.dll A");
    ExpectInsideBlock(t, "70000 indexes");
    ASSERT_EQ(1u, t->nDomains);
    EXPECT_EQ(65535u, t->pDomains[0].nLibs);
    FreePluginTable(t);
    // As many empty pieces: each one reads as 0, under the same bound.
    t = ParsePluginTable(("h " + std::string(70000, ',')).c_str(), L"a.dll A");
    ExpectInsideBlock(t, "70000 empty indexes");
    ASSERT_EQ(1u, t->nDomains);
    EXPECT_EQ(65535u, t->pDomains[0].nLibs);
    FreePluginTable(t);

    // 20,000 hosts, each served by one of three libraries.
    std::string hosts;
    for (int i = 0; i < 20000; i++) hosts += "h" + std::to_string(i) + " " + std::to_string(i % 3) + ";";
    t = ParsePluginTable(hosts.c_str(), L"a.dll A;b.dll B;c.dll C");
    ExpectInsideBlock(t, "20000 hosts");
    ASSERT_EQ(20000u, t->nDomains);
    EXPECT_STREQ("h19999", t->pDomains[19999].szDomain);
    ASSERT_EQ(1u, t->pDomains[19999].nLibs);
    EXPECT_EQ(&t->pLibs[19999 % 3], t->pDomains[19999].ppLibs[0]);
    FreePluginTable(t);
}

// ---- the test plug-ins ----

bool CopyPlugin(const wchar_t *variant, const std::wstring &to)
{
    return CopyFileW((TestPluginDir() + variant).c_str(), to.c_str(), FALSE) != 0;
}

class PluginFolder : public ::testing::Test {
protected:
    TempDir prog{L"plugins"};
    TempDir markers{L"markers"};
    wchar_t savedDir[MAX_PATH];

    void SetUp() override
    {
        wcscpy(savedDir, ProgramDir);
        wcscpy(ProgramDir, (prog.path() + L"\\").c_str());
        SetEnvironmentVariableW(L"QAVO_TP_MARKERS", markers.path().c_str());
        SetEnvironmentVariableW(L"QAVO_TP_HOSTS", NULL);
    }
    void TearDown() override
    {
        wcscpy(ProgramDir, savedDir);
        SetEnvironmentVariableW(L"QAVO_TP_MARKERS", NULL);
        SetEnvironmentVariableW(L"QAVO_TP_HOSTS", NULL);
    }
    bool Loaded(const wchar_t *file) { return FileExists(markers.file((std::wstring(file) + L".loaded").c_str())); }
};

TEST_F(PluginFolder, RescanListsOnlyPluginsAndRunsNoOtherCode)
{
    for (const wchar_t *v : {L"tpa.dll", L"tpb.dll", L"tph.dll", L"tpr.dll", L"tpz.dll", L"tpt.dll"})
        ASSERT_TRUE(CopyPlugin(v, prog.file(v)));
    // Not to be listed: a blank or ";" in the name, a name that only starts with ".dll",
    // a text file and a truncated copy named as DLLs.
    ASSERT_TRUE(CopyPlugin(L"tpa.dll", prog.file(L"Test Plug.dll")));
    ASSERT_TRUE(CopyPlugin(L"tpa.dll", prog.file(L"semi;colon.dll")));
    ASSERT_TRUE(CopyPlugin(L"tpa.dll", prog.file(L"x.dllbak")));
    ASSERT_TRUE(WriteBytes(prog.file(L"junk.dll"), "MZ this is no program at all\r\n"));
    std::string whole = ReadBytes(TestPluginDir() + L"tpa.dll");
    ASSERT_GT(whole.size(), 2048u);
    ASSERT_TRUE(WriteBytes(prog.file(L"trunc.dll"), whole.substr(0, whole.size() / 2)));
    // Empty pieces, a bare "~" and a piece with ";" are no hosts.
    SetEnvironmentVariableW(L"QAVO_TP_HOSTS", L"shared.example  127.0.0.1:8080 ~ x;y ~anywhere ");
    // The heap variant stays loaded here, so its texts can be checked after the rescan.
    HMODULE heap = LoadLibraryW(prog.file(L"tph.dll").c_str());
    ASSERT_NE(nullptr, heap);
    typedef int(__cdecl * LIVEFN)(void);
    LIVEFN live = (LIVEFN)GetProcAddress(heap, "TpLiveAboutTexts");
    ASSERT_NE(nullptr, live);

    PLUGINTABLE *t = ScanPlugins();
    ASSERT_NE(nullptr, t);
    EXPECT_TRUE(PLUGINTABLE_ISSCAN(t));
    EXPECT_EQ(nullptr, t->pStrings);
    EXPECT_EQ(0, live()) << "the host did not free the texts of a reply 2";
    FreeLibrary(heap);

    // Listed: the four usable plug-ins, numbered without a gap, in the order found.
    std::vector<std::string> files;
    for (uint32_t i = 0; i < t->nLibs; i++) {
        files.push_back(t->pLibs[i].szFile);
        EXPECT_EQ(nullptr, t->pLibs[i].pOps);
    }
    std::vector<std::string> sorted = files;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"tpa.dll", "tpb.dll", "tph.dll", "tpr.dll"}), sorted);
    auto indexOf = [&](const char *f) { return (long)(std::find(files.begin(), files.end(), f) - files.begin()); };
    EXPECT_EQ(L"Тест-плагин", FromCp(t->pLibs[indexOf("tpa.dll")].szName, CP_UTF8));
    EXPECT_EQ(L"Ресурсный плагин", FromCp(t->pLibs[indexOf("tpr.dll")].szName, CP_UTF8));

    // One entry per host, listing its plug-ins in scan order.
    std::vector<long> three = {indexOf("tpa.dll"), indexOf("tpb.dll"), indexOf("tph.dll")};
    std::sort(three.begin(), three.end());
    std::wstring ids = std::to_wstring(three[0]) + L"," + std::to_wstring(three[1]) + L"," + std::to_wstring(three[2]);
    std::wstring desc = Describe(t, CP_UTF8);
    for (const wchar_t *host : {L"shared.example=", L"127.0.0.1:8080=", L"~anywhere="})
        EXPECT_NE(std::wstring::npos, desc.find(std::wstring(host) + ids + (wcscmp(host, L"~anywhere=") ? L";" : L""))) << desc;
    std::wstring res = std::to_wstring(indexOf("tpr.dll"));
    EXPECT_NE(std::wstring::npos, desc.find(L"res.example=" + res)) << desc;
    EXPECT_NE(std::wstring::npos, desc.find(L"~res-anywhere=" + res)) << desc;
    EXPECT_EQ(5u, t->nDomains) << desc;

    // Only files that name all three entry points were ever loaded.
    for (const wchar_t *f : {L"tpt.dll", L"Test Plug.dll", L"semi;colon.dll", L"x.dllbak"})
        EXPECT_FALSE(Loaded(f)) << "code of " << std::string(f, f + wcslen(f)) << " ran";
    EXPECT_TRUE(Loaded(L"tpa.dll"));
    for (const wchar_t *f : {L"tpa.dll", L"tpt.dll", L"tpz.dll"})
        EXPECT_EQ(nullptr, GetModuleHandleW(prog.file(f).c_str())) << "still loaded";
    FreeScannedPluginTable(t);
}

TEST_F(PluginFolder, AnEmptyFolderGivesAnEmptyTable)
{
    PLUGINTABLE *t = ScanPlugins();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0u, t->nLibs);
    EXPECT_EQ(0u, t->nDomains);
    FreeScannedPluginTable(t);
    FreeScannedPluginTable(NULL);
}

// A PLUGINS section between two others, its old values to be replaced in place.
const std::string kHead = "\xEF\xBB\xBF; kept by hand\r\n[GENERAL]\r\nMaxLoads=3\r\n\r\n";
const std::string kTail = "[WINDOW]\r\nSizeX=700\r\n; the end\r\n";

// The section body of a text: from behind "[PLUGINS]" to the next "[" at a line start.
void SplitAtPlugins(const std::string &text, std::string *before, std::string *body, std::string *after)
{
    size_t at = text.find("[PLUGINS]");
    ASSERT_NE(std::string::npos, at);
    size_t end = text.find("\n[", at);
    end = end == std::string::npos ? text.size() : end + 1;
    *before = text.substr(0, at);
    *body = text.substr(at, end - at);
    *after = text.substr(end);
}

TEST_F(PluginFolder, SaveThenLoadGivesTheSameTableAndKeepsTheRest)
{
    for (const wchar_t *v : {L"tpa.dll", L"tpb.dll", L"tpr.dll"}) ASSERT_TRUE(CopyPlugin(v, prog.file(v)));
    SetEnvironmentVariableW(L"QAVO_TP_HOSTS", L"shared.example ~any");
    std::wstring ini = prog.file(L"settings.ini");
    ASSERT_TRUE(WriteBytes(ini, kHead + "[PLUGINS]\r\nLibsSz=5\r\nLibs=x.dll X\r\nDomainsSz=9\r\n"
                                        "Domains=old.one 0\r\n" + kTail));
    PLUGINTABLE *t = ScanPlugins();
    ASSERT_NE(nullptr, t);
    ASSERT_EQ(3u, t->nLibs);
    EXPECT_EQ(0, SavePluginTable(t));

    std::string before, body, after;
    SplitAtPlugins(ReadBytes(ini), &before, &body, &after);
    EXPECT_EQ(kHead, before);
    EXPECT_EQ(kTail, after);
    EXPECT_EQ(0u, body.find("[PLUGINS]\r\nLibsSz="));

    FreePluginTable(pPluginTable);
    pPluginTable = NULL;
    ASSERT_EQ(0u, LoadSettingsFrom(ini.c_str()));
    ExpectInsideBlock(pPluginTable, "reloaded");
    // The one display name with a blank comes back with "_" in its place.
    std::wstring expect = Describe(t, CP_UTF8);
    size_t blank = expect.find(L"Ресурсный плагин");
    ASSERT_NE(std::wstring::npos, blank);
    expect[blank + wcslen(L"Ресурсный")] = L'_';
    EXPECT_EQ(expect, Describe(pPluginTable));
    FreePluginTable(pPluginTable);
    pPluginTable = NULL;

    // A table without plug-ins empties the section; a missing section is made at the end.
    PLUGINTABLE empty = {};
    EXPECT_EQ(0, SavePluginTable(&empty));
    SplitAtPlugins(ReadBytes(ini), &before, &body, &after);
    EXPECT_EQ(kHead, before);
    EXPECT_EQ(kTail, after);
    EXPECT_EQ("[PLUGINS]\r\nLibsSz=0\r\nLibs=\r\nDomainsSz=0\r\nDomains=\r\n", body);
    ASSERT_TRUE(WriteBytes(ini, kHead));
    EXPECT_EQ(0, SavePluginTable(t));
    std::string text = ReadBytes(ini);
    EXPECT_EQ(0u, text.find(kHead + "\n[PLUGINS]\nLibsSz=")) << text;
    FreeScannedPluginTable(t);
}

TEST_F(PluginFolder, SaveWritesNamesThatReadBackTheSame)
{
    // Blanks and ";" in names would cut the entries differently when read back.
    PLUGINLIB libs[2] = {{(char *)"a b.dll", (char *)"My;Plug in", NULL}, {(char *)"c.dll", (char *)"C", NULL}};
    uint32_t both[2] = {1, 0}, past[1] = {7};
    PLUGINDOMAIN hosts[4] = {{(char *)"ok.example", 2, (PLUGINLIB **)(void *)both},
                             {(char *)"bad host", 1, (PLUGINLIB **)(void *)both},
                             {(char *)"~", 1, (PLUGINLIB **)(void *)both},
                             {(char *)"far.example", 1, (PLUGINLIB **)(void *)past}};
    PLUGINTABLE t = {0, 2, 4, 0, 0, libs, hosts, NULL};
    std::wstring ini = prog.file(L"settings.ini");
    ASSERT_TRUE(WriteBytes(ini, kHead));
    EXPECT_EQ(0, SavePluginTable(&t));
    FreePluginTable(pPluginTable);
    pPluginTable = NULL;
    ASSERT_EQ(0u, LoadSettingsFrom(ini.c_str()));
    EXPECT_EQ(L"L:a_b.dll|My_Plug_in;c.dll|C H:ok.example=1,0;far.example=", Describe(pPluginTable));
    FreePluginTable(pPluginTable);
    pPluginTable = NULL;
}

TEST_F(PluginFolder, SaveFailuresLeaveTheFileAsItWas)
{
    PLUGINTABLE empty = {};
    std::wstring ini = prog.file(L"settings.ini");
    EXPECT_EQ(5, SavePluginTable(&empty));          // no file: never made
    EXPECT_FALSE(FileExists(ini));
    EXPECT_EQ(12, SavePluginTable(NULL));

    const std::string utf16("\xFF\xFE[\0P\0]\0", 8);
    ASSERT_TRUE(WriteBytes(ini, utf16));
    EXPECT_EQ(12, SavePluginTable(&empty));         // not a text the save may rewrite
    EXPECT_EQ(utf16, ReadBytes(ini));

    ASSERT_TRUE(WriteBytes(ini, kHead));
    HANDLE other = CreateFileW(ini.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    EXPECT_EQ(5, SavePluginTable(&empty));          // someone else has it open
    CloseHandle(other);
    EXPECT_EQ(kHead, ReadBytes(ini));
    EXPECT_EQ(1, prog.count());                     // no temporary file left behind
}

// ---- binding ----

TEST_F(PluginFolder, LoadPluginTakesOnlyBareNamesOfTheProgramFolder)
{
    for (const wchar_t *v : {L"tpa.dll", L"tpt.dll"}) ASSERT_TRUE(CopyPlugin(v, prog.file(v)));
    PLUGINOPS *ops = LoadPlugin("tpa.dll");
    ASSERT_NE(nullptr, ops);
    EXPECT_EQ(GetModuleHandleW(prog.file(L"tpa.dll").c_str()), ops->hModule);
    EXPECT_EQ((void *)GetProcAddress(ops->hModule, "HasAction"), (void *)ops->HasAction);
    EXPECT_EQ((void *)GetProcAddress(ops->hModule, "GetProcAndIddForUrl"), (void *)ops->GetProcAndIddForUrl);
    EXPECT_EQ((void *)GetProcAddress(ops->hModule, "GetAbout"), (void *)ops->GetAbout);
    FreeLibrary(ops->hModule);
    free(ops);

    std::string up = "..\\" + std::string("tpa.dll");
    const struct { const char *file; DWORD error; } refused[] = {
        {up.c_str(), ERROR_INVALID_NAME}, {"C:\\tpa.dll", ERROR_INVALID_NAME}, {"sub/tpa.dll", ERROR_INVALID_NAME},
        {"C:tpa.dll", ERROR_INVALID_NAME}, {"", ERROR_INVALID_NAME},         {".", ERROR_INVALID_NAME},
        {"..", ERROR_INVALID_NAME},       {NULL, ERROR_INVALID_NAME},
        {"tpt.dll", ERROR_PROC_NOT_FOUND},                                    // two entry points only
        {"QavoShare.dll", ERROR_MOD_NOT_FOUND},                               // on the search path, not here
    };
    for (const auto &r : refused) {
        SetLastError(0);
        EXPECT_EQ(nullptr, LoadPlugin(r.file)) << (r.file ? r.file : "NULL");
        EXPECT_EQ(r.error, GetLastError()) << (r.file ? r.file : "NULL");
    }
    EXPECT_EQ(nullptr, GetModuleHandleW(prog.file(L"tpt.dll").c_str())) << "a refused DLL stays loaded";
}

// ---- the export reader ----

// A DLL image whose one section holds the export directory, its table of three name
// pointers and the three plug-in names, in that order. The NT headers stand at lfanew, the
// section's raw data at raw (in front of the headers or behind them); rawSize is what the
// section header claims for it (0: what it holds) and names what the directory claims for
// its table.
struct PeLayout {
    uint32_t lfanew = 0x80;
    uint32_t raw = 0x400;
    uint32_t rawSize = 0;
    uint32_t names = 3;
};

const uint32_t kPeRva = 0x1000;                 // the section's address in the image
const size_t kPeDirBytes = sizeof(IMAGE_EXPORT_DIRECTORY);

std::string PeImage(const PeLayout &layout)
{
    static const char text[] = "HasAction\0GetProcAndIddForUrl\0GetAbout";
    const size_t nameAt[3] = {0, 10, 30};
    size_t held = kPeDirBytes + 12 + sizeof text;
    size_t headers = layout.lfanew + 4 + sizeof(IMAGE_FILE_HEADER) + sizeof(IMAGE_OPTIONAL_HEADER32) +
                     sizeof(IMAGE_SECTION_HEADER);
    std::string img(std::max(headers, layout.raw + held), '\0');
    auto put = [&](size_t at, const void *p, size_t n) { memcpy(&img[at], p, n); };

    IMAGE_DOS_HEADER dos = {};
    dos.e_magic = IMAGE_DOS_SIGNATURE;
    dos.e_lfanew = (LONG)layout.lfanew;
    put(0, &dos, sizeof dos);
    DWORD sign = IMAGE_NT_SIGNATURE;
    put(layout.lfanew, &sign, 4);
    IMAGE_FILE_HEADER fh = {};
    fh.Machine = IMAGE_FILE_MACHINE_I386;
    fh.NumberOfSections = 1;
    fh.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
    fh.Characteristics = IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE;
    put(layout.lfanew + 4, &fh, sizeof fh);
    IMAGE_OPTIONAL_HEADER32 oh = {};
    oh.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    oh.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress = kPeRva;
    oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].Size = (DWORD)held;
    put(layout.lfanew + 4 + sizeof fh, &oh, sizeof oh);
    IMAGE_SECTION_HEADER sh = {};
    memcpy(sh.Name, ".edata", 6);
    sh.VirtualAddress = kPeRva;
    sh.SizeOfRawData = layout.rawSize ? layout.rawSize : (DWORD)held;
    sh.PointerToRawData = layout.raw;
    put(layout.lfanew + 4 + sizeof fh + sizeof oh, &sh, sizeof sh);

    IMAGE_EXPORT_DIRECTORY ed = {};
    ed.NumberOfNames = layout.names;
    ed.AddressOfNames = kPeRva + (DWORD)kPeDirBytes;
    put(layout.raw, &ed, sizeof ed);
    for (int k = 0; k < 3; k++) {
        uint32_t rva = kPeRva + (uint32_t)(kPeDirBytes + 12 + nameAt[k]);
        put(layout.raw + kPeDirBytes + 4 * k, &rva, 4);
    }
    put(layout.raw + kPeDirBytes + 12, text, sizeof text);
    return img;
}

// Each image is read with a size that may end before its last byte; the bytes behind that
// end are the rest of a good image, so a read past the end would find all three names.
TEST(PluginExports, EveryReadStaysInsideTheImage)
{
    const PeLayout plain;
    PeLayout farHeaders;                          // a 200-byte head holds the exports,
    farHeaders.lfanew = 0x100;                  // the NT headers stand behind it
    farHeaders.raw = 0x40;
    PeLayout lyingRaw;
    lyingRaw.rawSize = 0x100000;                // raw data claimed far past the image
    PeLayout lyingNames = lyingRaw;
    lyingNames.names = 60000;                   // a name table that runs past the image
    const size_t full = PeImage(plain).size();
    const size_t sections = plain.lfanew + 4 + sizeof(IMAGE_FILE_HEADER) + sizeof(IMAGE_OPTIONAL_HEADER32);
    const struct {
        const char *what;
        PeLayout layout;
        size_t size;
        int found;
    } cases[] = {
        {"the whole image", plain, full, 1},
        {"a raw size claimed past the end, every read inside", lyingRaw, full, 1},
        {"200 bytes, the header offset past them", farHeaders, 200, 0},
        {"the section table cut", plain, sections + 20, 0},
        {"the export directory cut", lyingRaw, plain.raw + 20, 0},
        {"the name table cut", lyingRaw, plain.raw + kPeDirBytes + 8, 0},
        {"the last name cut", lyingRaw, full - 3, 0},
        {"more names claimed than the image holds", lyingNames, full, 0},
    };
    for (const auto &c : cases) {
        std::string img = PeImage(c.layout);
        ASSERT_LE(c.size, img.size()) << c.what;
        EXPECT_EQ(c.found, RegImageHasPluginNames(img.data(), c.size)) << c.what;
    }
    EXPECT_EQ(1, RegImageHasPluginNames(PeImage(farHeaders).data(), PeImage(farHeaders).size()));
    EXPECT_EQ(0, RegImageHasPluginNames(NULL, 0));

    // As files: about 200 bytes whose header offset points past them, far past them, and
    // the whole image.
    TempDir dir(L"pefiles");
    std::string head = PeImage(farHeaders).substr(0, 200);
    std::string beyond = head;
    LONG farOffset = 0x7FFFFF00;
    memcpy(&beyond[offsetof(IMAGE_DOS_HEADER, e_lfanew)], &farOffset, sizeof farOffset);
    const struct {
        const wchar_t *file;
        std::string bytes;
        int found;
    } files[] = {{L"head.dll", head, 0}, {L"beyond.dll", beyond, 0}, {L"whole.dll", PeImage(plain), 1}};
    for (const auto &f : files) {
        ASSERT_TRUE(WriteBytes(dir.file(f.file), f.bytes));
        EXPECT_EQ(f.found, RegExportsPluginNames(dir.file(f.file).c_str())) << std::string(f.file, f.file + wcslen(f.file));
    }
}

TEST(PluginOps, TaskPluginIsLookedUpByIndex)
{
    PLUGINTABLE *t = ParsePluginTable("h 0,1", L"a.dll A;b.dll B");
    PLUGINOPS ops = {};
    t->pLibs[1].pOps = &ops;
    pPluginTable = t;
    LDB *task = cfNewLDB(0);
    ASSERT_EQ(1, cfOpenLogPipe(task, NULL));
    const struct { int32_t id; PLUGINOPS *ops; bool err; } rows[] = {
        {-1, NULL, false}, {1, NULL, false}, {2, &ops, false}, {0, NULL, true}, {3, NULL, true}, {-7, NULL, true},
    };
    for (const auto &r : rows) {
        task->IDplugin = r.id;
        uint32_t had = task->nLogText;
        EXPECT_EQ(r.ops, GetLDBPluginOps(task)) << r.id;
        cfDrainLogPipe(task);
        std::string added(task->sLogText ? task->sLogText + had : "", task->nLogText - had);
        EXPECT_EQ(r.err ? "Err: Данная загрузка связана с несуществующим плагином!!!" : "", added) << r.id;
    }
    EXPECT_EQ(nullptr, GetLDBPluginOps(NULL));
    pPluginTable = NULL;
    task->IDplugin = 1;
    EXPECT_EQ(nullptr, GetLDBPluginOps(task));      // no registry at all
    t->pLibs[1].pOps = NULL;
    FreePluginTable(t);
    cfFreeLDB(task);
}

} // namespace

namespace {

// The program folder the build makes comes with "settings.ini" listing its plug-ins as the
// rescan writes them into a file that holds only [GENERAL]: the file that is installed equals
// that byte for byte, and the build folder's copy has the same PLUGINS section (the program
// itself may have saved its other settings into it since).
TEST(ShippedSettings, ListEveryPluginOfTheProgramFolderAsTheRescanWritesThem)
{
    std::wstring out = qtest::widen(qtest::winPath(qtest::env("QAVO_OUT"))) + L"\\";
    PLUGINTABLE *t = ScanPluginsIn(out.c_str());
    ASSERT_NE(nullptr, t);
    std::wstring found = Describe(t, CP_UTF8);
    EXPECT_EQ(L"L:Clipmar.dll|Clipmar_Лоадер;Loopa.dll|Лоопа;Pagrim.dll|Качалка_с_Pagrim;Picvo.dll|Picvo",
              found.substr(0, found.find(L" H:")));
    TempDir dir{L"shipped"};
    std::wstring ini = dir.file(L"settings.ini");
    ASSERT_TRUE(WriteBytes(ini, "\xEF\xBB\xBF[GENERAL]\r\n"));
    EXPECT_EQ(0, SavePluginTableTo(ini.c_str(), t));
    FreeScannedPluginTable(t);
    std::string rescan = ReadBytes(ini);

    bool ok = false;
    std::string shipped = ReadBytes(qtest::widen(qtest::winPath(qtest::env("QAVO_SOURCE") + "/shell/settings.ini")), &ok);
    ASSERT_TRUE(ok) << "no settings.ini to ship";
    EXPECT_EQ(rescan, shipped);

    std::string built = ReadBytes(out + L"settings.ini", &ok);
    ASSERT_TRUE(ok) << "the output folder holds no settings.ini";
    EXPECT_EQ(0u, built.find("\xEF\xBB\xBF[GENERAL]"));
    std::string before, body, after, wantBody;
    SplitAtPlugins(built, &before, &body, &after);
    SplitAtPlugins(rescan, &before, &wantBody, &after);
    EXPECT_EQ(wantBody, body);
}

} // namespace
