// A file that changes on the server while its task runs, from the fault server's /swap/ mode:
// version 1 answers are held part-way, so a peer of the old version is still running when
// another peer meets version 2. Whenever the user's stop or the exit lands while the change
// is being handled, the task ends interrupted with nothing of the old version counted, and
// its next start fetches the new version from byte 0.
#include "harness.h"
#include <curl/curl.h>

using namespace harness;

namespace {

const std::string FAULT = env("QAVO_FAULT");
const size_t SIZE = 1536 * 1024;
const uint64_t HOLD = 100000;           // bytes each version-1 answer sends before it stalls

// A query of its own for every URL: the server counts requests per path and query.
std::string fresh()
{
    static unsigned serial;
    return "&run=" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + "-" +
           std::to_string(serial++);
}

struct Changed : ::testing::Test {
    void SetUp() override
    {
        ASSERT_FALSE(FAULT.empty()) << "server kit not running";
        Settings.MaxLoads = 1;
    }
};

// Version 2 of the fault server's /swap/ file: the bytes XORed with 37, of the whole file or
// of its first half.
std::string version2(const std::string &data, bool half)
{
    std::string out = half ? data.substr(0, data.size() / 2) : data;
    for (char &c : out) c ^= 37;
    return out;
}

// What the task holds: its target file, or its page in memory mode.
std::string heldBy(LDB *p)
{
    std::string got;
    if (p->flags & LDBF_INMEMORY) {
        if (p->stream) got.assign((const char *)p->stream, (size_t)p->dat_all);
    } else if (p->sPath) {
        readFile(p->sPath, got);
    }
    return got;
}

bool anyPeerRunning(LDB *p)
{
    for (unsigned i = 0; p->pPeers && i < p->nCWRalloc; i++)
        if (p->pPeers[i].active) return true;
    return false;
}

// Takes the list lock without yielding between attempts, so that it is taken the moment the
// engine releases it.
void lockAtOnce(COMMTHRDSTRUCT *c)
{
    while (__atomic_fetch_or(&c->bFlags, (uint8_t)CTS_LOCK, __ATOMIC_ACQUIRE) & CTS_LOCK) {}
}

// Watches (without pausing) for the engine to note the change, which it does while it holds
// the list lock; takes the lock as soon as the engine lets it go and then, before the engine
// goes on, stops the task (or asks the engine to quit). A peer of the old version is held by
// the server and ends only at its stop time-out, so it still runs then: the stop lands before
// the change is handled. Returns whether a peer was still running at the stop.
bool stopOnceChanged(Engine &e, LDB *p, size_t from, bool exit)
{
    const PEERTAIL *t = NULL;
    EXPECT_TRUE(e.pumpUntil([&] {
        cfLockList(&e.com);
        if (p->state == LDBS_RUNNING) t = cfTail(p);    // the peer block stays while it runs
        cfUnlockList(&e.com);
        return t != NULL || e.ended(p, from);
    }, 30000));
    if (!t) return false;
    DWORD start = GetTickCount();
    while (!__atomic_load_n(&t->changed, __ATOMIC_ACQUIRE) && GetTickCount() - start < 30000) {}
    lockAtOnce(&e.com);
    bool changed = t->changed, running = anyPeerRunning(p);
    if (changed) {
        if (exit)
            ctsSet(&e.com, CTS_QUIT);
        else
            EXPECT_EQ(0, cfStopLocked(p));
    }
    cfUnlockList(&e.com);
    EXPECT_TRUE(changed) << "the change was noticed";
    return changed && running;
}

TEST_F(Changed, AStopOrTheExitWhileTheChangeIsHandledEndsInterrupted)
{
    const std::string data = pattern(SIZE, 60);
    struct {
        const char *name;
        uint16_t flags;
        bool exit;
        bool resumed;       // a first run stores parts of version 1 and is stopped
    } cases[] = {
        {"a stop, file", 0, false, false},
        {"the exit, file", 0, true, false},
        {"a stop, memory", LDBF_INMEMORY, false, false},
        {"the exit, memory", LDBF_INMEMORY, true, false},
        {"a stop in a run that resumed the task's own file", 0, false, true},
    };
    int serial = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("swap-stop" + std::to_string(serial++) + ".bin", data);
        // Version 2 from the second request on; after a first run of two held peers, from
        // the fourth (the second peer of the resumed run).
        const std::string url =
            FAULT + (c.resumed ? "/swap/3" : "/swap/1") + path + "?hold=" + std::to_string(HOLD) + fresh();
        Engine e;
        LDB *p = e.task(url, c.resumed ? 2 : 3, c.flags);
        if (c.resumed) {
            size_t first = e.msgs.size();
            ASSERT_EQ(0, cfStartLDB(&e.com, p, 0));
            ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p, first) || ld64(&p->dat_recv) >= 2 * HOLD; }, 30000));
            ASSERT_FALSE(e.ended(p, first)) << e.log(p);
            EXPECT_EQ(0, cfStopLDB(p));
            ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p, first); }, 30000));
            ASSERT_EQ(LDBS_IDLE, p->state);
            ASSERT_EQ(2 * HOLD, p->dat_recv) << "two held parts of version 1 are stored";
        }
        size_t from = e.msgs.size(), logFrom = e.log(p).size();
        ASSERT_EQ(0, cfStartLDB(&e.com, p, 0));
        ASSERT_TRUE(stopOnceChanged(e, p, from, c.exit)) << "a peer of the old version still ran";
        if (c.exit) {
            cfStopCommThread(&e.com);
            e.pumpUntil([&] { return e.ended(p, from); }, 10000);
        } else {
            ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p, from); }, 30000));
        }
        std::string log = e.log(p).substr(logFrom);
        EXPECT_EQ(LDBS_IDLE, p->state) << log;
        for (size_t i = from; i < e.msgs.size(); i++)
            EXPECT_FALSE(e.msgs[i].msg == UM_LOADSTATE && e.msgs[i].task == p && e.msgs[i].wParam == LDBS_COMPLETE);
        EXPECT_NE(std::string::npos, log.find("Msg: файл на сервере изменился после начала загрузки\n")) << log;
        EXPECT_NE(std::string::npos, log.find("Загрузка прервана\n")) << log;
        EXPECT_EQ(std::string::npos, log.find("Загрузка завершена\n")) << log;
        EXPECT_EQ(0u, p->dat_recv) << "nothing of the old version stays counted";
        EXPECT_NE((uint64_t)SIZE, p->dat_all) << "the old size is not shown";
        if (c.flags & LDBF_INMEMORY) {
            EXPECT_TRUE(p->stream == NULL) << "no page is reported";
        } else {
            EXPECT_TRUE(heldBy(p).empty()) << "no byte of the old version is left in the target";
        }
        if (c.exit || p->state != LDBS_IDLE) continue;

        // The next start fetches version 2 from byte 0 into the same target, without a
        // question about the task's own (emptied) file.
        const std::wstring target = e.path(p);
        logFrom = e.log(p).size();
        ASSERT_TRUE(e.run(p));
        log = e.log(p).substr(logFrom);
        EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
        EXPECT_TRUE(heldBy(p) == version2(data, false)) << "holds " << heldBy(p).size() << " bytes";
        EXPECT_EQ(target, e.path(p)) << "no other name";
        EXPECT_EQ((uint64_t)SIZE, p->dat_recv);
    }
}

TEST_F(Changed, AnEmptiedTargetThatGotBytesSinceIsNeverOverwrittenUnasked)
{
    // A run that resumed the task's file finds it changed and is stopped: the emptied file
    // stays as the task's own (a first run of two held peers; version 2 from the fourth
    // request on).
    const std::string data = pattern(SIZE, 62);
    const std::string path = fixture("swap-foreign.bin", data);
    Engine e;
    LDB *p = e.task(FAULT + "/swap/3" + path + "?hold=" + std::to_string(HOLD) + fresh(), 2);
    size_t from = e.msgs.size();
    ASSERT_EQ(0, cfStartLDB(&e.com, p, 0));
    ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p, from) || ld64(&p->dat_recv) >= 2 * HOLD; }, 30000));
    EXPECT_EQ(0, cfStopLDB(p));
    ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p, from); }, 30000));
    from = e.msgs.size();
    ASSERT_EQ(0, cfStartLDB(&e.com, p, 0));
    ASSERT_TRUE(stopOnceChanged(e, p, from, false));
    ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p, from); }, 30000));
    ASSERT_EQ(LDBS_IDLE, p->state) << e.log(p);
    const std::wstring target = e.path(p);
    ASSERT_TRUE(exists(target)) << "the emptied file stays";

    // Meanwhile the user saved a file of their own under that name: the next start meets it
    // as any existing file, and leaves it as it is.
    ASSERT_TRUE(writeFile(target, "the user's file"));
    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(LDBS_IDLE, p->state) << e.log(p);
    EXPECT_EQ(HR_FILEEXISTS, p->pPeers[0].hr);
    std::string kept;
    readFile(target, kept);
    EXPECT_EQ("the user's file", kept);
}

TEST_F(Changed, ARestartFromByteZeroLeavesNoOldByteAndAsksNoRangeAgain)
{
    const std::string data = pattern(SIZE, 61);
    struct {
        const char *name;
        int before;         // requests answered with version 1
        bool half;
        size_t ranged;      // ranged requests of the task
    } cases[] = {
        // Peer 0 is held; peer 1's resume is answered whole by version 2.
        {"the new version as long as the old", 1, false, 1},
        // Peer 1 starts beyond the end of version 2 and is held there too; peer 2 meets it.
        {"the new version half as long, after a peer wrote past its end", 2, true, 2},
    };
    int serial = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("swap-restart" + std::to_string(serial++) + ".bin", data);
        Engine e;
        LDB *p = e.task(FAULT + "/swap/" + std::to_string(c.before) + path + "?hold=" + std::to_string(HOLD) +
                            (c.half ? "&half=1" : "") + fresh(), 3);
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        const std::string want = version2(data, c.half);
        EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
        EXPECT_NE(std::string::npos, log.find("загрузка начата заново с начала файла\n")) << log;
        EXPECT_TRUE(heldBy(p) == want) << "holds " << heldBy(p).size() << " bytes for " << want.size();
        EXPECT_EQ((uint64_t)want.size(), p->dat_recv);
        // The whole answer to a resume shows the change at once: no second request with a
        // Range text, and later starts still resume by offset.
        const std::string before = log.substr(0, log.find("загрузка начата заново"));
        EXPECT_EQ(c.ranged, countOf(before, "\r\nRange: bytes=")) << before;
        EXPECT_EQ(std::string::npos, log.find("Пробую RANGE метод")) << log;
        EXPECT_EQ(0, p->flags & LDBF_RANGEHDR);
    }
}

}  // namespace
