// The plug-in contract end to end in this process: the real main window, the real
// new-download dialog and the test plug-in DLLs bound from a program folder through the
// registry of "settings.ini", with the engine loading their pages from the server kit. Each
// HasAction reply's host behaviour is read from the task, its row and the plug-in's trace.
// Also "-l:" with absolute, relative and blank-holding paths.
#include <gtest/gtest.h>
#include "shell_internal.h"
#include "shelltest.h"
#include "../../host/host_internal.h"
#include "../../host/tests/boxcatcher.h"
#include "../../host/tests/kitfiles.h"
#include "../../host/tests/modelist.h"
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// An address as the plug-in's run-time library prints "%p".
std::string Ptr(const void *p)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%08lX", (unsigned long)(uintptr_t)p);
    return buf;
}

// A HasAction call as the test plug-in traced it.
struct Call {
    std::string tag;
    long action;
    unsigned long reply;
    bool operator==(const Call &o) const { return tag == o.tag && action == o.action && reply == o.reply; }
};

std::ostream &operator<<(std::ostream &os, const Call &c)
{
    return os << c.tag << " " << c.action << ":0x" << std::hex << c.reply << std::dec;
}

class Contract : public ::testing::Test {
protected:
    static TempDir *prog;
    static std::wstring trace;
    static std::string host;    // "127.0.0.1:port" of the kit

    static void SetUpTestSuite()
    {
        prog = new TempDir(L"plugprog");
        for (const wchar_t *v : {L"tpa.dll", L"tpb.dll", L"tpt.dll", L"tpz.dll"})
            ASSERT_TRUE(CopyFileW((TestPluginDir() + v).c_str(), prog->file(v).c_str(), FALSE));
        wcscpy(ProgramDir, (prog->path() + L"\\").c_str());
        host = Env("QAVO_HTTP").substr(strlen("http://"));
        trace = prog->file(L"trace.txt");
        SetEnvironmentVariableA("QAVO_TP_HOSTS", host.c_str());
        SetEnvironmentVariableW(L"QAVO_TP_TRACE", trace.c_str());
        // The registry as a rescan writes it: two plug-ins for the kit's host and port.
        std::wstring libs = L"tpa.dll Тест-плагин;tpb.dll TestPlugB";
        std::string domains = host + " 0,1";
        std::string ini = "\xEF\xBB\xBF[PLUGINS]\r\nLibsSz=" + std::to_string(libs.size()) + "\r\nLibs=";
        char u8[256];
        WideCharToMultiByte(CP_UTF8, 0, libs.c_str(), -1, u8, sizeof u8, NULL, NULL);
        ini += std::string(u8) + "\r\nDomainsSz=" + std::to_string(domains.size()) + "\r\nDomains=" + domains + "\r\n";
        ASSERT_TRUE(WriteBytes(prog->file(L"settings.ini"), ini));
        ASSERT_EQ(0u, LoadSettingsFrom(prog->file(L"settings.ini").c_str()));
        ASSERT_NE(nullptr, pPluginTable);

        ASSERT_TRUE(OpenMainWindow(true));
        ShowWindow(hMainWnd, SW_SHOW);
    }
    static void TearDownTestSuite()
    {
        CloseMainWindow();
        FreePluginTable(pPluginTable);
        pPluginTable = NULL;
        delete prog;
    }
    void SetUp() override { DeleteFileW(trace.c_str()); }
    void TearDown() override
    {
        if (HasFailure())
            for (const std::string &l : TraceLines()) printf("trace: %s\n", l.c_str());
        BoxCatcherDisarm();
        if (hModelessDlg) {
            PostMessageW(hModelessDlg, WM_CLOSE, 0, 0);
            PumpUntil([] { return hModelessDlg == NULL; }, 5000);
        }
        DropStoppedTasks();
    }

    static HWND Tree() { return GetDlgItem(hMainWnd, IDC_TASKTREE); }
    static HWND Panel() { return hModelessDlg ? GetDlgItem(hModelessDlg, IDC_MODEPANEL) : NULL; }
    static std::wstring Text(HWND h)
    {
        wchar_t buf[512] = L"";
        GetWindowTextW(h, buf, 512);
        return buf;
    }
    static std::wstring Cell(HTXITEM item, int column) { return TaskCell(item, column); }
    static std::wstring ModeText(int i) { return ModeItemText(hModelessDlg, i); }
    // Picks a mode as a user does: the focus goes to the mode list first (the URL field's
    // focus loss matches the URL again), then the item is chosen.
    static void SelectMode(int item)
    {
        SetFocus(GetDlgItem(hModelessDlg, IDC_ADDMODE));
        Pump(50);
        PickMode(hModelessDlg, item);
    }
    static void Press(int id) { SendMessageW(GetDlgItem(Panel(), id), BM_CLICK, 0, 0); }

    // Every task that does not run leaves the engine list and the tree.
    static void DropStoppedTasks()
    {
        for (uint32_t i = CommStruct.nLDBs; i-- > 0;) {
            LDB *t = CommStruct.ppLDBs[i];
            if (LDBS_ISRUNNING(t->state)) continue;
            cfRemoveLDB(&CommStruct, t, 0);
            if (t->item) SendMessageW(Tree(), TXM_DELETEITEM, 0, (LPARAM)t->item);
            t->item = NULL;
            wmFreeLDBLater(t);
        }
        Pump(50);
    }

    // Opens the dialog as the command line does, on a URL and a folder, and waits for the
    // plug-in's panel.
    static bool Open(const std::string &url, const std::wstring &folder)
    {
        LDB *rec = cfNewLDB(0);
        rec->url = (char *)LocalAlloc(LMEM_FIXED, url.size() + 1);
        strcpy(rec->url, url.c_str());
        rec->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, (folder.size() + 1) * sizeof(wchar_t));
        wcscpy(rec->sPath, folder.c_str());
        if (iddOpenAddDlg(rec) != 0) {
            cfFreeLDB(rec);
            return false;
        }
        return PumpUntil([] { return Panel() && GetDlgItem(Panel(), 1000); }, 10000);
    }
    static LDB *ListTask() { return pLDBList && pLDBList->nCount ? pLDBList->pItems[0] : NULL; }

    static std::vector<std::string> TraceLines()
    {
        std::vector<std::string> lines;
        std::string all = ReadBytes(trace), line;
        for (char c : all) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else if (c != '\r') {
                line += c;
            }
        }
        return lines;
    }
    // The HasAction calls for the task, in order.
    static std::vector<Call> CallsFor(const LDB *task)
    {
        std::vector<Call> calls;
        std::string key = "task=" + Ptr(task) + " ";
        for (const std::string &l : TraceLines()) {
            size_t at = l.find(" HasAction ");
            if (at == std::string::npos || l.find(key) == std::string::npos) continue;
            long action = 0;
            unsigned long reply = 0;
            sscanf(l.c_str() + l.find("action="), "action=%ld", &action);
            sscanf(l.c_str() + l.find("reply="), "reply=0x%lx", &reply);
            calls.push_back({l.substr(0, at), action, reply});
        }
        return calls;
    }
    // Waits until the task made at least calls HasAction calls, does not run, and its panel
    // heard of its state after the last call (the panel hears of a state message last).
    static bool WaitSettled(const LDB *task, size_t calls)
    {
        std::string at = "task=" + Ptr(task);
        bool ok = PumpUntil([&] {
            int lastCall = -1, lastPanel = -1, i = 0;
            for (const std::string &l : TraceLines()) {
                if (l.find(at) != std::string::npos) {
                    if (l.find(" HasAction ") != std::string::npos) lastCall = i;
                    if (l.find(" Panel state=") != std::string::npos) lastPanel = i;
                }
                i++;
            }
            return CallsFor(task).size() >= calls && lastPanel > lastCall && !LDBS_ISRUNNING(task->state);
        }, 30000);
        Pump(100);
        return ok;
    }
    static int CountLines(const std::string &part)
    {
        int n = 0;
        for (const std::string &l : TraceLines()) n += l.find(part) != std::string::npos;
        return n;
    }
    static std::string Page(const char *name, const std::string &text)
    {
        std::wstring dir = WinPathOfEnv("QAVO_WWW") + L"\\tpc";
        CreateDirectoryW(dir.c_str(), NULL);
        std::wstring wname(name, name + strlen(name));
        EXPECT_TRUE(WriteBytes(dir + L"\\" + wname, text));
        return Env("QAVO_HTTP") + "/tpc/" + name;
    }
};

TempDir *Contract::prog;
std::wstring Contract::trace;
std::string Contract::host;

TEST_F(Contract, AnalyseThenLoadByButtonClicksGivesTheFile)
{
    std::string served = ServeFile("tpc", "file.bin", 300000);
    std::string url = Page("setup.txt", "VERB SETUP\r\nFILE " + Env("QAVO_HTTP") + "/tpc/file.bin\r\nNAME got.bin\r\n");
    TempDir target(L"plugtarget");
    ASSERT_TRUE(Open(url, target.path() + L"\\"));
    // Two plug-ins claim the host (with its port): three modes, the first plug-in chosen.
    HWND mode = GetDlgItem(hModelessDlg, IDC_ADDMODE);
    ASSERT_EQ(3, SendMessageW(mode, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"Загрузить файл по URL", ModeText(0));
    EXPECT_EQ(L"Тест-плагин", ModeText(1));
    EXPECT_EQ(L"TestPlugB", ModeText(2));
    EXPECT_EQ(1, SendMessageW(mode, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(L"Нажми Анализ", Text(GetDlgItem(Panel(), 1000)));

    Press(IDOK);                                    // "Анализ"
    // Enter while the page loads reaches the panel as IDOK; its button is disabled then. Sent,
    // not posted: a posted one could come behind the engine's messages of a finished load.
    SendMessageW(hModelessDlg, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(PumpUntil([] { return Panel() && Text(GetDlgItem(Panel(), IDOK)) == L"Загрузить"; }, 30000));
    LDB *task = ListTask();
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(1, CountLines("Panel analyse"));
    EXPECT_EQ(std::vector<Call>{(Call{"tpa", HA_COMPLETE, HAR_SETUP})}, CallsFor(task));
    EXPECT_EQ(L"Настрой!", Cell(task->item, 1));
    EXPECT_EQ(1, task->IDplugin);
    EXPECT_EQ(nullptr, task->url);                  // the panel reset the analysed task
    EXPECT_EQ(L"got.bin", Text(GetDlgItem(Panel(), 100)));

    Press(IDOK);                                    // "Загрузить"
    ASSERT_TRUE(PumpUntil([] { return hModelessDlg == NULL; }, 5000));
    EXPECT_EQ(-1, task->IDplugin);
    ASSERT_TRUE(PumpUntil([&] { return ReadFile(target.file(L"got.bin")) == served; }, 60000))
        << "the file differs from the server's";
    ASSERT_TRUE(PumpUntil([&] { return task->state == LDBS_COMPLETE; }, 10000));
    // The engine sets the state before its posted message reaches the row.
    EXPECT_TRUE(PumpUntil([&] { return Cell(task->item, 1) == L"Готово"; }, 10000));
    EXPECT_EQ(1u, CallsFor(task).size());           // a detached task is not reported again
}

struct VerbCase {
    const char *name;       // page name; NULL: a page the server does not have
    const char *page;
    const char *query;      // behind the URL
    std::vector<Call> calls;
    const wchar_t *status;
    int32_t plugin;         // IDplugin afterwards
};

TEST_F(Contract, EachReplyGivesTheHostBehaviour)
{
    const long cont = HA_CONTINUE;
    const VerbCase cases[] = {
        {"v-setup.txt", "VERB SETUP\r\n", "", {{"tpa", 254, 0xFD}}, L"Настрой!", 1},
        {"v-again.txt", "VERB AGAIN 2\r\n", "", {{"tpa", 254, 0x200}, {"tpa", cont, 0x200}, {"tpa", cont, 0xFD}},
         L"Настрой!", 1},
        {"v-restart.txt", NULL, "", {{"tpa", 254, 0x1}, {"tpa", 254, 0xFD}}, L"Настрой!", 1},
        {"v-detach.txt", "VERB DETACH\r\n", "", {{"tpa", 254, 0x200}}, L"Готово", -1},
        {"v-idle.txt", "VERB IDLE\r\n", "", {{"tpa", 254, 0}}, L"Готово", 1},
        {NULL, NULL, "", {{"tpa", 404, 0}}, L"Ошибка", 1},
        {NULL, NULL, "?fail=stopped", {{"tpa", 404, 0x403}}, L"Остановлена", 1},
        {NULL, NULL, "?fail=handled", {{"tpa", 404, 0x400}}, L"Ошибка", 1},
    };
    TempDir target(L"plugverbs");
    // A page that asks for a further page, which finishes the analysis.
    std::string second = Page("v-restart2.txt", "VERB SETUP\r\n");
    std::string restart = "VERB RESTART " + second + "\r\n";
    for (VerbCase c : cases) {
        if (c.name && !c.page) c.page = restart.c_str();
        std::string url = (c.name ? Page(c.name, c.page) : Env("QAVO_HTTP") + "/tpc/missing.txt") + c.query;
        DeleteFileW(trace.c_str());     // a record may come back at the last one's address
        ASSERT_TRUE(Open(url, target.path() + L"\\")) << url;
        Press(IDOK);
        LDB *task = ListTask();
        ASSERT_NE(nullptr, task) << url;
        ASSERT_TRUE(WaitSettled(task, c.calls.size())) << url;
        EXPECT_EQ(c.calls, CallsFor(task)) << url;
        EXPECT_EQ(c.status, Cell(task->item, 1)) << url;
        EXPECT_EQ(c.plugin, task->IDplugin) << url;
        PostMessageW(hModelessDlg, WM_CLOSE, 0, 0);
        ASSERT_TRUE(PumpUntil([] { return hModelessDlg == NULL; }, 5000));
        DropStoppedTasks();
    }
}

TEST_F(Contract, SwitchingPluginsAfterAHandOutGivesTheNextPanelItsOwnTask)
{
    std::string url = Page("switch.txt", "VERB SETUP\r\nFILE x\r\nNAME y\r\n");
    TempDir target(L"plugswitch");
    ASSERT_TRUE(Open(url, target.path() + L"\\"));
    // The first plug-in's panel takes a task with a private area and loads nothing.
    LDB *taken = (LDB *)SendMessageW(hModelessDlg, UM_GETLDB, 700, 0);
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(1, taken->IDplugin);
    std::string takenAt = Ptr(taken);
    SelectMode(2);                                  // TestPlugB
    EXPECT_EQ(1, CountLines("tpa HasAction task=" + takenAt + " action=255"));
    EXPECT_EQ(nullptr, pLDBList);
    Press(IDOK);
    ASSERT_TRUE(PumpUntil([] { return Panel() && Text(GetDlgItem(Panel(), IDOK)) == L"Загрузить"; }, 30000));
    LDB *task = ListTask();
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(2, task->IDplugin);
    EXPECT_EQ(std::vector<Call>{(Call{"tpb", HA_COMPLETE, HAR_SETUP})}, CallsFor(task));
}

TEST_F(Contract, APluginMakesAGroupUnderItsTaskThroughTheHostTables)
{
    std::string url = Page("group.txt", "VERB GROUP 2\r\nFILE " + Env("QAVO_HTTP") + "/tpc/g.bin\r\n");
    TempDir target(L"pluggroup");
    ASSERT_TRUE(Open(url, target.path() + L"\\"));
    Press(IDOK);
    LDB *master = ListTask();
    ASSERT_NE(nullptr, master);
    ASSERT_TRUE(WaitSettled(master, 1));
    Pump(200);      // the links' state messages
    EXPECT_EQ(2, CountLines("link=0"));
    ASSERT_TRUE(master->flags & LDBF_MASTER);
    ASSERT_EQ(2u, master->nChilds);
    int at = -1;
    for (uint32_t i = 0; i < CommStruct.nLDBs; i++)
        if (CommStruct.ppLDBs[i] == master) at = (int)i;
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 2, (int)CommStruct.nLDBs);
    for (int k = 1; k <= 2; k++) {
        LDB *child = CommStruct.ppLDBs[at + k];
        EXPECT_EQ(master, child->link);
        EXPECT_EQ(master->item, (HTXITEM)SendMessageW(Tree(), TXM_GETNEXTITEM, TXGN_PARENT, (LPARAM)child->item));
        EXPECT_EQ(qtest::widen(Env("QAVO_HTTP") + "/tpc/g.bin"), Cell(child->item, 5));
        EXPECT_EQ(L"Остановлена", Cell(child->item, 1));
    }
    EXPECT_EQ(L"0/2 Стоп", Cell(master->item, 1));
}

TEST_F(Contract, APluginThatDeletesItsTaskInsideTheCallIsNotFollowed)
{
    std::string url = Page("delself.txt", "VERB DELSELF\r\n");
    TempDir target(L"plugdel");
    ASSERT_TRUE(Open(url, target.path() + L"\\"));
    Press(IDOK);
    LDB *task = ListTask();
    ASSERT_NE(nullptr, task);
    std::string at = Ptr(task);
    ASSERT_TRUE(PumpUntil([&] { return CountLines("Delete task=" + at) == 1; }, 30000));
    Pump(300);
    // The deletion offers the plug-in its data (the one further call); after it the host
    // reports the task no more and does not touch it.
    EXPECT_EQ(1, CountLines("Delete task=" + at + " result=0x0"));
    EXPECT_EQ(1, CountLines("HasAction task=" + at + " action=254"));
    EXPECT_EQ(1, CountLines("HasAction task=" + at + " action=255"));
    EXPECT_EQ(2, CountLines("HasAction task=" + at));
    EXPECT_NE(WMTASK_LIVE, wmTaskStatus(task));
}

// The call for a failed peer whose target exists: the plug-in deletes the task inside it
// and answers HAR_AGAIN. The host asks nothing more about that task (no HA_CONTINUE) and
// opens no file-exists question for it.
TEST_F(Contract, APluginThatDeletesItsTaskForAFailedPeerIsNotFollowed)
{
    PLUGINLIB *lib = &pPluginTable->pLibs[0];
    if (!lib->pOps) lib->pOps = LoadPlugin(lib->szFile);
    ASSERT_NE(nullptr, lib->pOps);
    TempDir target(L"plugfaildel");
    std::string url = Env("QAVO_HTTP") + "/tpc/there.bin?fail=delete";
    LDB *task = plcAddLoadTask(url.c_str(), (target.path() + L"\\").c_str(), 16);
    ASSERT_NE(nullptr, task);
    task->IDplugin = 1;
    ASSERT_EQ(0, cfAllocPeers(task));
    task->pPeers[0].hr = HR_FILEEXISTS;
    std::string at = Ptr(task);
    ASSERT_EQ(nullptr, hModelessDlg);
    // Handled inside the send: every call the host makes for this message is traced by now.
    SendMessageW(hMainWnd, UM_LOADSTATE, 0, (LPARAM)task);
    EXPECT_EQ(1, CountLines("Delete task=" + at + " result=0x0"));
    // The deletion's offer of the task's data comes inside the call; nothing comes after it.
    EXPECT_EQ((std::vector<Call>{{"tpa", HA_RELEASE, 0}, {"tpa", (long)HR_FILEEXISTS, HAR_AGAIN}}), CallsFor(task));
    EXPECT_EQ(nullptr, hModelessDlg) << "a file-exists question for the deleted task";
    EXPECT_NE(WMTASK_LIVE, wmTaskStatus(task));
    EXPECT_TRUE(PumpUntil([&] { return wmTaskStatus(task) == WMTASK_NONE; }, 10000));
}

// ---- "-l:" ----

class SinglePlugin : public ::testing::Test {
protected:
    TempDir progDir{L"singleprog"};
    TempDir *prog = &progDir;
    PLUGINTABLE *saved;
    wchar_t cwd[MAX_PATH];
    char hosts[512];

    void SetUp() override
    {
        for (const wchar_t *v : {L"tpa.dll", L"tpt.dll", L"tpz.dll"})
            ASSERT_TRUE(CopyFileW((TestPluginDir() + v).c_str(), prog->file(v).c_str(), FALSE));
        if (!GetEnvironmentVariableA("QAVO_TP_HOSTS", hosts, sizeof hosts)) hosts[0] = 0;
        SetEnvironmentVariableA("QAVO_TP_HOSTS", "a.example  b.example ~ c;d ~e");
        saved = pPluginTable;
        pPluginTable = ParsePluginTable("old.example 0", L"old.dll Old");
        GetCurrentDirectoryW(MAX_PATH, cwd);
    }
    void TearDown() override
    {
        BoxCatcherDisarm();
        SetCurrentDirectoryW(cwd);
        FreePluginTable(pPluginTable);
        pPluginTable = saved;
        SetEnvironmentVariableA("QAVO_TP_HOSTS", hosts[0] ? hosts : NULL);
    }
};

std::string Utf8(const std::wstring &w)
{
    char buf[1024];
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, buf, sizeof buf, NULL, NULL);
    return buf;
}

std::string Ansi(const std::wstring &w)
{
    char buf[1024];
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, buf, sizeof buf, NULL, NULL);
    return buf;
}

TEST_F(SinglePlugin, AbsoluteRelativeAndBlankHoldingPathsBindThatFile)
{
    TempDir blank(L"my plugins");
    ASSERT_TRUE(CopyFileW((TestPluginDir() + L"tpa.dll").c_str(), blank.file(L"Test Plug.dll").c_str(), FALSE));
    struct Row {
        std::string arg;
        std::wstring cwd;
        std::wstring file;
    } rows[] = {
        {Ansi(prog->file(L"tpa.dll")), L"", prog->file(L"tpa.dll")},
        {"tpa.dll", prog->path(), prog->file(L"tpa.dll")},
        {Ansi(blank.file(L"Test Plug.dll")), L"", blank.file(L"Test Plug.dll")},
        {"..\\" + Ansi(blank.path().substr(blank.path().find_last_of(L'\\') + 1)) + "\\Test Plug.dll", prog->path(),
         blank.file(L"Test Plug.dll")},
    };
    for (const Row &r : rows) {
        if (!r.cwd.empty()) SetCurrentDirectoryW(r.cwd.c_str());
        BoxCatcherArm();
        LoadSinglePlugin(r.arg.c_str(), &pPluginTable);
        SetCurrentDirectoryW(cwd);
        ASSERT_EQ(1u, BoxCatcherTexts().size()) << r.arg;
        EXPECT_EQ(L"Библиотека загружена...", BoxCatcherTexts()[0]);
        PLUGINTABLE *t = pPluginTable;
        ASSERT_NE(nullptr, t) << r.arg;
        ASSERT_EQ(1u, t->nLibs) << r.arg;
        EXPECT_EQ(Utf8(r.file), t->pLibs[0].szFile) << r.arg;
        EXPECT_EQ(Utf8(L"Тест-плагин"), t->pLibs[0].szName);
        ASSERT_NE(nullptr, t->pLibs[0].pOps) << r.arg;
        EXPECT_EQ(GetModuleHandleW(r.file.c_str()), t->pLibs[0].pOps->hModule) << r.arg;
        ASSERT_EQ(3u, t->nDomains);
        const char *hosts[] = {"a.example", "b.example", "~e"};
        for (int i = 0; i < 3; i++) {
            EXPECT_STREQ(hosts[i], t->pDomains[i].szDomain);
            ASSERT_EQ(1u, t->pDomains[i].nLibs);
            EXPECT_EQ(&t->pLibs[0], t->pDomains[i].ppLibs[0]);
        }
    }
}

TEST_F(SinglePlugin, ADllThatIsNoPluginLeavesNoRegistryAndOneThatDoesNotLoadChangesNothing)
{
    for (const wchar_t *f : {L"tpt.dll", L"tpz.dll"}) {
        FreePluginTable(pPluginTable);
        pPluginTable = ParsePluginTable("old.example 0", L"old.dll Old");
        BoxCatcherArm();
        LoadSinglePlugin(Ansi(prog->file(f)).c_str(), &pPluginTable);
        EXPECT_EQ(1u, BoxCatcherTexts().size());
        EXPECT_EQ(nullptr, pPluginTable);
        EXPECT_EQ(nullptr, GetModuleHandleW(prog->file(f).c_str())) << "still loaded";
    }
    pPluginTable = ParsePluginTable("old.example 0", L"old.dll Old");
    PLUGINTABLE *before = pPluginTable;
    // A missing file, and a bare name that exists only on the DLL search path.
    SetCurrentDirectoryW(prog->path().c_str());
    for (const char *arg : {"missing.dll", "QavoShare.dll", ""}) {
        BoxCatcherArm();
        LoadSinglePlugin(arg, &pPluginTable);
        EXPECT_TRUE(BoxCatcherTexts().empty()) << arg;
        EXPECT_EQ(before, pPluginTable) << arg;
    }
}

} // namespace
