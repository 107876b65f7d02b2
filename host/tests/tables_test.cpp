// The host interface tables against the real main window and task tree of this process
// (no engine thread: states stay where a test puts them): the query function, the task
// services of "DLcontrol" and the group services of "RGoupMaker", with the group layout
// checked after every step.
#include <gtest/gtest.h>
#include "tabletest.h"
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

class Tables : public TablesTest {
protected:
    // A row of the task tree that stands for no task (parameter 0).
    static HTXITEM PlainRow(HTXITEM parent, const wchar_t *text)
    {
        TXINSERTSTRUCT is = {};
        is.hParent = parent;
        is.hInsertAfter = TXI_LAST;
        is.item.mask = TXIF_TEXT;
        is.item.pszText = (void *)text;
        is.item.cchTextMax = (int)(wcslen(text) * sizeof(wchar_t));
        return (HTXITEM)SendMessageW(Tree(), TXM_INSERTITEM, 0, (LPARAM)&is);
    }
};

// The address of a record whose memory is gone (unmapped, so following it would crash,
// and never handed out again as a row or a task during the test).
LDB *FreedRecord()
{
    char *page = (char *)VirtualAlloc(NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    VirtualFree(page, 0, MEM_RELEASE);
    return (LDB *)(page + 64);
}

// ---- the query function ----

template <class F> void *Fn(F f)
{
    return reinterpret_cast<void *>(f);
}

TEST_F(Tables, QueryGivesEachTableByItsSixteenBytes)
{
    IFACEID uk, dl, rg, last, zeros = {}, tail, iunknown;
    memcpy(&uk, IID_Uinknown, 16);
    memcpy(&dl, IID_DLcontrol, 16);
    memcpy(&rg, IID_RGoupMaker, 16);
    memcpy(&last, IID_RGoupMaker, 16);
    last.szName[9] = 's';                                   // "RGoupMakes"
    memcpy(&tail, IID_DLcontrol, 16);
    tail.wZero = 1;                                         // the zero bytes count too
    static const uint8_t iu[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    memcpy(&iunknown, iu, 16);

    void *const *ukTable = (void *const *)plcGetUinknown();
    struct Case {
        const IFACEID *id;
        int32_t result;
        bool stored;        // something was written through out
        void *table;
    } cases[] = {
        {&uk, 0, true, (void *)ukTable},
        {&dl, 0, true, NULL},
        {&rg, 0, true, NULL},
        {&last, (int32_t)E_NOINTERFACE, true, NULL},
        {&zeros, (int32_t)E_NOINTERFACE, true, NULL},
        {&tail, (int32_t)E_NOINTERFACE, true, NULL},
        {&iunknown, (int32_t)E_NOTIMPL, false, NULL},
        {NULL, (int32_t)E_INVALIDARG, true, NULL},
    };
    void *const marker = (void *)0x5A5A;
    void **tables[3] = {};
    for (int i = 0; i < (int)(sizeof cases / sizeof cases[0]); i++) {
        void *out = marker;
        EXPECT_EQ(cases[i].result, plcQueryInterface(cases[i].id, &out)) << i;
        if (!cases[i].stored) {
            EXPECT_EQ(marker, out) << i;
        } else if (cases[i].result) {
            EXPECT_EQ(nullptr, out) << i;
        } else {
            tables[i] = (void **)out;
        }
        // Without an out pointer every id is refused alike.
        EXPECT_EQ((int32_t)E_INVALIDARG, plcQueryInterface(cases[i].id, NULL)) << i;
    }
    ASSERT_EQ((void **)ukTable, tables[0]);
    ASSERT_NE(nullptr, tables[1]);
    ASSERT_NE(nullptr, tables[2]);
    EXPECT_EQ(Fn(plcQueryInterface), ukTable[UK_QUERY]);
    void *dlWant[DLC_SLOTS] = {Fn(plcQueryInterface), Fn(plcAddLoadTask), Fn(plcDeleteLoadTask),
                               Fn(cfResetLDB),        Fn(plcStartLoadTask), Fn(plcStopLoadTask)};
    void *rgWant[RGM_SLOTS] = {Fn(plcQueryInterface), Fn(pltGetHandleKind), Fn(pltGetMasterLDB),
                               Fn(pltGetGroupItem),      Fn(pltSetItemText),   Fn(pltGetItemText),
                               Fn(pltGetItemTextLength), Fn(pltLinkToMasterLDB), Fn(pltAddSubGroup)};
    for (int s = 0; s < DLC_SLOTS; s++) EXPECT_EQ(dlWant[s], tables[1][s]) << "DLcontrol " << s;
    for (int s = 0; s < RGM_SLOTS; s++) EXPECT_EQ(rgWant[s], tables[2][s]) << "RGoupMaker " << s;
}

// ---- DLcontrol ----

TEST_F(Tables, AddLoadTaskMakesAListedIdleRow)
{
    std::string longUrl = "http://files.example/" + std::string(300, 'u');
    struct Case {
        const char *url;
        const wchar_t *path;
        int extra;
        bool made;
    } cases[] = {
        {"http://files.example/a.bin", L"C:\\dl\\", 0, true},
        {"http://files.example/b.bin", L"C:\\dl\\b.bin", 60, true},
        {NULL, NULL, 0, true},
        {longUrl.c_str(), L"", 0, true},
        {"http://files.example/c", L"C:\\", -1, false},
        {"http://files.example/c", L"C:\\", ADDDLG_MAXEXTRA + 1, false},
    };
    uint32_t listed = 0;
    for (const Case &c : cases) {
        LDB *t = plcAddLoadTask(c.url, c.path, c.extra);
        ASSERT_EQ(c.made, t != nullptr) << c.extra;
        if (!t) {
            EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
            continue;
        }
        listed++;
        EXPECT_EQ(t, CommStruct.ppLDBs[CommStruct.nLDBs - 1]);
        EXPECT_EQ(LDBS_IDLE, t->state);
        EXPECT_EQ(1, t->nCWDs);
        EXPECT_EQ(c.extra ? (void *)(t + 1) : nullptr, t->pAdv);
        EXPECT_EQ(c.url ? std::string(c.url) : "", t->url ? std::string(t->url) : "");
        EXPECT_EQ(c.path ? std::wstring(c.path) : L"", t->sPath ? std::wstring(t->sPath) : L"");
        ASSERT_NE(nullptr, t->item);
        EXPECT_EQ(nullptr, ParentRow(t->item));
        EXPECT_EQ(t->item, (HTXITEM)SendMessageW(Tree(), TXM_GETNEXTITEM, TXGN_BYPARAM, (LPARAM)t));
        EXPECT_EQ(c.path ? std::wstring(c.path) : L"", Cell(t->item, 0));
        EXPECT_EQ(L"Остановлена", Cell(t->item, 1));
        std::wstring url = c.url ? std::wstring(c.url, c.url + strlen(c.url)) : L"";
        EXPECT_EQ(url.substr(0, 127), Cell(t->item, 5));
    }
    EXPECT_EQ(listed, CommStruct.nLDBs);
    EXPECT_EQ(listed, (uint32_t)SendMessageW(Tree(), TXM_GETCOUNT, 0, 0));
    EXPECT_TRUE(Posts.empty());
}

TEST_F(Tables, StartAndStopAnswerByTheTasksState)
{
    LDB *t = ListedTask("http://files.example/s");
    LDB *freed = FreedRecord();
    LDB *unlisted = cfNewLDB(0);
    struct Case {
        LDB *task;
        int8_t state;
        uint8_t now;
        int32_t result;
        int8_t after;
        int posted;         // the state posted, or 0x7F for none
    } starts[] = {
        {t, LDBS_IDLE, 1, 0, LDBS_STARTNOW, LDBS_STARTNOW},
        {t, LDBS_IDLE, 0, 0, LDBS_QUEUED, LDBS_QUEUED},
        {t, LDBS_RUNNING, 0, 2, LDBS_RUNNING, 0x7F},
        {t, LDBS_QUEUED, 1, 1, LDBS_QUEUED, 0x7F},
        {t, LDBS_STOPPING, 0, 4, LDBS_STOPPING, 0x7F},
        {t, LDBS_STARTNOW, 0, 17, LDBS_STARTNOW, 0x7F},
        {t, LDBS_STOPREQUEST, 0, (int32_t)0x80000003, LDBS_STOPREQUEST, 0x7F},
        {t, LDBS_COMPLETE, 0, (int32_t)0xFFFFFFFE, LDBS_COMPLETE, 0x7F},
        {t, LDBS_SETUP, 0, (int32_t)0xFFFFFFFD, LDBS_SETUP, 0x7F},
        {t, LDBS_UNLISTED, 0, (int32_t)0xFFFFFFFF, LDBS_UNLISTED, 0x7F},
        {unlisted, LDBS_IDLE, 0, (int32_t)0xFFFFFFFF, LDBS_IDLE, 0x7F},
        {NULL, 0, 0, (int32_t)0xFFFFFF81, 0, 0x7F},
        {freed, 0, 0, (int32_t)0xFFFFFFFF, 0, 0x7F},
    };
    // Runs a table through a call: the result, the state after it, and what was posted.
    auto run = [&](const Case *cases, size_t n, int32_t (*call)(const Case &)) {
        for (size_t i = 0; i < n; i++) {
            const Case &c = cases[i];
            bool real = c.task && c.task != freed;
            if (real) c.task->state = c.state;
            Posts.clear();
            EXPECT_EQ(c.result, call(c)) << i;
            if (real) {
                EXPECT_EQ(c.after, c.task->state) << i;
            }
            Pump(20);
            if (c.posted == 0x7F) {
                EXPECT_TRUE(Posts.empty()) << i;
            } else {
                ASSERT_EQ(1u, Posts.size()) << i;
                EXPECT_EQ(c.posted, Posts[0].state) << i;
            }
        }
    };
    run(starts, sizeof starts / sizeof starts[0], [](const Case &c) { return plcStartLoadTask(c.task, c.now); });
    Case stops[] = {
        {t, LDBS_IDLE, 0, 1, LDBS_IDLE, 0x7F},
        {t, LDBS_QUEUED, 0, 0, LDBS_STOPREQUEST, LDBS_STOPREQUEST},
        {t, LDBS_RUNNING, 0, 0, LDBS_STOPREQUEST, LDBS_STOPREQUEST},
        {t, LDBS_STARTNOW, 0, 3, LDBS_STARTNOW, 0x7F},
        {t, LDBS_STOPPING, 0, 3, LDBS_STOPPING, 0x7F},
        {t, LDBS_COMPLETE, 0, (int32_t)0xFFFFFFFE, LDBS_COMPLETE, 0x7F},
        {unlisted, LDBS_QUEUED, 0, (int32_t)0xFFFFFFFF, LDBS_QUEUED, 0x7F},
        {unlisted, LDBS_RUNNING, 0, (int32_t)0xFFFFFFFF, LDBS_RUNNING, 0x7F},
        {NULL, 0, 0, (int32_t)0xFFFFFF81, 0, 0x7F},
        {freed, 0, 0, (int32_t)0xFFFFFFFF, 0, 0x7F},
    };
    run(stops, sizeof stops / sizeof stops[0], [](const Case &c) { return plcStopLoadTask(c.task); });
    t->state = LDBS_IDLE;
    unlisted->state = LDBS_UNLISTED;
    cfFreeLDB(unlisted);
}

TEST_F(Tables, DeleteLoadTaskRefusesAndReportsWithTheTopBit)
{
    LDB *t = ListedTask("http://files.example/d");
    EXPECT_EQ((int32_t)E_INVALIDARG, plcDeleteLoadTask(NULL));
    t->state = LDBS_QUEUED;
    EXPECT_EQ((int32_t)E_ACCESSDENIED, plcDeleteLoadTask(t));
    t->state = LDBS_IDLE;
    EXPECT_EQ(t, CommStruct.ppLDBs[0]);

    // A task without a row leaves the engine list and is freed; a master with children
    // refuses, and the refusal comes back with bit 31.
    LDB *rowless = cfNewLDB(0);
    ASSERT_EQ(0, cfAddLDB(&CommStruct, rowless));
    rowless->state = LDBS_IDLE;
    rowless->flags |= LDBF_MASTER;
    rowless->nChilds = 1;
    EXPECT_EQ((int32_t)0x8000000D, plcDeleteLoadTask(rowless));
    rowless->flags &= ~LDBF_MASTER;
    rowless->nChilds = 0;
    EXPECT_EQ(0, plcDeleteLoadTask(rowless));
    EXPECT_EQ(1u, CommStruct.nLDBs);
    // Freed once the messages posted for it before are through, not at once.
    EXPECT_EQ(WMTASK_FREEING, wmTaskStatus(rowless));
    Pump(50);
    EXPECT_EQ(WMTASK_NONE, wmTaskStatus(rowless));
}

TEST_F(Tables, DeletingTheDialogsOwnTaskGivesItAFreshOne)
{
    BoxCatcherDisarm();             // it would take the dialog for a box
    ASSERT_EQ(0, iddOpenAddDlg(NULL));
    ASSERT_TRUE(PumpUntil([] { return hModelessDlg && GetDlgItem(hModelessDlg, IDC_MODEPANEL); }, 5000));
    ADDDLGSTATE *st = iddGetState(hModelessDlg);
    LDB *own = st->pDlgLDB;
    EXPECT_EQ(0, plcDeleteLoadTask(own));                   // unlisted, no row: freed
    ASSERT_NE(nullptr, st->pDlgLDB);
    EXPECT_EQ(LDBS_UNLISTED, st->pDlgLDB->state);

    // Handed out and listed, then deleted: it leaves the dialog's list too.
    LDB *first = (LDB *)SendMessageW(hModelessDlg, UM_GETLDB, 0, 0);
    LDB *second = (LDB *)SendMessageW(hModelessDlg, UM_GETLDB, 0, 0);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(st->pDlgLDB, first);
    EXPECT_EQ(0, plcDeleteLoadTask(first));
    ASSERT_NE(nullptr, pLDBList);
    ASSERT_EQ(1u, pLDBList->nCount);
    EXPECT_EQ(second, pLDBList->pItems[0]);
    ASSERT_NE(nullptr, st->pDlgLDB);                         // a fresh record, unlisted
    EXPECT_EQ(nullptr, st->pDlgLDB->pInCom);
    EXPECT_EQ(nullptr, st->pDlgLDB->url);
    EXPECT_EQ(1u, CommStruct.nLDBs);
    PostMessageW(hModelessDlg, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([] { return hModelessDlg == NULL; }, 5000));
    EXPECT_EQ(0u, CommStruct.nLDBs);
}

// ---- RGoupMaker ----

TEST_F(Tables, HandleKindsTellListedTasksFromRows)
{
    LDB *plain = ListedTask("http://files.example/1");
    LDB *master = ListedTask("http://files.example/2");
    LDB *child = ListedTask("http://files.example/3");
    ASSERT_EQ(0, pltLinkToMasterLDB(master, child, 0));
    LDB *unlisted = cfNewLDB(0);
    LDB *freed = FreedRecord();
    HTXITEM lone = PlainRow(NULL, L"lone");
    HWND other = CreateWindowExW(0, WC_TREECONTROLEXW, L"", WS_CHILD, 0, 0, 100, 100, hMainWnd, NULL,
                                 hAppInstance, NULL);
    TXINSERTSTRUCT is = {};
    is.hInsertAfter = TXI_LAST;
    HTXITEM foreign = (HTXITEM)SendMessageW(other, TXM_INSERTITEM, 0, (LPARAM)&is);
    ASSERT_NE(nullptr, foreign);

    struct Case {
        void *handle;
        int8_t kind;
    } cases[] = {
        {plain, HK_TASK}, {master, HK_MASTER}, {child, HK_CHILD}, {lone, HK_ITEM},
        {plain->item, HK_ITEM}, {unlisted, HK_INVALID}, {freed, HK_INVALID},
        {foreign, HK_INVALID}, {NULL, HK_INVALID},
    };
    for (const Case &c : cases) EXPECT_EQ(c.kind, pltGetHandleKind(c.handle)) << c.handle;
    child->flags |= LDBF_MASTER;                        // a child is told first
    EXPECT_EQ(HK_CHILD, pltGetHandleKind(child));
    child->flags &= ~LDBF_MASTER;

    // Group rows and masters.
    EXPECT_EQ(nullptr, pltGetGroupItem(freed));
    EXPECT_EQ(plain->item, pltGetGroupItem(plain));
    EXPECT_EQ(master->item, pltGetGroupItem(master));
    EXPECT_EQ(master->item, pltGetGroupItem(child));
    EXPECT_EQ(lone, pltGetGroupItem(lone));             // top level: the row itself
    EXPECT_EQ(master, pltGetMasterLDB(child));
    EXPECT_EQ(master, pltGetMasterLDB(child->item));
    EXPECT_EQ(plain, pltGetMasterLDB(plain));
    SetLastError(0);
    EXPECT_EQ(nullptr, pltGetMasterLDB(lone));
    EXPECT_EQ((DWORD)ERROR_DEV_NOT_EXIST, GetLastError());
    EXPECT_EQ(nullptr, pltGetMasterLDB(foreign));
    EXPECT_EQ((DWORD)ERROR_INVALID_PARAMETER, GetLastError());
    DestroyWindow(other);
    cfFreeLDB(unlisted);
}

TEST_F(Tables, ColumnZeroTextsOfGroupRows)
{
    LDB *master = ListedTask("http://files.example/m");
    LDB *child = ListedTask("http://files.example/c");
    HTXITEM sub = pltAddSubGroup(master, child, L"Глава", 0);
    ASSERT_NE(nullptr, sub);
    LDB *rowless = cfNewLDB(0);
    ASSERT_EQ(0, cfAddLDB(&CommStruct, rowless));
    rowless->state = LDBS_IDLE;

    EXPECT_EQ(11, pltGetItemTextLength(sub));           // 5 characters and the stored zero
    EXPECT_EQ(0u, GetLastError());
    wchar_t buf[16];
    wmemset(buf, L'#', 16);
    EXPECT_EQ(0, pltGetItemText(sub, buf, 12));
    EXPECT_EQ(std::wstring(L"Глава"), buf);
    EXPECT_EQ(0, pltSetItemText(sub, L"Том 2"));
    EXPECT_EQ(L"Том 2", Cell(sub, 0));
    EXPECT_EQ(0, pltSetItemText(master, L"Серия"));      // a task: its row
    EXPECT_EQ(L"Серия", Cell(master->item, 0));
    EXPECT_EQ(0, pltSetItemText(sub, L""));              // cleared, not refused
    EXPECT_EQ(L"", Cell(sub, 0));
    EXPECT_GE(3, pltGetItemTextLength(sub));

    struct Case {
        void *handle;
        const wchar_t *text;
        wchar_t *buffer;
        int size;
        int8_t set, get;
    } cases[] = {
        {NULL, L"x", buf, 16, 22, 22},
        {(void *)0x10, L"x", buf, 16, 22, 22},
        {sub, NULL, NULL, 16, 22, 22},
        {sub, L"x", buf, -2, 0, 22},
        {rowless, L"x", buf, 16, 5, 5},                  // a task without a row
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.set, pltSetItemText(c.handle, c.text)) << c.handle;
        EXPECT_EQ(c.get, pltGetItemText(c.handle, c.buffer, c.size)) << c.handle;
    }
    EXPECT_EQ(0, pltGetItemTextLength((void *)0x10));
    EXPECT_EQ((DWORD)ERROR_BAD_ARGUMENTS, GetLastError());
    EXPECT_EQ(0, pltGetItemTextLength(rowless));
    EXPECT_EQ((DWORD)ERROR_BAD_UNIT, GetLastError());
}

TEST_F(Tables, LinkMakesAMasterAndPlacesTheChildBehindItsRun)
{
    LDB *early = ListedTask("http://files.example/early");  // stands before the master
    LDB *m = ListedTask("http://files.example/page");
    LDB *a = ListedTask("http://files.example/a");
    LDB *b = ListedTask("http://files.example/b");
    // The master holds an analysed page in memory and a peer block.
    m->flags |= LDBF_INMEMORY;
    m->stream = LocalAlloc(LMEM_FIXED, 6);
    memcpy(m->stream, "page!", 6);
    m->nCWDs = 3;
    ASSERT_EQ(0, cfAllocPeers(m));
    void *page = m->stream;

    ASSERT_EQ(0, pltLinkToMasterLDB(m, b, 0));
    EXPECT_TRUE(m->flags & LDBF_MASTER);
    EXPECT_TRUE(m->flags & LDBF_INMEMORY);
    EXPECT_EQ(page, m->stream);
    EXPECT_STREQ("http://files.example/page", m->url);
    EXPECT_EQ(1u, m->nChilds);
    EXPECT_EQ(0u, m->nRdyChilds);
    EXPECT_EQ(0, m->nCWRalloc);
    EXPECT_EQ(m, b->link);
    EXPECT_TRUE(b->flags & LDBF_CHILD);
    EXPECT_EQ(m->item, ParentRow(b->item));
    Pump(20);
    ASSERT_EQ(2u, Posts.size());                         // the child first, then the master
    EXPECT_EQ(b, Posts[0].task);
    EXPECT_EQ(m, Posts[1].task);
    EXPECT_EQ(0, Posts[1].state);
    EXPECT_EQ(L"0/1 Стоп", Cell(m->item, 1));

    // The second child came before the first in the list, the third before the master.
    ASSERT_EQ(0, pltLinkToMasterLDB(m, a, 0));
    ASSERT_EQ(0, pltLinkToMasterLDB(m, early, 0));
    LDB *order[] = {m, b, a, early};
    ASSERT_EQ(4u, CommStruct.nLDBs);
    for (int i = 0; i < 4; i++) EXPECT_EQ(order[i], CommStruct.ppLDBs[i]) << i;
    HTXITEM last = (HTXITEM)SendMessageW(Tree(), TXM_GETNEXTITEM, TXGN_CHILD, (LPARAM)m->item);
    for (int i = 1; i < 4; i++) {
        EXPECT_EQ(order[i]->item, last) << i;             // the rows in link order
        last = (HTXITEM)SendMessageW(Tree(), TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)last);
    }
    Pump(20);
    EXPECT_EQ(L"0/3 Стоп", Cell(m->item, 1));
}

TEST_F(Tables, LinkRefusalsChangeNothing)
{
    LDB *m = ListedTask("http://files.example/m");
    LDB *c = ListedTask("http://files.example/c");
    LDB *plain = ListedTask("http://files.example/p");
    LDB *busy = ListedTask("http://files.example/busy");
    ASSERT_EQ(0, pltLinkToMasterLDB(m, c, 0));
    LDB *unlisted = cfNewLDB(0);
    LDB *freed = FreedRecord();
    HTXITEM lone = PlainRow(NULL, L"lone");
    Pump(20);
    Posts.clear();

    struct Case {
        void *group;
        LDB *child;
        int8_t masterState, childState;
        int8_t result;
    } cases[] = {
        {NULL, plain, 0, 0, 22},       {m, NULL, 0, 0, 22},
        {plain, plain, 0, 0, 13},      {plain->item, plain, 0, 0, 13},    // a self-link
        {m, c, 0, 0, 13},              {plain, m, 0, 0, 13},              // child or master as child
        {c, plain, 0, 0, 13},          {freed, plain, 0, 0, 13},          // child or freed as group
        {lone, plain, 0, 0, 13},       {m, unlisted, 0, 0, 13},
        {m, freed, 0, 0, 13},
        {m, busy, LDBS_QUEUED, 0, 16}, {m, busy, 0, LDBS_RUNNING, 16},
        {m->item, busy, LDBS_STARTNOW, 0, 16},
    };
    for (const Case &k : cases) {
        m->state = k.masterState;
        busy->state = k.childState;
        EXPECT_EQ(k.result, pltLinkToMasterLDB(k.group, k.child, 0)) << k.group << " " << k.child;
        m->state = busy->state = LDBS_IDLE;
        EXPECT_EQ("", GroupLayoutFault());
        EXPECT_FALSE(plain->flags & LDBF_MASTER);
        EXPECT_EQ(1u, m->nChilds);
    }
    // A master whose count runs past the end of the list takes no child.
    m->nChilds = 4;
    EXPECT_EQ(13, pltLinkToMasterLDB(m, busy, 0));
    EXPECT_EQ(nullptr, busy->link);
    m->nChilds = 1;
    Pump(20);
    EXPECT_TRUE(Posts.empty());
    cfFreeLDB(unlisted);
}

TEST_F(Tables, SubGroupRowsHoldChildrenOfTheMaster)
{
    LDB *m = ListedTask("http://files.example/m");
    LDB *a = ListedTask("http://files.example/a");
    LDB *b = ListedTask("http://files.example/b");
    LDB *d = ListedTask("http://files.example/d");
    HTXITEM s1 = pltAddSubGroup(m, a, L"Том 1", 0);
    ASSERT_NE(nullptr, s1);
    EXPECT_EQ(0u, GetLastError());
    EXPECT_EQ(m->item, ParentRow(s1));
    EXPECT_EQ(s1, ParentRow(a->item));
    EXPECT_EQ(HK_ITEM, pltGetHandleKind(s1));
    // A sub-group two levels below the master: still its group.
    HTXITEM s2 = pltAddSubGroup(s1, b, NULL, 1);
    ASSERT_NE(nullptr, s2);
    EXPECT_EQ(L"", Cell(s2, 0));
    EXPECT_EQ(m, pltGetMasterLDB(s2));
    EXPECT_EQ(s1, pltGetGroupItem(s2));
    EXPECT_EQ(s2, pltGetGroupItem(b));
    // Plain link to the sub-group row: the row goes under it, the list place behind the run.
    ASSERT_EQ(0, pltLinkToMasterLDB(s1, d, 0));
    EXPECT_EQ(s1, ParentRow(d->item));
    LDB *order[] = {m, a, b, d};
    for (int i = 0; i < 4; i++) EXPECT_EQ(order[i], CommStruct.ppLDBs[i]) << i;
    EXPECT_EQ(3u, m->nChilds);

    LDB *e = ListedTask("http://files.example/e");
    LDB *rowless = cfNewLDB(0);
    ASSERT_EQ(0, cfAddLDB(&CommStruct, rowless));
    rowless->state = LDBS_IDLE;
    HTXITEM lone = PlainRow(NULL, L"lone");
    uint32_t rows = (uint32_t)SendMessageW(Tree(), TXM_GETCOUNT, 0, 0);
    struct Case {
        void *group;
        LDB *child;
        int8_t childState;
        DWORD error;
    } cases[] = {
        {NULL, e, 0, ERROR_INVALID_HANDLE},      {m, NULL, 0, ERROR_INVALID_HANDLE},
        {a, e, 0, ERROR_ACCESS_DENIED},          {m, a, 0, ERROR_ACCESS_DENIED},     // a child
        {rowless, e, 0, ERROR_ACCESS_DENIED},    {lone, e, 0, ERROR_ACCESS_DENIED},  // no task above
        {e, e, 0, ERROR_INVALID_DATA},           {m, e, LDBS_RUNNING, ERROR_BUSY},
    };
    for (const Case &c : cases) {
        e->state = c.childState;
        SetLastError(0);
        EXPECT_EQ(nullptr, pltAddSubGroup(c.group, c.child, L"x", 0)) << c.group;
        EXPECT_EQ(c.error, GetLastError()) << c.group;
        e->state = LDBS_IDLE;
    }
    m->state = LDBS_QUEUED;
    EXPECT_EQ(nullptr, pltAddSubGroup(s1, e, L"x", 0));
    EXPECT_EQ((DWORD)ERROR_BUSY, GetLastError());
    m->state = LDBS_IDLE;
    EXPECT_EQ(rows, (uint32_t)SendMessageW(Tree(), TXM_GETCOUNT, 0, 0));
}

TEST_F(Tables, AMastersStateIsPostedOnceWhileOneIsOnItsWay)
{
    LDB *m = ListedTask("http://files.example/m");
    LDB *c[4];
    for (LDB *&t : c) t = ListedTask("http://files.example/c");
    for (int i = 0; i < 3; i++) ASSERT_EQ(0, pltLinkToMasterLDB(m, c[i], 0));
    Pump(30);
    EXPECT_EQ(1, PostsFor(m));
    for (int i = 0; i < 3; i++) EXPECT_EQ(1, PostsFor(c[i]));
    EXPECT_EQ(L"0/3 Стоп", Cell(m->item, 1));
    // That one arrived: the next link posts again.
    ASSERT_EQ(0, pltLinkToMasterLDB(m, c[3], 0));
    Pump(30);
    EXPECT_EQ(2, PostsFor(m));
    EXPECT_EQ(L"0/4 Стоп", Cell(m->item, 1));
}

// The state messages of linked children travel as one posted message, which the main window
// turns into theirs in link order, ahead of the master's and of anything posted for a
// child after its link.
TEST_F(Tables, LinkedChildrenShareOnePostedMessage)
{
    LDB *m = ListedTask("http://files.example/m");
    LDB *c[4];
    for (LDB *&t : c) t = ListedTask("http://files.example/c");
    for (int i = 0; i < 3; i++) ASSERT_EQ(0, pltLinkToMasterLDB(m, c[i], 0));
    ASSERT_EQ(0, pltLinkToMasterLDB(m, c[3], 0));
    PostMessageW(hMainWnd, UM_LOADSTATE, LDBS_QUEUED, (LPARAM)c[3]);   // as the engine would
    int posted = 0, batches = 0;
    MSG msg;
    while (PeekMessageW(&msg, hMainWnd, 0, 0, PM_REMOVE)) {
        posted += msg.message == UM_LOADSTATE;
        batches += msg.message == UM_LINKSTATES;
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(2, posted);                   // the master's and the engine's
    EXPECT_EQ(1, batches);
    ASSERT_EQ(6u, Posts.size());
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(c[i], Posts[i].task) << i;
        EXPECT_EQ(0, Posts[i].state) << i;
    }
    EXPECT_EQ(m, Posts[4].task);
    EXPECT_EQ(c[3], Posts[5].task);
    EXPECT_EQ(LDBS_QUEUED, Posts[5].state);
    EXPECT_EQ(L"0/4 Стоп", Cell(m->item, 1));
    // Delivered: the next link posts a new batch.
    LDB *d = ListedTask("http://files.example/d");
    ASSERT_EQ(0, pltLinkToMasterLDB(m, d, 0));
    Pump(30);
    EXPECT_EQ(1, PostsFor(d));
}

// A batch that went to a window standing in for the main window for a while is lost with
// that window's queue: the first link after the main window is back posts a new one, which
// delivers the children of both.
TEST_F(Tables, LinkedChildrenStatesReachTheMainWindowBackInPlace)
{
    LDB *m = ListedTask("http://files.example/m");
    LDB *c = ListedTask("http://files.example/c"), *d = ListedTask("http://files.example/d");
    // The stand-in holds the task tree while it stands in.
    HWND standIn = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
    ASSERT_NE(nullptr, standIn);
    HWND tree = GetDlgItem(hMainWnd, IDC_TASKTREE);
    SetParent(tree, standIn);
    CommStruct.hwndNotify = standIn;
    ASSERT_EQ(0, pltLinkToMasterLDB(m, c, 0));
    CommStruct.hwndNotify = NULL;
    SetParent(tree, hMainWnd);
    DestroyWindow(standIn);                 // its queue goes with it
    Pump(30);
    EXPECT_EQ(0, PostsFor(c));
    ASSERT_EQ(0, pltLinkToMasterLDB(m, d, 0));
    Pump(30);
    EXPECT_EQ(1, PostsFor(c));
    EXPECT_EQ(1, PostsFor(d));
}

// A seeded run of links, sub-groups and removals of leaf tasks; the layout holds after
// every step.
TEST_F(Tables, RandomGroupWorkKeepsTheLayout)
{
    uint32_t seed = 20240611u;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int i = 0; i < 12; i++) ListedTask("http://files.example/r");
    int linked = 0, refused = 0;
    for (int step = 0; step < 400; step++) {
        uint32_t n = CommStruct.nLDBs;
        if (n < 4) {
            ListedTask("http://files.example/r");
            continue;
        }
        LDB *g = CommStruct.ppLDBs[next(n)];
        LDB *t = CommStruct.ppLDBs[next(n)];
        void *group = g;
        if (next(3) == 0) group = g->item;                  // the row of a task
        if (next(4) == 0) group = pltGetGroupItem(g);       // a group's row
        switch (next(5)) {
        case 0:
        case 1: {
            int8_t r = pltLinkToMasterLDB(group, t, (int8_t)next(2));
            r == 0 ? linked++ : refused++;
            break;
        }
        case 2: {
            HTXITEM row = pltAddSubGroup(group, t, L"sub", 0);
            row && GetLastError() == 0 ? linked++ : refused++;
            break;
        }
        case 3: {
            // A leaf leaves: a plain task, a child, or a master without children. A row
            // that other rows hang under stays as a plain group row.
            if ((t->flags & LDBF_MASTER) && t->nChilds) break;
            HTXITEM row = t->item;
            ASSERT_EQ(0, cfRemoveLDB(&CommStruct, t, 0));
            if (row && !ChildRows(row).empty()) {
                TXITEM it = {};
                it.mask = TXIF_PARAM;
                it.hItem = row;
                SendMessageW(Tree(), TXM_SETITEM, 0, (LPARAM)&it);
            } else if (row) {
                SendMessageW(Tree(), TXM_DELETEITEM, 0, (LPARAM)row);
            }
            t->item = NULL;
            t->link = NULL;
            wmFreeLDBLater(t);
            break;
        }
        default:
            ListedTask("http://files.example/r");
            break;
        }
        ASSERT_EQ("", GroupLayoutFault()) << "step " << step;
        if (step % 50 == 0) Pump(5);
    }
    EXPECT_GT(linked, 20);
    EXPECT_GT(refused, 20);
}

} // namespace
