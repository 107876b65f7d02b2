// The peer planner, donor trimming, range release and the end-of-transfer accounting, as
// tables of hand-built tasks (no thread, no network).
#include "engine_internal.h"
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace {

// The tables fill these fields by position. The part starts at byte in; an sz of 0 leaves it open
// to the end of the file; wrote counts the bytes stored from in onwards. Bit 0 of donor marks a
// part that is being split.
struct Slot {
    int8_t active;
    uint64_t in, sz, wrote;
    uint8_t donor;
    int32_t hr;
};
// The end out is the first byte behind the range, so {0, 1000} and {1000, 2000} touch; {0, 0} is
// an unused entry.
struct Range {
    uint64_t in, out;
};

// A task with a peer block of nSlots slots, as the engine holds it while it runs.
LDB *makeTask(int8_t state, uint64_t all, unsigned nSlots, const std::vector<Slot> &slots,
              const std::vector<Range> &done = {}, uint8_t mp = 0)
{
    LDB *p = cfNewLDB(0);
    // cfAllocPeers gets no count of its own, so the number of slots is set before it. The rows
    // given must fit the tables made for that number.
    p->nCWDs = (uint8_t)nSlots;
    EXPECT_EQ(0, cfAllocPeers(p));
    p->state = state;
    p->dat_all = all;
    p->mpNoAllow = mp;
    for (size_t i = 0; i < slots.size(); i++) {
        PEERSLOT &s = p->pPeers[i];
        s.active = slots[i].active;
        s.dat_in = slots[i].in;
        s.dat_sz = slots[i].sz;
        s.wrote = slots[i].wrote;
        s.donor = slots[i].donor;
        s.hr = slots[i].hr;
    }
    for (size_t j = 0; j < done.size(); j++) p->pDone[j] = DONERANGE{done[j].in, done[j].out};
    return p;
}

// The tables leave tasks in running states although no thread works on them, so idle is set before
// the task is freed.
void freeTask(LDB *p)
{
    p->state = LDBS_IDLE;
    cfFreeLDB(p);
}

std::string logOf(LDB *p)
{
    while (cfDrainLogPipe(p)) {}
    return std::string(p->sLogText ? p->sLogText : "", p->nLogText);
}

// Fills the columns in and sz where slot 0xFF is expected; they are not compared there.
const uint64_t NONE = ~0ull;

// The first fields build the task, the later ones hold the result. The values of mp and recv are
// given by the row, not worked out from its ranges.
struct PlanCase {
    const char *name;
    int8_t state;
    uint64_t all;
    unsigned nSlots;
    std::vector<Slot> slots;
    std::vector<Range> done;
    uint8_t mp;
    uint64_t recv;
    uint32_t minimal;
    uint8_t slot;          // expected result
    uint64_t in, sz;       // expected part of the planned slot
    uint8_t mpAfter;       // expected mpNoAllow
    int donor;             // slot expected to carry the donor bit, -1 none
};

TEST(Planner, PlansTheExpectedPart)
{
    // A split needs two halves of at least this size: 2 * 130048 = 260096. With 39904 of 300000
    // bytes done exactly that is left; with 39906 done, 260094 / 2 = 130047 is one too small.
    const uint32_t MB = 130048;
    // A split starts one byte behind the middle of what the donor has left: 39904 + 130048 + 1 =
    // 169953. A bounded donor hands its end on: of a part from 0 with size 599999 the new peer
    // starts at 299999 + 1 = 300000 and gets 599999 - 300000 = 299999. A gap is taken before a
    // split is tried and may be smaller than the minimal block: between {0, 1000} and {3000, 5000}
    // it gives in 1000 and sz 2000, or sz 0 if nothing follows it.
    const PlanCase cases[] = {
        {"size unknown: slot 0 takes the file", 1, 0, 3, {}, {}, 0, 0, MB, 0, 0, 0, 0, -1},
        {"size unknown: slot 0 busy", 2, 0, 3, {{1, 0, 0, 10, 0, 0}}, {}, 0, 0, MB, 0xFF, NONE, NONE, 0, -1},
        {"fresh start: the whole file", 1, 5000, 3, {}, {}, 0, 0, MB, 0, 0, 0, MPNA_NEWPEER, -1},
        {"remaining 260096 is split", 2, 300000, 3, {{1, 0, 0, 39904, 0, 0}}, {}, 0, 39904, MB,
         1, 169953, 0, MPNA_NEWPEER, 0},
        {"remaining 260094 is too small", 2, 300000, 3, {{1, 0, 0, 39906, 0, 0}}, {}, 0, 39906, MB,
         0xFF, NONE, NONE, MPNA_TOOSMALL, -1},
        {"restart after [0,1000): the gap to the end", 1, 5000, 3, {}, {{0, 1000}}, 0, 1000, MB,
         0, 1000, 0, MPNA_NEWPEER, -1},
        {"gap between two ranges is bounded", 1, 5000, 3, {}, {{0, 1000}, {3000, 5000}}, 0, 3000, MB,
         0, 1000, 2000, MPNA_NEWPEER, -1},
        {"a covered gap makes a split", 2, 1000000, 3, {{1, 1000, 0, 0, 0, 0}}, {{0, 1000}}, 0, 1000, MB,
         1, 1000 + 1 + 499500, 0, MPNA_NEWPEER, 0},
        {"largest part wins, bounded donor", 2, 700000, 3, {{1, 0, 599999, 0, 0, 0}, {1, 600000, 0, 0, 0, 0}}, {},
         0, 0, MB, 2, 300000, 299999, MPNA_NEWPEER, 0},
        {"largest part wins, open donor", 2, 1000000, 3, {{1, 0, 99999, 0, 0, 0}, {1, 100000, 0, 0, 0, 0}}, {},
         0, 0, MB, 2, 550001, 0, MPNA_NEWPEER, 1},
        {"no resume and data: the start is refused", 1, 5000, 3, {}, {{0, 1000}}, MPNA_NORESUME, 1000, MB,
         0xFF, NONE, NONE, MPNA_NORESUME, -1},
        {"any bit blocks more peers while running", 2, 1000000, 3, {{1, 0, 0, 0, 0, 0}}, {}, MPNA_NEWPEER, 0, MB,
         0xFF, NONE, NONE, MPNA_NEWPEER, -1},
        {"no idle slot", 2, 1000000, 2, {{1, 0, 0, 0, 0, 0}, {1, 500000, 0, 0, 0, 0}}, {}, 0, 0, MB,
         0xFF, NONE, NONE, MPNA_NOSLOT, -1},
        {"no winner and minimal block 0: refused, no donor", 2, 1000, 2, {{1, 0, 0, 1000, 0, 0}}, {}, 0, 1000, 0,
         0xFF, NONE, NONE, MPNA_TOOSMALL, -1},
        {"only [x, end) stored: slot 0 takes the whole file", 1, 5000, 3, {}, {{2000, 5000}}, 0, 3000, MB,
         0, 0, 0, MPNA_NEWPEER, -1},
        {"idle task", 0, 5000, 3, {}, {}, 0, 0, MB, 0xFF, NONE, NONE, 0, -1},
        // A bounded running part [500, 500 + sz] beside the gap at 1000, and an open one at 2000.
        // The gap then ends where the running part at 2000 begins.
        {"a bounded part ending at the gap leaves it to the new peer", 2, 1000000, 3,
         {{1, 500, 500, 0, 0, 0}, {1, 2000, 0, 0, 0, 0}}, {{0, 1000}}, 0, 1000, MB, 2, 1000, 1000, MPNA_NEWPEER, -1},
        {"a bounded part ending a byte before the gap", 2, 1000000, 3,
         {{1, 500, 499, 0, 0, 0}, {1, 2000, 0, 0, 0, 0}}, {{0, 1000}}, 0, 1000, MB, 2, 1000, 1000, MPNA_NEWPEER, -1},
        {"a running part before the next stored range bounds the gap", 2, 1000000, 3,
         {{1, 2000, 0, 10, 0, 0}}, {{0, 1000}, {3000, 5000}}, 0, 3010, MB, 1, 1000, 1000, MPNA_NEWPEER, -1},
        {"the next stored range before a running part bounds the gap", 2, 1000000, 3,
         {{1, 6000, 0, 10, 0, 0}}, {{0, 1000}, {3000, 5000}}, 0, 3010, MB, 1, 1000, 2000, MPNA_NEWPEER, -1},
        {"a bounded part ending a byte after the gap covers it: a split", 2, 1000000, 3,
         {{1, 500, 501, 0, 0, 0}, {1, 2000, 0, 0, 0, 0}}, {{0, 1000}}, 0, 1000, MB, 2, 2000 + 1 + 499000, 0,
         MPNA_NEWPEER, 1},
    };
    for (const PlanCase &c : cases) {
        SCOPED_TRACE(c.name);
        LDB *p = makeTask(c.state, c.all, c.nSlots, c.slots, c.done, c.mp);
        p->dat_recv = c.recv;
        uint8_t slot = cfPlanPeer(p, c.minimal);
        EXPECT_EQ(c.slot, slot);
        if (slot != 0xFF) {
            EXPECT_EQ(c.in, p->pPeers[slot].dat_in);
            EXPECT_EQ(c.sz, p->pPeers[slot].dat_sz);
            EXPECT_EQ(0u, p->pPeers[slot].wrote);
            // A task of unknown size gets slot 0 without a mark, so the slot stays idle; with a
            // known size the slot is marked planned.
            EXPECT_EQ(c.all ? PEER_PLANNED : PEER_IDLE, p->pPeers[slot].active);
        }
        EXPECT_EQ(c.mpAfter, p->mpNoAllow);
        for (unsigned i = 0; i < c.nSlots; i++) EXPECT_EQ((int)i == c.donor, (p->pPeers[i].donor & 1) != 0) << i;
        if (c.mp & MPNA_NORESUME) {
            EXPECT_EQ(HR_NORESUME, p->pPeers[0].hr);
        }
        freeTask(p);
    }
}

TEST(Planner, TrimsTheDonorAtTheNewPeersFirstData)
{
    // The new peer starts behind the donor's position: the donor now ends at its start.
    LDB *p = makeTask(2, 100000, 3, {{1, 0, 0, 1000, 1, 0}, {1, 5000, 0, 0, 0, 0}});
    // The call gets just the new peer's slot and finds the donor by its bit. The donor stands at 0
    // + 1000, before 5000, so its open part gets the size 5000 - 0 and the bit goes.
    EXPECT_EQ(0, cfTrimDonorPeer(&p->pPeers[1]));
    EXPECT_EQ(5000u, p->pPeers[0].dat_sz);
    EXPECT_EQ(0, p->pPeers[0].donor & 1);
    EXPECT_EQ(0, p->pPeers[1].hr);
    freeTask(p);

    // The donor has passed the split point: the new peer is pointless, one peer less.
    p = makeTask(2, 100000, 4, {{1, 0, 0, 6000, 1, 0}, {1, 5000, 0, 0, 0, 0}, {1, 50000, 0, 0, 0, 0}});
    cfTrimDonorPeer(&p->pPeers[1]);
    EXPECT_EQ(HR_PARTDONE, p->pPeers[1].hr);
    // Three slots run and four are allowed: the limit becomes 3 - 1 = 2, not 4 - 1.
    EXPECT_EQ(2, p->nCWDs);
    EXPECT_EQ(1, p->pPeers[0].donor & 1);
    EXPECT_EQ(0u, p->pPeers[0].dat_sz);
    freeTask(p);

    // A split that lies before the donor's start is refused; no donor at all likewise.
    p = makeTask(2, 100000, 3, {{1, 5000, 0, 0, 1, 0}, {1, 4000, 0, 0, 0, 0}});
    // The donor's new size would be 4000 - 5000, which wraps around in an unsigned field, hence
    // the refusal.
    EXPECT_EQ(0xFF, cfTrimDonorPeer(&p->pPeers[1]));
    p->pPeers[0].donor = 0;
    EXPECT_EQ(0xFF, cfTrimDonorPeer(&p->pPeers[1]));
    freeTask(p);
}

TEST(Planner, ReleasesTheRangeOfAFailedPeer)
{
    // A failed split-off peer cancels the split: the donor runs its whole part.
    LDB *p = makeTask(2, 100000, 3, {{1, 0, 0, 100, 1, 0}, {1, 50000, 0, 10, 0, 0}});
    // The result is the slot that took the range over, or 0xFF. Here the donor was not cut short
    // yet (its size is still 0), so clearing the bit is enough and no slot is returned.
    EXPECT_EQ(0xFF, cfReleasePeerRange(p, 1));
    EXPECT_EQ(0, p->pPeers[0].donor & 1);
    EXPECT_EQ(0u, p->pPeers[1].dat_in);
    EXPECT_EQ(0u, p->pPeers[1].wrote);
    freeTask(p);

    // A peer whose part ends where the failed one (which stored nothing) began takes it over.
    p = makeTask(2, 100000, 3, {{1, 0, 1000, 10, 0, 0}, {1, 1000, 500, 0, 0, 0}});
    // Slot 0 ends at 0 + 1000, just where slot 1 began, so the two sizes are added: 1000 + 500.
    EXPECT_EQ(0, cfReleasePeerRange(p, 1));
    EXPECT_EQ(1500u, p->pPeers[0].dat_sz);
    freeTask(p);
    p = makeTask(2, 100000, 3, {{1, 0, 1000, 10, 0, 0}, {1, 1000, 0, 0, 0, 0}});
    cfReleasePeerRange(p, 1);
    // The failed part was open to the end, and so is the one that takes it over: 0, not 1000 + 0.
    EXPECT_EQ(0u, p->pPeers[0].dat_sz);
    freeTask(p);

    // A failed peer that stored bytes: they are recorded, nobody takes its part over, and the
    // gap behind them goes to the next peer planned (any slot, also while others run).
    // (A refused split, MPNA_TOOSMALL, does not hold the gap back.)
    p = makeTask(2, 100000, 3, {{1, 0, 1000, 10, 0, 0}, {1, 1000, 5000, 700, 0, 0}, {1, 6000, 0, 10, 0, 0}}, {},
                 MPNA_TOOSMALL);
    EXPECT_EQ(0xFF, cfReleasePeerRange(p, 1));
    // Slot 0 ends at 1000 here too but must not be extended, or it would fetch the 700 stored
    // bytes again. They are entered as 1000 to 1000 + 700.
    EXPECT_EQ(1000u, p->pPeers[0].dat_sz);
    EXPECT_EQ(1000u, p->pDone[0].in);
    EXPECT_EQ(1700u, p->pDone[0].out);
    EXPECT_EQ(0u, p->pPeers[1].wrote);
    // The earlier refusal is lifted here; a bit left set would block more peers while others run.
    EXPECT_EQ(0, p->mpNoAllow);
    p->pPeers[1].active = PEER_IDLE;
    EXPECT_EQ(1, cfPlanPeer(p, 130048));
    EXPECT_EQ(1700u, p->pPeers[1].dat_in);
    // The size is 6000 - 1700 = 4300, far below the minimal block, which counts for splits and not
    // for gaps.
    EXPECT_EQ(4300u, p->pPeers[1].dat_sz) << "up to where the running part at 6000 begins, not over it";
    freeTask(p);

    // The failed slot comes first: nothing else changes.
    p = makeTask(2, 100000, 3, {{1, 0, 0, 10, 0, 0}, {1, 5000, 0, 10, 1, 0}});
    cfReleasePeerRange(p, 0);
    EXPECT_EQ(1, p->pPeers[1].donor & 1);
    EXPECT_EQ(0u, p->pPeers[0].wrote);
    freeTask(p);
}

struct MergeCase {
    const char *name;
    std::vector<Range> before;
    std::vector<Slot> ended;     // slots that ended (idle) with what they wrote
    std::vector<Range> after;
    bool critical;
};

TEST(PeerDone, EntersAndMergesStoredRanges)
{
    // The ended slot adds the bytes from in to in + wrote: {100, 200} touches {0, 100} and makes
    // {0, 200}. From 101 on, byte 100 is missing and the entries stay apart. In the last row {40,
    // 45} touches neither entry and none is free, so it is not stored and the log says so.
    const MergeCase cases[] = {
        {"adjacent ranges merge", {{0, 100}}, {{0, 100, 0, 100, 0, 0}}, {{0, 200}}, false},
        {"a gap keeps two entries", {{0, 100}}, {{0, 101, 0, 99, 0, 0}}, {{0, 100}, {101, 200}}, false},
        {"a range before the first moves it up", {{500, 600}}, {{0, 0, 0, 100, 0, 0}}, {{0, 100}, {500, 600}}, false},
        {"a range bridging two entries merges all", {{0, 100}, {200, 300}}, {{0, 100, 0, 100, 0, 0}}, {{0, 300}}, false},
        {"an overlapping start extends the entry", {{100, 200}}, {{0, 50, 0, 100, 0, 0}}, {{50, 200}}, false},
        {"a full table drops the range", {{0, 10}, {20, 30}}, {{0, 40, 0, 5, 0, 0}}, {{0, 10}, {20, 30}}, true},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Two slots and two entries: the ended slot 0 and slot 1, still running.
        std::vector<Slot> slots = c.ended;
        // Slot 1 is still active, which keeps the task from being finished: the state stays 2 and
        // the ranges can be read afterwards.
        slots.push_back({1, 999999, 0, 0, 0, 0});
        LDB *p = makeTask(2, 1000000, 2, slots, c.before);
        ASSERT_EQ(1, cfOpenLogPipe(p, NULL));
        cfPeerDone(p, NULL, 0);
        EXPECT_EQ(2, p->state);
        // Entries beyond the expected ones must be {0, 0}: when a range joins two entries into
        // one, the second has to be emptied, not left as a copy.
        for (size_t j = 0; j < p->nCWRalloc; j++) {
            Range want = j < c.after.size() ? c.after[j] : Range{0, 0};
            EXPECT_EQ(want.in, p->pDone[j].in) << j;
            EXPECT_EQ(want.out, p->pDone[j].out) << j;
        }
        EXPECT_EQ(c.critical, logOf(p).find("критическая ошибка алгоритма сохранения данных!\n") != std::string::npos);
        EXPECT_EQ(0u, p->pPeers[0].wrote);
        freeTask(p);
    }
}

struct EndCase {
    const char *name;
    uint64_t all;
    std::vector<Range> done;
    int32_t hr0;
    uint8_t mp;
    bool sizeUnknown, ran;
    int8_t state;
    const char *line;
};

TEST(PeerDone, DecidesCompleteOrInterrupted)
{
    // With a known size the task is complete if a single range covers 0 to all. Without a size the
    // status of slot 0 decides. A 404 keeps the state at 0 even though the data is whole and the
    // closing line says so. The last two rows differ in ran alone: it tells an empty answer from a
    // run that never began.
    const EndCase cases[] = {
        {"whole file stored", 200, {{0, 200}}, 0, 0, false, true, -2, "Загрузка завершена\n"},
        {"stored from x to the end only", 200, {{50, 200}}, 0, 0, false, true, 0, "Загрузка прервана\n"},
        {"two entries", 200, {{0, 100}, {150, 200}}, 0, 0, false, true, 0, "Загрузка прервана\n"},
        {"full table although slot 0 ended its part", 200, {{0, 200}}, HR_PARTDONE, MPNA_NORESUME, false, true, -2,
         "Загрузка завершена\n"},
        {"complete data, slot 0 with a status", 200, {{0, 200}}, 404, MPNA_HTTPSTATUS, false, true, 0,
         "Загрузка завершена\n"},
        {"size unknown, slot 0 ended well", 0, {{0, 77}}, 0, MPNA_NORESUME, true, true, -2, "Загрузка завершена\n"},
        {"size unknown, slot 0 stopped", 0, {{0, 77}}, HR_STOPPED, MPNA_NORESUME, true, true, 0, "Загрузка прервана\n"},
        {"empty answer, slot 0 ended well", 0, {}, 0, 0, false, true, -2, "Загрузка завершена\n"},
        {"never started in this run", 0, {}, 0, 0, false, false, 0, "Загрузка прервана\n"},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        LDB *p = makeTask(3, c.all, 2, {{0, 0, 0, 0, 0, c.hr0}}, c.done, c.mp);
        p->flags |= LDBF_INMEMORY;      // no target file in this table
        cfTail(p)->sizeUnknown = c.sizeUnknown;
        cfTail(p)->ran = c.ran;
        ASSERT_EQ(1, cfOpenLogPipe(p, NULL));
        cfPeerDone(p, NULL, 0);
        EXPECT_EQ(c.state, p->state);
        // A complete task has given up its peer slots and range table; an interrupted one must not
        // have lost both, since a resume needs the stored ranges.
        EXPECT_EQ(c.state == -2, p->pPeers == NULL && p->nCWRalloc == 0);
        EXPECT_NE(std::string::npos, logOf(p).find(c.line));
        if (c.state == -2) {
            EXPECT_TRUE(p->stream != NULL) << "a completed page always has its buffer";
        }
        freeTask(p);
    }
}

// cfAllocPeers is not called for this task, so cfPeerDone must get by without a peer block. The
// whole log is compared, so no second line may appear.
TEST(PeerDone, StopOfATaskThatNeverStartedEndsIt)
{
    LDB *p = cfNewLDB(0);
    p->state = LDBS_IDLE;
    ASSERT_EQ(1, cfOpenLogPipe(p, NULL));
    cfPeerDone(p, NULL, 0);
    EXPECT_EQ(0, p->state);
    EXPECT_EQ("Загрузка прервана\n", logOf(p));
    cfFreeLDB(p);
}

// The end of a run whose file changed on the server: its stored parts are discarded, and
// unless the restart from byte 0 runs, it ends interrupted, never complete with nothing.
TEST(PeerDone, ARunThatLostItsPartsToAChangeIsNotComplete)
{
    struct {
        const char *name;
        int8_t state;
        bool changed, restartPending, memory;
    } cases[] = {
        {"the change handled while stopping, file", LDBS_STOPPING, true, false, false},
        {"the change handled while stopping, memory", LDBS_STOPPING, true, false, true},
        {"a stop while the restart is pending, file", LDBS_IDLE, false, true, false},
        {"a stop while the restart is pending, memory", LDBS_IDLE, false, true, true},
    };
    wchar_t dir[MAX_PATH], file[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A changed run still holds its parts; a pending restart has discarded them already.
        LDB *p = c.changed ? makeTask(c.state, 200, 2, {}, {{0, 100}, {150, 180}}) : makeTask(c.state, 0, 2, {});
        p->dat_recv = c.changed ? 130 : 0;
        cfTail(p)->ran = 1;
        cfTail(p)->changed = c.changed;
        // With size 0, no ranges and ran set, a pending restart looks just like an empty answer,
        // which ends complete; this flag makes the difference.
        cfTail(p)->restartPending = c.restartPending;
        if (c.memory) {
            p->flags |= LDBF_INMEMORY;
            p->stream = c.changed ? LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, 201) : NULL;
        } else {
            // A unique number of 0 makes GetTempFileNameW create the file, which is why
            // OPEN_EXISTING finds it.
            GetTempFileNameW(dir, L"qcd", 0, file);
            HANDLE f = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
            ASSERT_NE(INVALID_HANDLE_VALUE, f);
            DWORD n = 0;
            if (c.changed) WriteFile(f, std::string(180, 'o').data(), 180, &n, NULL);
            // The task owns the handle from here: cfPeerDone closes it and clears stream, and the
            // test does not close it itself.
            p->stream = f;
        }
        ASSERT_EQ(1, cfOpenLogPipe(p, NULL));
        cfPeerDone(p, NULL, 0);
        std::string log = logOf(p);
        EXPECT_EQ(LDBS_IDLE, p->state) << log;
        EXPECT_NE(std::string::npos, log.find("Загрузка прервана\n")) << log;
        EXPECT_EQ(std::string::npos, log.find("Загрузка завершена")) << log;
        EXPECT_EQ(0u, p->dat_recv);
        EXPECT_TRUE(p->stream == NULL) << "no page, and the target is closed";
        if (!c.memory) {
            WIN32_FILE_ATTRIBUTE_DATA a;
            ASSERT_TRUE(GetFileAttributesExW(file, GetFileExInfoStandard, &a)) << "the task's own file stays";
            EXPECT_EQ(0u, a.nFileSizeLow) << "emptied";
            DeleteFileW(file);
        }
        freeTask(p);
    }
}

}  // namespace
