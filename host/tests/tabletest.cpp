/*
 * Wraps the procedure of the program's one main window, so that each UM_LOADSTATE is noted in
 * Posts before the program handles it. The global environment creates the window once; a test then
 * starts with empty Posts and an armed box catcher, and its teardown checks the group layout
 * before it drops the tasks. Posts holds bare task pointers, so it is cleared once the tasks are
 * gone.
 */
#include "tabletest.h"
#include <gtest/gtest.h>
#include <string.h>

std::vector<StatePost> Posts;
static WNDPROC MainProc;

static LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == UM_LOADSTATE) Posts.push_back({(LDB *)lParam, (int)(INT_PTR)wParam});
    return CallWindowProcW(MainProc, hwnd, msg, wParam, lParam);
}

int PostsFor(const LDB *task)
{
    int n = 0;
    for (const StatePost &p : Posts) n += p.task == task;
    return n;
}

void TablesMainWindowUp()
{
    // The list and libcurl, but no engine thread.
    ASSERT_TRUE(OpenMainWindow(false));
    // Wrapping needs the finished window, so state messages handled during its creation are not in
    // Posts.
    MainProc = (WNDPROC)SetWindowLongPtrW(hMainWnd, GWLP_WNDPROC, (LONG_PTR)RecordingProc);
    ShowWindow(hMainWnd, SW_SHOW);
    Pump(50);
}

HWND Tree()
{
    return GetTaskTree();
}

std::wstring Cell(HTXITEM item, int column)
{
    return TaskCell(item, column);
}

HTXITEM ParentRow(HTXITEM row)
{
    return (HTXITEM)SendMessageW(Tree(), TXM_GETNEXTITEM, TXGN_PARENT, (LPARAM)row);
}

std::vector<HTXITEM> ChildRows(HTXITEM parent)
{
    std::vector<HTXITEM> rows;
    HTXITEM r = (HTXITEM)SendMessageW(Tree(), TXM_GETNEXTITEM, parent ? TXGN_CHILD : TXGN_ROOT, (LPARAM)parent);
    for (; r; r = (HTXITEM)SendMessageW(Tree(), TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)r)) rows.push_back(r);
    return rows;
}

LDB *ListedTask(const char *url)
{
    int code = 0;
    LDB *t = iddNewTreeTask(url, L"C:\\dl\\", 0, Tree(), hAppInstance, &code);
    // EXPECT, because gtest's ASSERT macros need a function returning void; the caller still gets
    // the null.
    EXPECT_NE(nullptr, t);
    return t;
}

void DropAllTasks()
{
    // State messages already queued are handled while their tasks still exist.
    Pump(20);
    for (uint32_t i = 0; i < CommStruct.nLDBs; i++) {
        LDB *t = CommStruct.ppLDBs[i];
        t->state = LDBS_IDLE;
        if (t->flags & LDBF_MASTER) t->nChilds = 0;   // a master's count would keep it listed
        t->link = NULL;
    }
    while (CommStruct.nLDBs) {
        LDB *t = CommStruct.ppLDBs[CommStruct.nLDBs - 1];
        // A refused removal ends the loop, which would otherwise try the same last task forever.
        if (cfRemoveLDB(&CommStruct, t, 0) != 0) break;
        t->item = NULL;
        wmFreeLDBLater(t);
    }
    SendMessageW(Tree(), TXM_DELETEITEM, 0, 0);
    Pump(50);
    Posts.clear();
}

std::string GroupLayoutFault()
{
    LDB **l = CommStruct.ppLDBs;
    uint32_t n = CommStruct.nLDBs, i = 0;
    while (i < n) {
        LDB *m = l[i];
        if (m->link) return "a linked task outside its master's run";
        if (!(m->flags & LDBF_MASTER)) {
            i++;
            continue;
        }
        // Checked before l[i + k] is read: with n = 3 and i = 1, one child at most can follow.
        if (m->nChilds > n - 1 - i) return "a master's run passes the end of the list";
        for (uint32_t k = 1; k <= m->nChilds; k++) {
            LDB *c = l[i + k];
            if (c->link != m) return "a master's run holds a task that is not its child";
            if (!(c->flags & LDBF_CHILD)) return "a child without the child flag";
            // Climbs from the child's row until it meets the master's row or runs out of parents;
            // a child without a row passes.
            HTXITEM r = c->item;
            while (r && r != m->item) r = ParentRow(r);
            if (c->item && !r) return "a child's row outside its master's row";
        }
        i += 1 + m->nChilds;
    }
    return "";
}

void TablesTest::SetUp()
{
    ASSERT_NE(nullptr, hMainWnd);
    Posts.clear();
    BoxCatcherArm();
}

void TablesTest::TearDown()
{
    EXPECT_TRUE(BoxCatcherTexts().empty()) << "a message box was shown";
    BoxCatcherDisarm();
    // Must come before DropAllTasks, which clears the links and counts this check reads.
    EXPECT_EQ("", GroupLayoutFault());
    DropAllTasks();
}

// One main window for the whole program.
class MainWindowEnv : public ::testing::Environment {
public:
    void SetUp() override { TablesMainWindowUp(); }
    void TearDown() override
    {
        DropAllTasks();
        CloseMainWindow();
    }
};
static ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new MainWindowEnv);
