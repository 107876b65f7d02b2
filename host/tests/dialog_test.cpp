// The new-download dialog driven by messages, in-process: the stand-in main window holds
// the real task grid and the engine runs against the server kit.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include "kitfiles.h"
#include "modelist.h"
#include "standin.h"

namespace {

// ---- the stand-in plug-ins: "Alpha" shows its panel, "Beta" refuses every URL ----

std::vector<std::string> AskedUrls;     // what GetProcAndIddForUrl was asked, in order
int PanelRelays;                        // engine messages that reached the Alpha panel

INT_PTR CALLBACK AlphaPanelProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case UM_LOADSTATE:
        PanelRelays++;
        return TRUE;
    case WM_CLOSE:
        EndDialog(hwnd, 0);
        return TRUE;
    }
    return FALSE;
}

DLGPROC __cdecl AlphaGetProc(const char *url, int *idd)
{
    AskedUrls.push_back(url ? url : "");
    *idd = IDD_PLUGIN;
    return AlphaPanelProc;
}

DLGPROC __cdecl BetaGetProc(const char *url, int *idd)
{
    AskedUrls.push_back(url ? url : "");
    return NULL;
}

int32_t __cdecl NoAction(LDB *, int32_t, QUERYFN)
{
    return 0;
}

std::vector<std::pair<LDB *, int32_t>> AlphaActions;   // Alpha's HasAction calls, in order

int32_t __cdecl AlphaAction(LDB *task, int32_t action, QUERYFN)
{
    AlphaActions.push_back({task, action});
    return 0;
}

// Two bound libraries; alpha.test is served by Alpha then Beta.
struct TestRegistry {
    PLUGINOPS ops[2];
    PLUGINLIB libs[2];
    PLUGINLIB *run[2];
    PLUGINDOMAIN domain;
    PLUGINTABLE table;
    TestRegistry()
    {
        memset(this, 0, sizeof(*this));
        HMODULE self = GetModuleHandleW(NULL);
        ops[0] = {self, AlphaAction, AlphaGetProc, NULL};
        ops[1] = {self, NoAction, BetaGetProc, NULL};
        libs[0] = {(char *)"Alpha.dll", (char *)"Alpha", &ops[0]};
        libs[1] = {(char *)"Beta.dll", (char *)"Beta", &ops[1]};
        run[0] = &libs[0];
        run[1] = &libs[1];
        domain = {(char *)"alpha.test", 2, run};
        table.cbSize = sizeof(*this);       // the running registry's form
        table.nLibs = 2;
        table.nDomains = 1;
        table.pLibs = libs;
        table.pDomains = &domain;
    }
};

HWND Dlg()
{
    return hModelessDlg;
}

HWND Panel()
{
    return hModelessDlg ? GetDlgItem(hModelessDlg, IDC_MODEPANEL) : NULL;
}

LDB *Own()
{
    ADDDLGSTATE *st = iddGetState(hModelessDlg);
    return st ? st->pDlgLDB : NULL;
}

LRESULT Ask(UINT msg, WPARAM w = 0, LPARAM l = 0)
{
    return SendMessageW(Dlg(), msg, w, l);
}

std::wstring Text(HWND h)
{
    wchar_t buf[1024] = L"";
    GetWindowTextW(h, buf, 1024);
    return buf;
}

std::wstring ModeText(int i)
{
    return ModeItemText(Dlg(), i);
}

void Click(HWND parent, int id)
{
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(parent, id));
}

// A presses Enter on the focused control, through the program's message loop.
void PressEnter()
{
    HWND focus = GetFocus();
    PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(focus, WM_KEYUP, VK_RETURN, 0xC01C0001);
}

bool WaitClosed()
{
    return PumpUntil([] { return hModelessDlg == NULL; }, 5000);
}

int LastState(LDB *t)
{
    int s = 0x7FFF;
    for (const StateMsg &m : StateLog)
        if (m.task == t) s = m.state;
    return s;
}

class Env_ : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(StandInStart()); }
    void TearDown() override { StandInStop(); }
};
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Env_);

class AddDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        StateLog.clear();
        AskedUrls.clear();
        PanelRelays = 0;
        if (OpenClipboard(NULL)) {
            EmptyClipboard();
            CloseClipboard();
        }
    }
    void TearDown() override
    {
        if (hModelessDlg) {
            PostMessageW(hModelessDlg, WM_CLOSE, 0, 0);
            WaitClosed();
        }
        BoxCatcherDisarm();
        pPluginTable = NULL;
        EXPECT_EQ(nullptr, pLDBList);
        DropIdleTasks();
    }
    // Opens the dialog on a command-line record and waits for its first panel.
    void Open(const char *url, const wchar_t *folder)
    {
        ASSERT_EQ(0, iddOpenAddDlg(NewRecord(url, folder)));
        ASSERT_TRUE(PumpUntil([] { return Panel() != NULL; }, 5000));
    }
    std::string Url(const char *path) { return Env("QAVO_HTTP") + path; }
};

TEST_F(AddDlg, HandsOutTasksAndCancelReleasesThem)
{
    ASSERT_EQ(0, iddOpenAddDlg(NULL));
    EXPECT_EQ(13, iddOpenAddDlg(NULL));
    ASSERT_TRUE(PumpUntil([] { return Panel() != NULL; }, 5000));
    EXPECT_EQ(0, Ask(UM_GETLDBLIST));
    EXPECT_EQ(0, Ask(UM_GETLDB, (WPARAM)-1));           // byte counts out of range
    EXPECT_EQ(0, Ask(UM_GETLDB, 0x7FFFFFFF));
    EXPECT_EQ(0, Ask(UM_GETLDBLIST));

    LDB *first = (LDB *)Ask(UM_GETLDB, 60);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Own());                            // the own task, grown
    EXPECT_EQ((char *)first + sizeof(LDB), first->pAdv);
    LDB *second = (LDB *)Ask(UM_GETLDB, 0);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    LDBLIST *list = (LDBLIST *)Ask(UM_GETLDBLIST);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(2u, list->nCount);
    EXPECT_EQ(first, list->pItems[0]);
    EXPECT_EQ(second, list->pItems[1]);
    EXPECT_EQ(2u, CommStruct.nLDBs);
    EXPECT_EQ(&CommStruct, second->pInCom);
    EXPECT_EQ(LDBS_UNLISTED, second->state);

    LDB *third = (LDB *)Ask(UM_GETLDB, 0);
    EXPECT_EQ(0, Ask(UM_FREELDB, 0, (LPARAM)third));
    EXPECT_EQ(2u, list->nCount);
    EXPECT_EQ(2u, CommStruct.nLDBs);

    // Cancel: the tasks that got no row leave the engine list.
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(0u, CommStruct.nLDBs);
    EXPECT_EQ(0, TreeRowCount());
}

// "Later" on many handed-out tasks commits every one in list order: each gets its row at the
// end of the tree, stays stopped and is reported once; a task deleted while the commit
// reports task 120 is left out, the others stay whole: one further on, task 120 itself, or
// one the walk has already committed.
TEST_F(AddDlg, LaterCommitsEveryTaskInListOrder)
{
    const int n = 300;
    std::vector<LDB *> t;
    for (int goneAt : {200, 120, 50}) {
        DropIdleTasks();
        StateLog.clear();
        t.clear();
        ASSERT_EQ(0, iddOpenAddDlg(NULL));
        ASSERT_TRUE(PumpUntil([] { return Panel() != NULL; }, 5000));
        for (int i = 0; i < n; i++) {
            LDB *p = (LDB *)Ask(UM_GETLDB, 0, t.empty() ? 0 : (LPARAM)t.back());
            ASSERT_NE(nullptr, p) << i;
            char url[64];
            snprintf(url, sizeof url, "http://many.example/f%d.bin", i);
            p->url = (char *)LocalAlloc(LMEM_FIXED, strlen(url) + 1);
            strcpy(p->url, url);
            p->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, 16);
            wcscpy(p->sPath, L"C:\\dl\\");
            t.push_back(p);
        }
        ASSERT_EQ((uint32_t)n, CommStruct.nLDBs);
        LDB *gone = t[goneAt];
        int deleted = -1;
        OnState = [&](LDB *task, int) {
            if (task == t[120] && deleted == -1) deleted = iddDeleteLDB(gone);
        };
        HoldFrees = true;                        // the deleted record stays readable
        PostMessageW(Dlg(), WM_CLOSE, 2, 0);
        ASSERT_TRUE(WaitClosed());
        OnState = nullptr;
        EXPECT_EQ(0, deleted) << goneAt;
        ASSERT_EQ((uint32_t)n - 1, CommStruct.nLDBs) << goneAt;
        HWND tree = GetDlgItem(hMainWnd, IDC_TASKTREE);
        HTXITEM row = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_ROOT, 0);
        uint32_t k = 0;
        for (int i = 0; i < n; i++) {
            if (t[i] == gone) continue;
            ASSERT_EQ(t[i], CommStruct.ppLDBs[k]) << goneAt << " " << i;
            EXPECT_EQ(LDBS_IDLE, t[i]->state) << goneAt << " " << i;
            ASSERT_EQ(t[i]->item, row) << goneAt << " " << i;      // the rows in the same order
            int reported = 0;
            for (const StateMsg &m : StateLog) reported += m.task == t[i];
            EXPECT_EQ(1, reported) << goneAt << " " << i;
            row = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)row);
            k++;
        }
        EXPECT_EQ(nullptr, row) << goneAt;
        EXPECT_EQ(nullptr, gone->item) << goneAt;
        HoldFrees = false;
        for (LDB *p : HeldFrees) wmUM_FREETASKmsg((LPARAM)p);
        HeldFrees.clear();
    }

    // A cancel releases every one of them: none is left listed.
    ASSERT_EQ(0, iddOpenAddDlg(NULL));
    ASSERT_TRUE(PumpUntil([] { return Panel() != NULL; }, 5000));
    for (int i = 0; i < n; i++) ASSERT_NE(0, Ask(UM_GETLDB)) << i;
    ASSERT_EQ((uint32_t)(2 * n - 1), CommStruct.nLDBs);
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ((uint32_t)n - 1, CommStruct.nLDBs);
}

TEST_F(AddDlg, PostedAddActsOnlyOnItsOwnTasks)
{
    Open("host.test/a.bin", NULL);
    EXPECT_EQ(L"http://host.test/a.bin", Text(GetDlgItem(Dlg(), IDC_ADDURL)));
    LDB *stranger = cfNewLDB(0);
    EXPECT_EQ(22, Ask(UM_ADD, 0, (LPARAM)stranger));
    EXPECT_EQ(nullptr, stranger->item);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(Dlg(), IDC_ADDURL)));
    cfFreeLDB(stranger);
}

TEST_F(AddDlg, PlainPanelChecksSchemeAndPathLength)
{
    std::wstring folder = L"C:\\" + std::wstring(246, L'd') + L"\\";     // 250 characters
    Open("file:///etc/passwd", folder.c_str());
    BoxCatcherArm();
    Click(Panel(), IDOK);
    Pump(100);
    ASSERT_EQ(1u, BoxCatcherTexts().size());
    EXPECT_EQ(L"Введён неверный URL!", BoxCatcherTexts()[0]);
    ASSERT_NE(nullptr, Dlg());

    SetDlgItemTextA(Dlg(), IDC_ADDURL, ("HTTP" + Url("/host/later.bin").substr(4)).c_str());
    SetDlgItemTextW(Panel(), IDC_PLAINNAME, L"0123456789");            // 250 + 10 + 1
    Click(Panel(), IDCANCEL);
    Pump(100);
    ASSERT_EQ(2u, BoxCatcherTexts().size());
    EXPECT_EQ(L"Длинна пути сохранения не может превышать 260 символов!", BoxCatcherTexts()[1]);
    ASSERT_NE(nullptr, Dlg());

    SetDlgItemTextW(Panel(), IDC_PLAINNAME, L"012345678");             // 250 + 9 + 1 = 260
    LDB *task = Own();
    Click(Panel(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(2u, BoxCatcherTexts().size());
    ASSERT_NE(nullptr, task->item);
    EXPECT_EQ(LDBS_IDLE, task->state);
    EXPECT_EQ(0, LastState(task));
    EXPECT_EQ(folder + L"012345678", task->sPath);
    EXPECT_EQ(5, task->nCWDs);
    EXPECT_EQ(-1, task->IDplugin);
    EXPECT_EQ(1, TreeRowCount());
}

TEST_F(AddDlg, EnterAfterARelayedRunningStateStillAdds)
{
    std::string served = ServeFile("host", "enter.bin", 300000);
    std::wstring folder = TargetFolder(L"enter");
    Open(Url("/host/enter.bin").c_str(), folder.c_str());
    LDB *task = (LDB *)Ask(UM_GETLDB);                  // the list now holds the own task
    ASSERT_EQ(Own(), task);
    iddRelayToAddDlg(UM_LOADSTATE, LDBS_RUNNING, task);  // also DM_SETDEFID with "Позже"
    SetFocus(GetDlgItem(Dlg(), IDC_ADDURL));
    PressEnter();
    ASSERT_TRUE(WaitClosed());
    ASSERT_NE(nullptr, task->item);
    ASSERT_TRUE(PumpUntil([&] { return LastState(task) == LDBS_COMPLETE || LastState(task) == 0; }, 60000));
    EXPECT_EQ(LDBS_COMPLETE, LastState(task));
    EXPECT_TRUE(served == ReadFile(folder + L"enter.bin")) << "the file differs from the server's";
}

TEST_F(AddDlg, EnterOnAFocusedLaterButtonAddsWithoutStarting)
{
    ServeFile("host", "later.bin", 1000);
    std::wstring folder = TargetFolder(L"later");
    Open(Url("/host/later.bin").c_str(), folder.c_str());
    LDB *task = Own();
    HWND later = GetDlgItem(Panel(), IDCANCEL);
    SendMessageW(Dlg(), WM_NEXTDLGCTL, (WPARAM)later, TRUE);
    ASSERT_EQ(later, GetFocus());
    PressEnter();
    ASSERT_TRUE(WaitClosed());
    ASSERT_NE(nullptr, task->item);
    EXPECT_EQ(LDBS_IDLE, task->state);
    EXPECT_EQ(0, LastState(task));
    Pump(300);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"later.bin").c_str()));
}

TEST_F(AddDlg, ModeListOffersTheHostsPlugins)
{
    TestRegistry reg;
    pPluginTable = &reg.table;
    Open("alpha.test/page", NULL);
    HWND mode = GetDlgItem(Dlg(), IDC_ADDMODE);
    ASSERT_EQ(3, SendMessageW(mode, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"Загрузить файл по URL", ModeText(0));
    EXPECT_EQ(L"Alpha", ModeText(1));
    EXPECT_EQ(1, SendMessageW(mode, CB_GETCURSEL, 0, 0));
    ASSERT_EQ(1u, AskedUrls.size());
    EXPECT_EQ("http://alpha.test/page", AskedUrls[0]);
    EXPECT_EQ(nullptr, GetDlgItem(Panel(), IDC_PLAINNAME));           // Alpha's panel

    // A relayed engine message reaches the panel once per list entry.
    LDB *task = (LDB *)Ask(UM_GETLDB);
    iddRelayToAddDlg(UM_LOADSTATE, (WPARAM)LDBS_COMPLETE, task);
    LDB *stranger = cfNewLDB(0);
    iddRelayToAddDlg(UM_LOADSTATE, (WPARAM)LDBS_COMPLETE, stranger);
    cfFreeLDB(stranger);
    EXPECT_EQ(1, PanelRelays);

    // Beta refuses: asked about the URL the field shows now, marked once, plain panel.
    SetDlgItemTextA(Dlg(), IDC_ADDURL, "http://alpha.test/other");
    for (int round = 0; round < 2; round++) {
        SendMessageW(mode, CB_SETCURSEL, 2, 0);
        SendMessageW(Dlg(), WM_COMMAND, MAKEWPARAM(IDC_ADDMODE, CBN_SELENDOK), (LPARAM)mode);
        EXPECT_EQ(L"Beta Не поддерживает этот URL!", ModeText(2));
        EXPECT_EQ(0, SendMessageW(mode, CB_GETCURSEL, 0, 0));
        EXPECT_NE(nullptr, GetDlgItem(Panel(), IDC_PLAINNAME));
    }
    ASSERT_EQ(3u, AskedUrls.size());
    EXPECT_EQ("http://alpha.test/other", AskedUrls[1]);
}

TEST_F(AddDlg, CancelOffersThePluginItsDataBeforeTheRelease)
{
    TestRegistry reg;
    pPluginTable = &reg.table;
    Open("alpha.test/page", NULL);
    LDB *withData = (LDB *)Ask(UM_GETLDB, 16);
    LDB *without = (LDB *)Ask(UM_GETLDB, 0);
    ASSERT_NE(nullptr, withData);
    ASSERT_NE(nullptr, without);
    EXPECT_EQ(1, withData->IDplugin);
    AlphaActions.clear();
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    ASSERT_EQ(1u, AlphaActions.size());
    EXPECT_EQ(withData, AlphaActions[0].first);
    EXPECT_EQ(HA_RELEASE, AlphaActions[0].second);
    EXPECT_EQ(0u, CommStruct.nLDBs);
}

TEST_F(AddDlg, EditingATaskOfAnUnknownPluginShowsThePlainPanel)
{
    TestRegistry reg;
    pPluginTable = &reg.table;
    LDB *task = NewRecord("http://alpha.test/x", L"C:\\dl\\name.bin");
    ASSERT_EQ(0, iddUM_ADDstOk(task, 0));
    task->IDplugin = 7;                                  // beyond the two libraries
    ASSERT_EQ(0, iddOpenAddDlg(task));
    ASSERT_TRUE(PumpUntil([] { return Panel() != NULL; }, 5000));
    HWND mode = GetDlgItem(Dlg(), IDC_ADDMODE);
    EXPECT_EQ(1, SendMessageW(mode, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"Загрузить файл по URL", ModeText(0));
    EXPECT_FALSE(IsWindowEnabled(mode));
    EXPECT_EQ(L"name.bin", Text(GetDlgItem(Panel(), IDC_PLAINNAME)));
    EXPECT_EQ(L"C:\\dl\\", Text(GetDlgItem(Dlg(), IDC_ADDFOLDER)));
    EXPECT_TRUE(AskedUrls.empty());
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    EXPECT_EQ(task, CommStruct.ppLDBs[0]);              // an edited task stays
}

TEST_F(AddDlg, FailedOpeningsKeepNothing)
{
    LDB *task = NewRecord("http://host.test/f", NULL);
    ASSERT_EQ(0, iddUM_ADDstOk(task, 0));
    // A group master whose children are not behind it.
    task->flags |= LDBF_MASTER;
    task->nChilds = 1;
    EXPECT_EQ(5, iddOpenAddDlg(task));
    EXPECT_EQ(nullptr, pLDBList);
    task->flags &= ~LDBF_MASTER;
    task->nChilds = 0;
    // The window cannot be made (its owner is gone): the list made for it goes too.
    HWND main = hMainWnd;
    HWND gone = CreateWindowW(L"STATIC", L"", 0, 0, 0, 1, 1, NULL, NULL, NULL, NULL);
    DestroyWindow(gone);
    hMainWnd = gone;
    EXPECT_NE(0, iddOpenAddDlg(task));
    hMainWnd = main;
    EXPECT_EQ(nullptr, pLDBList);
    EXPECT_EQ(nullptr, hModelessDlg);
    ASSERT_EQ(0, iddOpenAddDlg(NULL));
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
}

// ---- plug-ins bound through the registry ----

// Two accepting plug-ins on switch.test; each answers HA_RELEASE with its veto (0 = none).
int32_t SwitchVeto;
std::vector<std::pair<LDB *, int32_t>> SwitchActions;

int32_t __cdecl SwitchAction(LDB *task, int32_t action, QUERYFN)
{
    SwitchActions.push_back({task, action});
    return action == HA_RELEASE ? SwitchVeto : 0;
}

struct SwitchRegistry {
    PLUGINOPS ops[2];
    PLUGINTABLE *table;
    SwitchRegistry()
    {
        SwitchActions.clear();
        SwitchVeto = 0;
        table = ParsePluginTable("switch.test 0,1", L"a.dll Alpha;g.dll Gamma");
        HMODULE self = GetModuleHandleW(NULL);
        for (int i = 0; i < 2; i++) {
            ops[i] = {self, SwitchAction, AlphaGetProc, NULL};
            table->pLibs[i].pOps = &ops[i];
        }
        pPluginTable = table;
    }
    ~SwitchRegistry()
    {
        for (int i = 0; i < 2; i++) table->pLibs[i].pOps = NULL;
        FreePluginTable(table);
    }
};

void SelectMode(int item)
{
    PickMode(Dlg(), item);
}

TEST_F(AddDlg, LeavingAPluginReleasesTheTasksItsPanelTook)
{
    SwitchRegistry reg;
    Open("switch.test/p", NULL);
    LDB *own = (LDB *)Ask(UM_GETLDB, 32);
    LDB *more = (LDB *)Ask(UM_GETLDB, 32);
    ASSERT_NE(nullptr, own);
    ASSERT_NE(nullptr, more);
    EXPECT_EQ(1, own->IDplugin);
    ASSERT_EQ(2u, CommStruct.nLDBs);

    SelectMode(2);                                  // Gamma
    ASSERT_EQ(2u, SwitchActions.size());
    EXPECT_EQ(std::make_pair(own, (int32_t)HA_RELEASE), SwitchActions[0]);
    EXPECT_EQ(std::make_pair(more, (int32_t)HA_RELEASE), SwitchActions[1]);
    EXPECT_EQ(0u, CommStruct.nLDBs);
    EXPECT_EQ(nullptr, pLDBList);
    // Gamma's panel starts afresh: a new own record, no list, and its tasks carry its id.
    LDB *fresh = Own();
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(-1, fresh->IDplugin);
    EXPECT_EQ(nullptr, fresh->pAdv);
    EXPECT_EQ(0, Ask(UM_GETLDBLIST));
    LDB *gammas = (LDB *)Ask(UM_GETLDB, 32);
    EXPECT_EQ(Own(), gammas);
    EXPECT_EQ(2, gammas->IDplugin);

    // A refusal keeps the task in the engine list, but off the dialog's list.
    SwitchVeto = 1;
    SwitchActions.clear();
    SelectMode(0);                                  // the plain download
    ASSERT_EQ(1u, SwitchActions.size());
    EXPECT_EQ(nullptr, pLDBList);
    ASSERT_EQ(1u, CommStruct.nLDBs);
    EXPECT_EQ(gammas, CommStruct.ppLDBs[0]);
    EXPECT_NE(gammas, Own());
    EXPECT_NE(nullptr, GetDlgItem(Panel(), IDC_PLAINNAME));
    SwitchVeto = 0;
}

TEST_F(AddDlg, CancelHonoursTheVetoOfEachTask)
{
    SwitchRegistry reg;
    Open("switch.test/p", NULL);
    LDB *kept = (LDB *)Ask(UM_GETLDB, 32);
    LDB *gone = (LDB *)Ask(UM_GETLDB, 32);
    ASSERT_EQ(2u, CommStruct.nLDBs);
    SwitchVeto = 1;
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    // Both were offered; both refused, both stay in the engine list without rows.
    EXPECT_EQ(2u, SwitchActions.size());
    ASSERT_EQ(2u, CommStruct.nLDBs);
    EXPECT_EQ(kept, CommStruct.ppLDBs[0]);
    EXPECT_EQ(gone, CommStruct.ppLDBs[1]);
    EXPECT_EQ(nullptr, kept->item);
    SwitchVeto = 0;
}

// A plug-in that shows a box while it is offered a task: the user cancels the dialog meanwhile.
size_t AskedWhenClosed;
int32_t __cdecl BoxingAction(LDB *task, int32_t action, QUERYFN)
{
    static bool inBox;
    SwitchActions.push_back({task, action});
    if (action == HA_RELEASE && !inBox && hModelessDlg) {
        inBox = true;
        PostMessageW(hModelessDlg, WM_COMMAND, IDCANCEL, 0);
        PumpUntil([] { return hModelessDlg == NULL; }, 5000);   // the box's message loop
        AskedWhenClosed = AskedUrls.size();
        inBox = false;
    }
    return 0;
}

TEST_F(AddDlg, ADialogClosedWhileAPluginIsOfferedItsTasksMakesNoPanel)
{
    SwitchRegistry reg;
    reg.ops[0].HasAction = BoxingAction;
    Open("switch.test/p", NULL);
    LDB *task = (LDB *)Ask(UM_GETLDB, 32);
    ASSERT_NE(nullptr, task);
    AskedWhenClosed = 0;
    HWND dlg = Dlg();
    PickMode(dlg, 2);                               // Gamma; Alpha is offered its task
    EXPECT_EQ(nullptr, hModelessDlg);
    EXPECT_FALSE(IsWindow(dlg));
    EXPECT_NE(0u, AskedWhenClosed);
    EXPECT_EQ(AskedWhenClosed, AskedUrls.size()) << "a panel was asked for after the close";
    EXPECT_EQ(0u, CommStruct.nLDBs);
}

// A plug-in that deletes the task it is offered, inside the offer, and agrees.
int32_t __cdecl DeletingAction(LDB *task, int32_t action, QUERYFN)
{
    SwitchActions.push_back({task, action});
    if (action == HA_RELEASE) {
        EXPECT_EQ(0, plcDeleteLoadTask(task));      // slot 2 of "DLcontrol"
    }
    return 0;
}

TEST_F(AddDlg, ATaskDeletedDuringItsReleaseOfferIsNotTouchedAgain)
{
    SwitchRegistry reg;
    reg.ops[0].HasAction = DeletingAction;
    Open("switch.test/p", NULL);
    LDB *task = (LDB *)Ask(UM_GETLDB, 32);
    ASSERT_NE(nullptr, task);
    LDB copy = *task;
    HoldFrees = true;
    HeldFrees.clear();
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    HoldFrees = false;
    ASSERT_EQ(1u, SwitchActions.size());
    EXPECT_EQ(0u, CommStruct.nLDBs);
    // Freed once, through the deferred free, and not before: the record is untouched.
    ASSERT_EQ(std::vector<LDB *>{task}, HeldFrees);
    EXPECT_EQ(0, memcmp(&copy, task, offsetof(LDB, pInCom)));
    EXPECT_EQ(1, wmUM_FREETASKmsg((LPARAM)task));
}

TEST_F(AddDlg, APluginFileThatIsNoBareNameIsRefusedWithTheBox)
{
    PLUGINTABLE *t = ParsePluginTable("evil.test 0,1,2", L"..\\x.dll Up;C:\\x.dll Drive;nothere.dll Missing");
    pPluginTable = t;
    BoxCatcherArm();
    Open("evil.test/p", NULL);
    SelectMode(2);
    SelectMode(3);
    // Each selection tries again and shows its box; the focus a box takes from the URL
    // field reselects the host's first plug-in, which shows its box once more.
    std::vector<std::wstring> boxes = BoxCatcherTexts();
    ASSERT_GE(boxes.size(), 3u);
    for (size_t i = 3; i < boxes.size(); i++) EXPECT_EQ(boxes[0], boxes[i]);
    EXPECT_EQ(L"Не удалось загрузить плагин (в UTF8): ..\\x.dll\nКод ошибки: 0х7b", boxes[0]);
    EXPECT_EQ(L"Не удалось загрузить плагин (в UTF8): C:\\x.dll\nКод ошибки: 0х7b", boxes[1]);
    EXPECT_EQ(L"Не удалось загрузить плагин (в UTF8): nothere.dll\nКод ошибки: 0х7e", boxes[2]);
    EXPECT_EQ(L"Up Не поддерживает этот URL!", ModeText(1));
    EXPECT_NE(nullptr, GetDlgItem(Panel(), IDC_PLAINNAME));
    for (uint32_t i = 0; i < t->nLibs; i++) EXPECT_EQ(nullptr, t->pLibs[i].pOps);
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    FreePluginTable(t);
}

TEST_F(AddDlg, APluginIsBoundFromTheProgramFolderOnFirstUse)
{
    std::wstring folder = TargetFolder(L"progdir");
    ASSERT_TRUE(CopyFileW((TestPluginDir() + L"tpa.dll").c_str(), (folder + L"tpa.dll").c_str(), FALSE));
    wchar_t saved[MAX_PATH];
    wcscpy(saved, ProgramDir);
    wcscpy(ProgramDir, folder.c_str());
    PLUGINTABLE *t = ParsePluginTable("tp.example 0", L"tpa.dll Тест-плагин");
    pPluginTable = t;
    Open("tp.example/page", NULL);
    ASSERT_NE(nullptr, t->pLibs[0].pOps);
    EXPECT_EQ(GetModuleHandleW((folder + L"tpa.dll").c_str()), t->pLibs[0].pOps->hModule);
    EXPECT_EQ(L"Тест-плагин", ModeText(1));
    EXPECT_EQ(L"Нажми Анализ", Text(GetDlgItem(Panel(), 1000)));
    PLUGINOPS *bound = t->pLibs[0].pOps;
    SelectMode(0);
    SelectMode(1);                                  // bound once, kept
    EXPECT_EQ(bound, t->pLibs[0].pOps);
    Click(Dlg(), IDCANCEL);
    ASSERT_TRUE(WaitClosed());
    wcscpy(ProgramDir, saved);
    FreePluginTable(t);
    EXPECT_EQ(nullptr, GetModuleHandleW((folder + L"tpa.dll").c_str()));
}

// ---- a panel's start modes, its reset and the host table ----

// A local-heap copy of a text, as a panel hands a URL over.
char *LocalText(const std::string &text)
{
    char *t = (char *)LocalAlloc(LMEM_FIXED, text.size() + 1);
    memcpy(t, text.c_str(), text.size() + 1);
    return t;
}

TEST_F(AddDlg, StartNowRunsBesideAFullQueueAndResetKeepsOrClosesHandles)
{
    ServeFile("host", "blocker.bin", 400000);
    ServeFile("host", "queued.bin", 2000);
    std::wstring folder = TargetFolder(L"startnow");
    struct Restore {        // whatever fails: the tasks stop, the limit comes back
        int16_t maxLoads = Settings.MaxLoads;
        std::vector<LDB *> tasks;
        ~Restore()
        {
            for (LDB *t : tasks) cfStopLDB(t);
            PumpUntil([&] {
                for (LDB *t : tasks)
                    if (LDBS_ISRUNNING(t->state)) return false;
                return true;
            }, 20000);
            Settings.MaxLoads = maxLoads;
        }
    } restore;
    Settings.MaxLoads = 1;
    LDB *blocker = NewRecord(Url("/host/blocker.bin?rate=20k").c_str(), (folder + L"blocker.bin").c_str());
    restore.tasks.push_back(blocker);
    ASSERT_EQ(0, iddUM_ADDstOk(blocker, 1));
    ASSERT_TRUE(PumpUntil([&] { return LastState(blocker) == LDBS_RUNNING; }, 20000)) << "the only place is taken";

    // A plug-in's analysis: its page is fetched at once, a queued task waits.
    Open(Url("/status/403").c_str(), folder.c_str());
    LDB *page = (LDB *)Ask(UM_GETLDB);
    ASSERT_EQ(Own(), page);
    ASSERT_EQ(1, Ask(UM_PREPARELOAD));
    LDB *waiting = (LDB *)Ask(UM_GETLDB);
    ASSERT_NE(nullptr, waiting);
    waiting->url = LocalText(Url("/host/queued.bin"));
    restore.tasks.push_back(waiting);
    EXPECT_EQ(0, Ask(UM_ADD, 0, (LPARAM)waiting));
    EXPECT_EQ(LDBS_QUEUED, waiting->state);
    page->flags |= LDBF_INMEMORY;
    EXPECT_EQ(0, Ask(UM_ADD, 1, (LPARAM)page));
    EXPECT_NE(nullptr, page->item);
    EXPECT_EQ(1, page->nCWDs);
    EXPECT_TRUE(page->flags & LDBF_NOREDIRECT);
    ASSERT_TRUE(PumpUntil([&] { return LastState(page) == LDBS_IDLE || !LDBS_ISRUNNING(blocker->state); }, 30000));
    ASSERT_EQ(LDBS_IDLE, LastState(page)) << "the page was fetched while the only place was taken";
    EXPECT_TRUE(LDBS_ISRUNNING(blocker->state));
    EXPECT_EQ(LDBS_QUEUED, waiting->state) << "a queued task still waits for its place";
    ASSERT_TRUE(page->stream && page->pPeers && page->pPeers[0].handle);
    EXPECT_STREQ("forbidden page\n", (const char *)page->stream);

    // Reset: refused without a task and for a running one; an idle task keeps its handles
    // unless asked to close them.
    EXPECT_EQ(0, Ask(UM_RESETLDB, 1, 0));
    EXPECT_EQ(0, Ask(UM_RESETLDB, 1, (LPARAM)blocker));
    EXPECT_NE(nullptr, blocker->url);
    EXPECT_EQ(1, Ask(UM_RESETLDB, 0, (LPARAM)page));
    EXPECT_EQ(nullptr, page->url);
    EXPECT_EQ(nullptr, page->stream);
    EXPECT_EQ(0, page->flags & (LDBF_INMEMORY | LDBF_NOREDIRECT));
    EXPECT_EQ(LDBS_IDLE, page->state);
    EXPECT_NE(nullptr, page->pPeers[0].handle) << "kept for the next page";
    EXPECT_EQ(1, Ask(UM_RESETLDB, 1, (LPARAM)page));
    EXPECT_EQ(nullptr, page->pPeers[0].handle);
}

TEST_F(AddDlg, HostInterfaceAnswerIsTheHostsTable)
{
    void **table = plcGetUinknown();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(reinterpret_cast<void *>(plcQueryInterface), table[UK_QUERY]);
    Open("host.test/iface.bin", NULL);
    EXPECT_EQ((LRESULT)table, Ask(UM_GETHOSTIFACE));
}

} // namespace
