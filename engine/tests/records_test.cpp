// Task records, the peer block, the task list with its start and stop requests, and the
// task's log channel.
#include "engine_internal.h"
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string logOf(LDB *p)
{
    while (cfDrainLogPipe(p)) {}
    return std::string(p->sLogText ? p->sLogText : "", p->nLogText);
}

char *localText(const char *s)
{
    size_t n = strlen(s) + 1;
    char *p = (char *)LocalAlloc(LMEM_FIXED, n);
    memcpy(p, s, n);
    return p;
}

TEST(Records, NewTaskDefaults)
{
    LDB *p = cfNewLDB(0);
    ASSERT_TRUE(p);
    LDB zero;
    memset(&zero, 0, sizeof zero);
    zero.state = -1;
    zero.nCWDs = 1;
    zero.IDplugin = -1;
    EXPECT_EQ(0, memcmp(&zero, p, sizeof zero));
    EXPECT_EQ(1, cfFreeLDB(p));

    p = cfNewLDB(40);
    EXPECT_EQ((void *)(p + 1), p->pAdv);
    EXPECT_EQ(1, cfFreeLDB(p));
}

TEST(Records, FreeRefusesNullListedAndRunning)
{
    COMMTHRDSTRUCT com;
    ASSERT_EQ(0, cfInitCOMMTHRDSTRUCT(&com));
    errno = 0;
    EXPECT_EQ(0, cfFreeLDB(NULL));
    EXPECT_EQ(EINVAL, errno);
    LDB *p = cfNewLDB(0);
    ASSERT_EQ(0, cfAddLDB(&com, p));
    EXPECT_EQ(0, cfFreeLDB(p));
    EXPECT_EQ(0, cfRemoveLDB(&com, p, 0));
    p->state = LDBS_QUEUED;
    EXPECT_EQ(0, cfFreeLDB(p));
    p->state = LDBS_IDLE;
    EXPECT_EQ(1, cfFreeLDB(p));
    cfUninitCOMMTHRDSTRUCT(&com);
}

TEST(Records, ResetKeepsWhatAnotherRunNeeds)
{
    COMMTHRDSTRUCT com;
    ASSERT_EQ(0, cfInitCOMMTHRDSTRUCT(&com));
    LDB *p = cfNewLDB(0);
    p->url = localText("http://h/f");
    p->cookies = localText("a=b");
    p->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, sizeof L"C:\\x");
    memcpy(p->sPath, L"C:\\x", sizeof L"C:\\x");
    p->flags = LDBF_RANGEHDR | LDBF_OVERWRITE | LDBF_CHILD;
    p->mpNoAllow = MPNA_NORESUME;
    p->nCWDs = 3;
    ASSERT_EQ(0, cfAllocPeers(p));
    p->pPeers[1].wrote = 5;
    p->pDone[0] = DONERANGE{0, 100};
    p->dat_all = 200;
    p->dat_recv = 100;
    ASSERT_EQ(0, cfAddLDB(&com, p));
    ASSERT_EQ(1, cfOpenLogPipe(p, &com));
    cfLogPrintf(p, "line\n");
    logOf(p);

    p->state = LDBS_RUNNING;
    EXPECT_EQ(0, cfResetLDB(p, 1));
    p->state = LDBS_IDLE;
    EXPECT_EQ(1, cfResetLDB(p, 1));
    EXPECT_EQ(LDBS_IDLE, p->state) << "a listed task is idle after a reset";
    EXPECT_EQ(NULL, p->url);
    EXPECT_EQ(LDBF_CHILD, p->flags);
    EXPECT_EQ(0, p->mpNoAllow);
    EXPECT_EQ(0u, p->dat_all);
    EXPECT_EQ(0u, p->dat_recv);
    EXPECT_EQ(0u, p->pPeers[1].wrote);
    EXPECT_EQ(p->pDone[0].in, p->pDone[0].out);
    EXPECT_STREQ("a=b", p->cookies);
    EXPECT_STREQ(L"C:\\x", p->sPath);
    EXPECT_EQ("line\n", std::string(p->sLogText, p->nLogText));
    EXPECT_EQ(3, p->nCWRalloc);

    EXPECT_EQ(0, cfRemoveLDB(&com, p, 0));
    EXPECT_EQ(1, cfResetLDB(p, 0));
    EXPECT_EQ(LDBS_UNLISTED, p->state);
    EXPECT_EQ(1, cfFreeLDB(p));
    cfUninitCOMMTHRDSTRUCT(&com);
}

TEST(Records, PeerBlockGrowsKeepsDoneRangesAndNeverShrinks)
{
    LDB *p = cfNewLDB(0);
    EXPECT_EQ(22, cfAllocPeers(NULL));
    p->nCWDs = 2;
    ASSERT_EQ(0, cfAllocPeers(p));
    p->pDone[0] = DONERANGE{0, 10};
    p->pDone[1] = DONERANGE{20, 30};
    p->nCWDs = 5;
    ASSERT_EQ(0, cfAllocPeers(p));
    EXPECT_EQ(5, p->nCWRalloc);
    EXPECT_EQ((DONERANGE *)(p->pPeers + 5), p->pDone);
    EXPECT_EQ(10u, p->pDone[0].out);
    EXPECT_EQ(20u, p->pDone[1].in);
    EXPECT_EQ(p->pDone[4].in, p->pDone[4].out);
    for (int i = 0; i < 5; i++) EXPECT_EQ(p, p->pPeers[i].pLDB);
    p->nCWDs = 2;
    EXPECT_EQ(0, cfAllocPeers(p));
    EXPECT_EQ(5, p->nCWRalloc);

    p->state = LDBS_RUNNING;
    EXPECT_EQ(13, cfFreePeers(p));
    p->state = LDBS_COMPLETE;
    EXPECT_EQ(0, cfFreePeers(p));
    EXPECT_EQ(0, p->nCWRalloc);
    EXPECT_EQ(NULL, p->pPeers);
    EXPECT_EQ(NULL, p->pDone);

    p->flags = LDBF_MASTER;
    EXPECT_EQ(13, cfAllocPeers(p));
    EXPECT_EQ(13, cfFreePeers(p));
    EXPECT_EQ(1, cfFreeLDB(p));
}

TEST(TaskList, AddRemoveGrowShrink)
{
    COMMTHRDSTRUCT com;
    ASSERT_EQ(0, cfInitCOMMTHRDSTRUCT(&com));
    EXPECT_EQ(16 * sizeof(LDB *), com.cbLDBs);
    LDB *t[40];
    for (int i = 0; i < 40; i++) t[i] = cfNewLDB(0);
    EXPECT_EQ(22, cfAddLDB(&com, NULL));
    for (int i = 0; i < 15; i++) ASSERT_EQ(0, cfAddLDB(&com, t[i]));
    EXPECT_EQ(16 * sizeof(LDB *), com.cbLDBs);
    ASSERT_EQ(0, cfAddLDB(&com, t[15]));
    EXPECT_EQ(32 * sizeof(LDB *), com.cbLDBs) << "the 16th task grows the list first";
    EXPECT_EQ(13, cfAddLDB(&com, t[3]));
    t[3]->pInCom = NULL;
    EXPECT_EQ(33, cfAddLDB(&com, t[3]));
    t[3]->pInCom = &com;

    EXPECT_EQ(9, cfRemoveLDB(&com, t[20], 0));
    t[5]->state = LDBS_QUEUED;
    EXPECT_EQ(13, cfRemoveLDB(&com, t[5], 0));
    t[5]->state = LDBS_IDLE;
    t[6]->state = LDBS_COMPLETE;
    com.pCurLDB = t[6];
    EXPECT_EQ(0, cfRemoveLDB(&com, t[6], 0));
    EXPECT_EQ(LDBS_COMPLETE, t[6]->state);
    EXPECT_EQ(NULL, com.pCurLDB);
    EXPECT_EQ(NULL, t[6]->pInCom);
    EXPECT_EQ(15u, com.nLDBs);
    EXPECT_EQ(t[7], com.ppLDBs[6]) << "later entries move up";
    EXPECT_EQ(16 * sizeof(LDB *), com.cbLDBs) << "shrinks once 17 places are free";
    cfLockList(&com);
    EXPECT_EQ(0, cfRemoveLDB(&com, t[7], 1));
    cfUnlockList(&com);
    EXPECT_EQ(LDBS_UNLISTED, t[7]->state);

    // A master with children is refused; removing a child lowers its master's count.
    LDB *m = t[30], *c = t[31];
    m->flags = LDBF_MASTER;
    c->flags = LDBF_CHILD;
    c->link = m;
    m->nChilds = 1;
    ASSERT_EQ(0, cfAddLDB(&com, m));
    ASSERT_EQ(0, cfAddLDB(&com, c));
    EXPECT_EQ(13, cfRemoveLDB(&com, m, 0));
    EXPECT_EQ(0, cfRemoveLDB(&com, c, 0));
    EXPECT_EQ(0u, m->nChilds);
    EXPECT_EQ(0, cfRemoveLDB(&com, m, 0));

    while (com.nLDBs) cfRemoveLDB(&com, com.ppLDBs[0], 0);
    for (int i = 0; i < 40; i++) {
        t[i]->state = LDBS_IDLE;
        t[i]->pInCom = NULL;
        EXPECT_EQ(1, cfFreeLDB(t[i]));
    }
    cfUninitCOMMTHRDSTRUCT(&com);
}

// A long list: the block at least doubles when it grows (16, 32, 64, ... places), new tasks
// listed without the search keep their order, and the refusals stay.
TEST(TaskList, GrowsByDoublingAndKeepsOrder)
{
    COMMTHRDSTRUCT com;
    ASSERT_EQ(0, cfInitCOMMTHRDSTRUCT(&com));
    const int n = 1000;
    std::vector<LDB *> t;
    for (int i = 0; i < n; i++) t.push_back(cfNewLDB(0));
    EXPECT_EQ(22, cfAddNewLDB(&com, NULL));
    EXPECT_EQ(22, cfAddNewLDB(NULL, t[0]));
    uint32_t grown = 0, places = com.cbLDBs / sizeof(LDB *);
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(0, i % 2 ? cfAddNewLDB(&com, t[i]) : cfAddLDB(&com, t[i])) << i;
        uint32_t now = com.cbLDBs / sizeof(LDB *);
        if (now != places) {
            EXPECT_EQ(2 * places, now) << "at " << i;
            EXPECT_EQ(places - 1, (uint32_t)i) << "grows when the next entry would reach the end";
            places = now;
            grown++;
        }
    }
    EXPECT_EQ(6u, grown);                       // 16 -> 1024
    EXPECT_EQ(13, cfAddNewLDB(&com, t[7]));      // already in a list
    ASSERT_EQ((uint32_t)n, com.nLDBs);
    for (int i = 0; i < n; i++) ASSERT_EQ(t[i], com.ppLDBs[i]) << i;

    while (com.nLDBs) cfRemoveLDB(&com, com.ppLDBs[com.nLDBs - 1], 0);
    for (LDB *p : t) EXPECT_EQ(1, cfFreeLDB(p));
    cfUninitCOMMTHRDSTRUCT(&com);
}

// The look-up answers by pointer equality whatever happened to the list since the last one:
// in order, backwards, again and again, after removals and moves, for tasks not listed.
TEST(TaskList, FindIsRightAfterEveryChange)
{
    COMMTHRDSTRUCT com;
    ASSERT_EQ(0, cfInitCOMMTHRDSTRUCT(&com));
    const int n = 300;
    std::vector<LDB *> t;
    for (int i = 0; i < n; i++) {
        t.push_back(cfNewLDB(0));
        ASSERT_EQ(0, cfAddNewLDB(&com, t[i]));
    }
    LDB *outside = cfNewLDB(0);
    auto check = [&](const char *what) {
        for (uint32_t i = 0; i < com.nLDBs; i++) ASSERT_EQ((int)i, cfFindLDB(&com, com.ppLDBs[i])) << what << " " << i;
        for (uint32_t i = com.nLDBs; i-- > 0;) ASSERT_EQ((int)i, cfFindLDB(&com, com.ppLDBs[i])) << what << " " << i;
        for (uint32_t i = 0; i + 1 < com.nLDBs; i += 7) {
            ASSERT_EQ(0, cfFindLDB(&com, com.ppLDBs[0])) << what;
            ASSERT_EQ((int)i + 1, cfFindLDB(&com, com.ppLDBs[i + 1])) << what;
        }
        EXPECT_EQ(-1, cfFindLDB(&com, outside)) << what;
    };
    check("appended");
    // Out of the middle, with the look-ups' last places behind the removed entries.
    for (int k = 0; k < 50; k++) {
        cfFindLDB(&com, com.ppLDBs[com.nLDBs - 1]);
        cfFindLDB(&com, com.ppLDBs[com.nLDBs / 2 + 1]);
        LDB *gone = com.ppLDBs[com.nLDBs / 2];
        ASSERT_EQ(0, cfRemoveLDB(&com, gone, 0));
        EXPECT_EQ(-1, cfFindLDB(&com, gone));
        ASSERT_EQ(0, cfAddNewLDB(&com, gone));   // back at the end
    }
    check("removed and listed again");
    // Moved the way a group link moves a child: the last entry right behind the first.
    for (int k = 0; k < 20; k++) {
        cfFindLDB(&com, com.ppLDBs[1]);
        LDB *last = com.ppLDBs[com.nLDBs - 1];
        memmove(com.ppLDBs + 2, com.ppLDBs + 1, (com.nLDBs - 2) * sizeof(LDB *));
        com.ppLDBs[1] = last;
        ASSERT_EQ(1, cfFindLDB(&com, last));
    }
    check("moved");
    while (com.nLDBs) cfRemoveLDB(&com, com.ppLDBs[0], 0);
    check("empty");
    for (LDB *p : t) EXPECT_EQ(1, cfFreeLDB(p));
    cfFreeLDB(outside);
    cfUninitCOMMTHRDSTRUCT(&com);
}

// A run of tasks leaves the list with one move and ends as the same removals one by one in
// list order would: the same entries left in order, the same block, the same counts; it
// stops before a running task, and a master whose children went earlier in the run goes too.
TEST(TaskList, ARunLeavesAsSingleRemovalsWould)
{
    struct Case {
        const char *name;
        int listed, from, n, running, master;   // running, master: index in the list or -1
    } cases[] = {
        {"the whole list", 700, 0, 700, -1, -1},
        {"the middle of a long list", 900, 100, 600, -1, -1},
        {"the end, asked for more than there is", 300, 250, 80, -1, -1},
        {"up to a running task", 500, 10, 400, 300, -1},
        {"a running task first", 50, 5, 20, 5, -1},
        {"its children, then their master", 400, 1, 300, -1, 200},
    };
    for (const Case &c : cases) {
        COMMTHRDSTRUCT one, run;
        ASSERT_EQ(0, cfInitCOMMTHRDSTRUCT(&one));
        ASSERT_EQ(0, cfInitCOMMTHRDSTRUCT(&run));
        std::vector<LDB *> a, b;
        for (int i = 0; i < c.listed; i++) {
            a.push_back(cfNewLDB(0));
            b.push_back(cfNewLDB(0));
        }
        for (int i = 0; i < c.listed; i++) {
            for (std::vector<LDB *> *t : {&a, &b}) {
                LDB *p = (*t)[i];
                p->state = i == c.running ? LDBS_RUNNING : LDBS_IDLE;
                if (c.master >= 0 && i == c.master) {
                    p->flags = LDBF_MASTER;
                    p->nChilds = (uint32_t)(c.master - c.from);
                }
                if (c.master >= 0 && i >= c.from && i < c.master) p->link = (*t)[c.master];
                ASSERT_EQ(0, cfAddNewLDB(t == &a ? &one : &run, p));
            }
        }
        one.pCurLDB = a[c.from + 1];
        run.pCurLDB = b[c.from + 1];
        uint32_t gone = 0;
        for (int i = c.from; i < c.from + c.n && i < c.listed && cfRemoveLDB(&one, a[i], 0) == 0; i++) gone++;
        std::vector<LDB *> out((size_t)c.n, NULL);
        EXPECT_EQ(gone, cfRemoveLDBRun(&run, b[c.from], (uint32_t)c.n, out.data())) << c.name;
        ASSERT_EQ(one.nLDBs, run.nLDBs) << c.name;
        EXPECT_EQ(one.cbLDBs, run.cbLDBs) << c.name;
        EXPECT_EQ(one.pCurLDB == NULL, run.pCurLDB == NULL) << c.name;
        for (int i = 0; i < c.listed; i++) {
            int at = cfFindLDB(&one, a[i]);
            EXPECT_EQ(at, cfFindLDB(&run, b[i])) << c.name << " " << i;
            EXPECT_EQ(a[i]->pInCom == NULL, b[i]->pInCom == NULL) << c.name << " " << i;
            EXPECT_EQ(a[i]->state, b[i]->state) << c.name << " " << i;
            EXPECT_EQ(a[i]->nChilds, b[i]->nChilds) << c.name << " " << i;
        }
        for (uint32_t k = 0; k < gone; k++) EXPECT_EQ(b[c.from + k], out[k]) << c.name << " " << k;
        EXPECT_EQ(0u, cfRemoveLDBRun(&run, b[c.from], 5, out.data())) << c.name << ": no longer listed";
        for (COMMTHRDSTRUCT *com : {&one, &run}) {
            while (com->nLDBs) {
                LDB *p = com->ppLDBs[com->nLDBs - 1];
                p->state = LDBS_IDLE;
                p->nChilds = 0;
                cfRemoveLDB(com, p, 0);
            }
            cfUninitCOMMTHRDSTRUCT(com);
        }
        for (LDB *p : a) cfFreeLDB(p);
        for (LDB *p : b) cfFreeLDB(p);
    }
}

TEST(TaskList, StartAndStopRequests)
{
    COMMTHRDSTRUCT com;
    ASSERT_EQ(0, cfInitCOMMTHRDSTRUCT(&com));
    LDB *p = cfNewLDB(0);
    ASSERT_EQ(0, cfAddLDB(&com, p));
    EXPECT_EQ(0x81, cfStartLDB(&com, NULL, 0));
    EXPECT_EQ(0x81, cfStopLDB(NULL));
    struct {
        int8_t state;
        uint8_t now, started;
        int8_t after;
    } starts[] = {{0, 0, 0, 1}, {0, 1, 0, 17}, {1, 0, 1, 1}, {2, 0, 2, 2}, {-2, 0, 0xFE, -2}, {-1, 0, 0xFF, -1}};
    for (auto &c : starts) {
        p->state = c.state;
        EXPECT_EQ(c.started, cfStartLDB(&com, p, c.now)) << (int)c.state;
        EXPECT_EQ(c.after, p->state) << (int)c.state;
    }
    struct {
        int8_t state;
        uint8_t result;
        int8_t after;
    } stops[] = {{1, 0, 3}, {2, 0, 3}, {0, 1, 0}, {3, 3, 3}, {4, 3, 4}, {17, 3, 17}, {-2, 0xFE, -2}, {-3, 0xFD, -3}};
    for (auto &c : stops) {
        p->state = c.state;
        EXPECT_EQ(c.result, cfStopLDB(p)) << (int)c.state;
        EXPECT_EQ(c.after, p->state) << (int)c.state;
    }
    p->state = LDBS_IDLE;
    cfRemoveLDB(&com, p, 0);
    cfFreeLDB(p);
    cfUninitCOMMTHRDSTRUCT(&com);
}

TEST(LogChannel, KeepsEachWritersOrderAndNeverBlocks)
{
    LDB *p = cfNewLDB(0);
    cfLogPrintf(p, "dropped: no channel\n");
    ASSERT_EQ(1, cfOpenLogPipe(p, NULL));
    FILE *stream = p->pLogStream;
    ASSERT_EQ(1, cfOpenLogPipe(p, NULL));
    EXPECT_EQ(stream, p->pLogStream) << "a second open makes no second channel";

    // Two threads write 20000 lines each (several megabytes) with nobody draining.
    auto writer = [p](char tag) {
        for (int i = 0; i < 20000; i++) cfLogPrintf(p, "%c %06d ................................................\n", tag, i);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    fprintf(p->pLogStream, "plug-in line\n");
    std::string text = logOf(p);
    int next[2] = {0, 0};
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        ASSERT_NE(std::string::npos, end);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        lines++;
        if (line == "plug-in line") continue;
        ASSERT_TRUE(line[0] == 'a' || line[0] == 'b') << line;
        ASSERT_EQ(next[line[0] - 'a']++, atoi(line.c_str() + 2)) << line;
    }
    EXPECT_EQ(40001u, lines);

    cfCloseLogPipe(p, 0);
    EXPECT_EQ(NULL, p->hLogPipe);
    EXPECT_EQ(NULL, p->pLogStream);
    EXPECT_EQ(text.size(), p->nLogText) << "closing keeps the text";
    ASSERT_EQ(1, cfOpenLogPipe(p, NULL));
    cfLogPrintf(p, "again\n");
    EXPECT_EQ(text + "again\n", logOf(p)) << "a new channel appends to the same text";
    cfCloseLogPipe(p, 1);
    EXPECT_EQ(NULL, p->sLogText);
    EXPECT_EQ(0u, p->nLogText);
    cfFreeLDB(p);
}

}  // namespace
