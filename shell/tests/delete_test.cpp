// Task deletion with the real main window (engine structure without its thread, so tasks keep
// the states a test gives them): single tasks, groups with sub-group rows, refusals, the
// owning plug-in's veto and a plug-in that deletes its task while it is asked, the
// file-exists question's task, and the Delete key through the accelerator table.
#include <gtest/gtest.h>
#include "shell_internal.h"
#include "../../host/QavoHost.h"
#include "shelltest.h"
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

HWND Tree() { return GetDlgItem(hMainWnd, IDC_TASKTREE); }

HTXITEM InsertRow(HTXITEM parent, LDB *task)
{
    TXINSERTSTRUCT ins = {};
    ins.hParent = parent;
    ins.hInsertAfter = TXI_LAST;
    ins.item.mask = TXIF_PARAM;
    ins.item.lParam = (LPARAM)task;
    return (HTXITEM)SendMessageW(Tree(), TXM_INSERTITEM, 0, (LPARAM)&ins);
}

// A listed task in state 0 with a row under parent (0: top level); no row with noRow.
LDB *AddTask(HTXITEM parent = NULL, bool noRow = false)
{
    LDB *p = cfNewLDB(0);
    if (!noRow) p->item = InsertRow(parent, p);
    cfAddLDB(&CommStruct, p);
    p->state = 0;
    return p;
}

// A master with its row and n children listed right behind it; with sub > 0 the children
// from index sub on sit under a sub-group row inside the master's row.
LDB *AddGroup(int n, std::vector<LDB *> *children, int sub = -1, HTXITEM *subRow = NULL)
{
    LDB *m = AddTask();
    m->flags |= LDBF_MASTER;
    HTXITEM group = NULL;
    for (int i = 0; i < n; i++) {
        if (i == sub) {
            group = InsertRow(m->item, NULL);
            if (subRow) *subRow = group;
        }
        LDB *c = AddTask(group ? group : m->item);
        c->flags |= LDBF_CHILD;
        c->link = m;
        m->nChilds++;
        children->push_back(c);
    }
    return m;
}

bool Listed(const LDB *p) { return wmIsLiveLDB(p) != 0; }

int RowCount() { return (int)SendMessageW(Tree(), TXM_GETCOUNT, 0, 0); }

void SelectRow(HTXITEM row) { SendMessageW(Tree(), TXM_SELECTITEM, 0, (LPARAM)row); }

// What an in-test plug-in does when it is asked to release a task.
int32_t gReply;
int gAsked;
bool gDeleteItself;
bool gStartIt;

int32_t __cdecl TestHasAction(LDB *task, int32_t action, QUERYFN)
{
    if (action != HA_RELEASE) return 0;
    gAsked++;
    if (gDeleteItself) iddDeleteLDB(task);  // what its "DLcontrol" delete slot does
    if (gStartIt) cfStartLDB(&CommStruct, task, 0);  // what its start slot does
    return gReply;
}

PLUGINOPS gOps = {NULL, TestHasAction, NULL, NULL};
PLUGINLIB gLib = {(char *)u8"плагин.dll", (char *)"Test", &gOps};
PLUGINTABLE gTable;

class Deletion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(OpenMainWindow(false));
        ShowWindow(hMainWnd, SW_SHOW);
        hAccelTable = LoadAcceleratorsW(hAppInstance, MAKEINTRESOURCEW(IDR_ACCEL));
        gTable.cbSize = sizeof(gTable);
        gTable.nLibs = 1;
        gTable.pLibs = &gLib;
        pPluginTable = &gTable;
    }
    static void TearDownTestSuite()
    {
        pPluginTable = NULL;
        CloseMainWindow();
    }
    void SetUp() override
    {
        gReply = 0;
        gAsked = 0;
        gDeleteItself = false;
        gStartIt = false;
    }
    void TearDown() override
    {
        // Whatever a test left goes, so the next one starts with an empty tree.
        while (CommStruct.nLDBs) {
            LDB *p = CommStruct.ppLDBs[CommStruct.nLDBs - 1];
            p->state = 0;
            p->nChilds = 0;
            p->IDplugin = -1;
            cfRemoveLDB(&CommStruct, p, 0);
            wmFreeLDBLater(p);
        }
        while (HTXITEM row = (HTXITEM)SendMessageW(Tree(), TXM_GETNEXTITEM, TXGN_ROOT, 0))
            SendMessageW(Tree(), TXM_DELETEITEM, 0, (LPARAM)row);
        Pump(50);
    }
};

TEST_F(Deletion, SingleTasks)
{
    // No caret row: 19.
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, NULL), 19);
    // No row: 22, nothing changes.
    LDB *rowless = AddTask(NULL, true);
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, rowless), 22);
    EXPECT_TRUE(Listed(rowless));
    // Queued, running, stopping: 13, nothing changes.
    for (int state : {LDBS_QUEUED, LDBS_RUNNING, LDBS_STOPPING, LDBS_STARTNOW}) {
        LDB *p = AddTask();
        p->state = (int8_t)state;
        EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, p), 13) << state;
        EXPECT_TRUE(Listed(p));
        EXPECT_EQ(TaskCell(p->item, 0), L"") << state;  // the row is still there
        p->state = 0;
    }
    // A stopped task at the caret goes: its list entry, its row, and the console's task.
    LDB *p = AddTask();
    SelectRow(p->item);
    CommStruct.pCurLDB = p;
    int rows = RowCount();
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, NULL), 0);
    EXPECT_FALSE(Listed(p));
    EXPECT_EQ(RowCount(), rows - 1);
    EXPECT_NE(CommStruct.pCurLDB, p);
    EXPECT_EQ(wmTaskStatus(p), WMTASK_FREEING);  // freed once posted messages are handled
    Pump(50);
    EXPECT_EQ(wmTaskStatus(p), WMTASK_NONE);
}

TEST_F(Deletion, RefusalOfARunningTaskIsLogged)
{
    TempDir dir(L"del");
    LDB *p = AddTask();
    p->state = LDBS_RUNNING;
    // A task that never started has no log channel: no line.
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, p), 13);
    EXPECT_EQ(p->nLogText, 0u);
    // With a channel the refusal is written into it.
    FILE *log = _wfopen(dir.file(L"log.txt").c_str(), L"wb");
    ASSERT_NE(log, nullptr);
    setvbuf(log, NULL, _IONBF, 0);
    p->pLogStream = log;
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, p), 13);
    p->pLogStream = NULL;
    fclose(log);
    EXPECT_EQ(ReadBytes(dir.file(L"log.txt")), "Нельзя удалить работающую загрузку! Сперва останови её!\n");
    p->state = 0;
}

TEST_F(Deletion, AMasterGoesWithItsChildren)
{
    std::vector<LDB *> kids;
    LDB *other = AddTask();
    LDB *m = AddGroup(3, &kids, 2);
    LDB *after = AddTask();
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, m), 0);
    EXPECT_FALSE(Listed(m));
    for (LDB *k : kids) EXPECT_FALSE(Listed(k));
    EXPECT_TRUE(Listed(other));
    EXPECT_TRUE(Listed(after));
    EXPECT_EQ(RowCount(), 2);
    EXPECT_EQ(CommStruct.nLDBs, 2u);
}

TEST_F(Deletion, AGroupStopsAtAQueuedChild)
{
    std::vector<LDB *> kids;
    LDB *m = AddGroup(4, &kids);
    kids[2]->state = LDBS_QUEUED;
    CommStruct.pCurLDB = kids[0];
    SelectRow(kids[3]->item);
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, m), 13);
    EXPECT_EQ(CommStruct.pCurLDB, kids[3]);  // the caret task, though the group was refused
    EXPECT_FALSE(Listed(kids[0]));
    EXPECT_FALSE(Listed(kids[1]));
    EXPECT_TRUE(Listed(kids[2]));
    EXPECT_TRUE(Listed(kids[3]));
    EXPECT_TRUE(Listed(m));
    EXPECT_EQ(m->nChilds, 2u);  // counts the children left
    // A child of a running master is refused on its own as well.
    kids[2]->state = 0;
    m->state = LDBS_RUNNING;
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, kids[3]), 13);
    EXPECT_TRUE(Listed(kids[3]));
    m->state = 0;
}

TEST_F(Deletion, AnOverstatedCountDeletesOnlyTheGroup)
{
    std::vector<LDB *> kids;
    LDB *m = AddGroup(2, &kids);
    LDB *unrelated1 = AddTask();
    LDB *unrelated2 = AddTask();
    m->nChilds = 7;  // more than follow it
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, m), 0);
    EXPECT_FALSE(Listed(m));
    EXPECT_TRUE(Listed(unrelated1));
    EXPECT_TRUE(Listed(unrelated2));
    EXPECT_EQ(CommStruct.nLDBs, 2u);
    EXPECT_EQ(RowCount(), 2);
}

TEST_F(Deletion, TheLastChildTakesItsRowOrTheMaster)
{
    // Directly under the master's row: the master goes with its last child.
    std::vector<LDB *> kids;
    LDB *m = AddGroup(2, &kids);
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, kids[0]), 0);
    EXPECT_TRUE(Listed(m));
    EXPECT_EQ(m->nChilds, 1u);
    EXPECT_EQ(TaskCell(m->item, 1), L"0/1 Стоп");  // the master's text counts what is left
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, kids[1]), 0);
    EXPECT_FALSE(Listed(m));
    EXPECT_EQ(RowCount(), 0);

    // Under a sub-group row: the row goes with its last child, the master stays.
    std::vector<LDB *> more;
    HTXITEM sub = NULL;
    LDB *m2 = AddGroup(2, &more, 1, &sub);
    ASSERT_NE(sub, nullptr);
    int rows = RowCount();
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, more[1]), 0);
    EXPECT_TRUE(Listed(m2));
    EXPECT_EQ(RowCount(), rows - 2);  // the child and its sub-group row
    EXPECT_EQ(TaskCell(m2->item, 1), L"0/1 Стоп");
}

TEST_F(Deletion, ThePluginIsAskedAndMayRefuse)
{
    TempDir dir(L"veto");
    LDB *p = AddTask();
    p->IDplugin = 1;
    int area = 0;
    p->pAdv = &area;
    FILE *log = _wfopen(dir.file(L"log.txt").c_str(), L"wb");
    ASSERT_NE(log, nullptr);
    setvbuf(log, NULL, _IONBF, 0);
    p->pLogStream = log;
    gReply = 1;
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, p), 14);
    p->pLogStream = NULL;
    fclose(log);
    EXPECT_EQ(gAsked, 1);
    EXPECT_TRUE(Listed(p));
    // The file name is stored as UTF-8 and logged in the ANSI code page.
    EXPECT_EQ(ReadBytes(dir.file(L"log.txt")), "Ошибки в коде плагина плагин.dll не дают удалить эту загрузку!\n");

    // A task without plug-in data is deleted without asking.
    p->pAdv = NULL;
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, p), 0);
    EXPECT_EQ(gAsked, 1);
    EXPECT_FALSE(Listed(p));
}

TEST_F(Deletion, APluginThatStartsItsTaskWhileAskedKeepsIt)
{
    LDB *p = AddTask();
    p->IDplugin = 1;
    int area = 0;
    p->pAdv = &area;
    gStartIt = true;
    int rows = RowCount();
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, p), 13);
    EXPECT_TRUE(Listed(p));
    EXPECT_EQ(RowCount(), rows);
    EXPECT_EQ(p->state, LDBS_QUEUED);
    p->state = 0;
}

TEST_F(Deletion, APluginThatDeletesItsTaskWhileAsked)
{
    std::vector<LDB *> kids;
    LDB *m = AddGroup(3, &kids);
    int area = 0;
    for (LDB *k : kids) {
        k->IDplugin = 1;
        k->pAdv = &area;
    }
    gDeleteItself = true;
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, m), 0);
    EXPECT_EQ(gAsked, 3);
    EXPECT_FALSE(Listed(m));
    for (LDB *k : kids) EXPECT_FALSE(Listed(k));
    EXPECT_EQ(RowCount(), 0);
    EXPECT_EQ(CommStruct.nLDBs, 0u);
}

// A group of some hundred children between other tasks: what a deletion leaves is exactly
// the list, the rows and the counts that deleting the children one by one in list order
// leaves, with the one child its plug-in is asked about asked once, and every child that
// went queued for its free.
TEST_F(Deletion, ALargeGroupLeavesExactlyWhatOneByOneWould)
{
    const int n = 300;
    struct Case {
        const char *name;
        int asked, refuses, queued;   // child indexes, -1 none
        uint8_t result;
        int left;                     // the first child that stays, n when all go
    } cases[] = {
        {"all go", -1, -1, -1, 0, n},
        {"a child's plug-in releases it", 150, -1, -1, 0, n},
        {"a child's plug-in refuses", -1, 200, -1, 14, 200},
        {"a queued child", 40, -1, 260, 13, 260},
        {"the first child queued", -1, -1, 0, 13, 0},
    };
    int area = 0;
    for (const Case &c : cases) {
        SetUp();
        std::vector<LDB *> kids, before, after;
        for (int i = 0; i < 3; i++) before.push_back(AddTask());
        LDB *m = AddGroup(n, &kids, 280);
        for (int i = 0; i < 3; i++) after.push_back(AddTask());
        for (int i : {c.asked, c.refuses}) {
            if (i < 0) continue;
            kids[i]->IDplugin = 1;
            kids[i]->pAdv = &area;
        }
        if (c.queued >= 0) kids[c.queued]->state = LDBS_QUEUED;
        gReply = c.refuses >= 0;
        CommStruct.pCurLDB = kids[1];
        EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, m), c.result) << c.name;
        EXPECT_EQ(gAsked, (c.asked >= 0 && c.asked < c.left) + (c.refuses >= 0)) << c.name;
        std::vector<LDB *> want = before;
        if (c.left < n) {
            want.push_back(m);
            want.insert(want.end(), kids.begin() + c.left, kids.end());
        }
        want.insert(want.end(), after.begin(), after.end());
        ASSERT_EQ(CommStruct.nLDBs, (uint32_t)want.size()) << c.name;
        for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(CommStruct.ppLDBs[i], want[i]) << c.name << " " << i;
        EXPECT_EQ(m->nChilds, c.left < n ? (uint32_t)(n - c.left) : 0u) << c.name;
        if (c.left > 1) EXPECT_NE(CommStruct.pCurLDB, kids[1]) << c.name;
        // The rows left: the tasks around, and the group's with its sub-group row.
        int groupRows = c.left < n ? 1 + (n - c.left) + 1 : 0;
        EXPECT_EQ(RowCount(), 6 + groupRows) << c.name;
        for (int i = 0; i < n; i++) {
            if (i < c.left) {
                EXPECT_EQ(wmTaskStatus(kids[i]), WMTASK_FREEING) << c.name << " " << i;
                EXPECT_EQ(kids[i]->item, nullptr) << c.name << " " << i;
            } else {
                EXPECT_EQ(wmTaskStatus(kids[i]), WMTASK_LIVE) << c.name << " " << i;
            }
        }
        Pump(50);
        for (int i = 0; i < c.left; i++) EXPECT_EQ(wmTaskStatus(kids[i]), WMTASK_NONE) << c.name << " " << i;
        TearDown();
    }
}

TEST_F(Deletion, AGroupRefusedFromTheDialogsListGoesBackIntoIt)
{
    // The dialog's list holds the children before their master; deleting the master through
    // the plug-ins' delete slot takes the first child, then stops at the queued second one.
    std::vector<LDB *> kids;
    LDB *m = AddGroup(2, &kids);
    kids[1]->state = LDBS_QUEUED;
    for (LDB *t : {kids[0], kids[1], m}) ASSERT_EQ(iddListAddLDB(t), 0);
    EXPECT_EQ(plcDeleteLoadTask(m), (int32_t)0x8000000D);
    EXPECT_FALSE(Listed(kids[0]));
    EXPECT_TRUE(Listed(m));
    ASSERT_NE(pLDBList, nullptr);
    ASSERT_EQ(pLDBList->nCount, 2u);
    EXPECT_EQ(pLDBList->pItems[0], kids[1]);
    EXPECT_EQ(pLDBList->pItems[1], m);
    free(pLDBList);
    pLDBList = NULL;
    kids[1]->state = 0;
}

TEST_F(Deletion, TheFileExistsQuestionKeepsItsTask)
{
    LDB *p = AddTask();
    p->url = (char *)LocalAlloc(LMEM_FIXED, 16);
    strcpy(p->url, "http://x/a.zip");
    hModelessDlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(IDD_FILEEXISTS), hMainWnd,
                                      iddFileExistsProc, (LPARAM)p);
    ASSERT_NE(hModelessDlg, nullptr);
    EXPECT_EQ(iddDeleteLDB(p), 13);  // a plug-in's delete slot is refused too
    EXPECT_TRUE(Listed(p));
    // The delete command does nothing while the question is open.
    SelectRow(p->item);
    SendMessageW(hMainWnd, WM_COMMAND, IDM_DELETE, 0);
    EXPECT_TRUE(Listed(p));
    SendMessageW(hModelessDlg, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(hModelessDlg, nullptr);
    EXPECT_EQ(iddDeleteLDB(p), 0);
    EXPECT_FALSE(Listed(p));

    // A task a plug-in started without a row is asked about the same way, and kept as well.
    LDB *rowless = AddTask(NULL, true);
    hModelessDlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(IDD_FILEEXISTS), hMainWnd,
                                      iddFileExistsProc, (LPARAM)rowless);
    ASSERT_NE(hModelessDlg, nullptr);
    EXPECT_EQ(plcDeleteLoadTask(rowless), (int32_t)0x8000000D);
    EXPECT_TRUE(Listed(rowless));
    EXPECT_EQ(iddFileExistsTask(), rowless);
    SendMessageW(hModelessDlg, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(plcDeleteLoadTask(rowless), 0);
    EXPECT_FALSE(Listed(rowless));

    // A group's deletion takes the children in front of the asked one and stops there.
    std::vector<LDB *> kids;
    LDB *m = AddGroup(5, &kids);
    hModelessDlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(IDD_FILEEXISTS), hMainWnd,
                                      iddFileExistsProc, (LPARAM)kids[2]);
    ASSERT_NE(hModelessDlg, nullptr);
    EXPECT_EQ(wmUM_DELETEmsg(hMainWnd, m), 13);
    for (int i = 0; i < 5; i++) EXPECT_EQ(Listed(kids[i]), i >= 2) << i;
    EXPECT_TRUE(Listed(m));
    EXPECT_EQ(m->nChilds, 3u);
    SendMessageW(hModelessDlg, WM_COMMAND, IDCANCEL, 0);
    EXPECT_EQ(hModelessDlg, nullptr);
}

TEST_F(Deletion, TheDeleteKeyThroughTheAccelerators)
{
    LDB *keep = AddTask();
    LDB *p = AddTask();
    SelectRow(p->item);
    SetForegroundWindow(hMainWnd);
    SetFocus(Tree());
    ASSERT_NE(hAccelTable, nullptr);
    MSG m = {Tree(), WM_KEYDOWN, VK_DELETE, 0x01530001};
    EXPECT_TRUE(TranslateAcceleratorW(hMainWnd, hAccelTable, &m));
    EXPECT_FALSE(Listed(p));
    EXPECT_TRUE(Listed(keep));
}

}  // namespace
