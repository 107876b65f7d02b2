// The task list and the start and stop requests.
#include "engine_internal.h"
#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>

static const uint32_t LIST_STEP = 16;

static uint32_t capacity(const COMMTHRDSTRUCT *pCom)
{
    return pCom->cbLDBs / sizeof(LDB *);
}

// Where the last two look-ups found their tasks. Callers walk the list in order or come
// back to one task (a master) again and again, so the found place or the one behind it
// usually holds the next task asked for. The hints are checked against the list before
// they count, so a stale one only costs the full search.
static uint32_t findHints[2];

int cfFindLDB(COMMTHRDSTRUCT *pCom, LDB *p)
{
    uint32_t n = pCom->nLDBs;
    LDB **list = pCom->ppLDBs;
    if (!list) return -1;
    for (int k = 0; k < 2; k++) {
        uint32_t h = __atomic_load_n(&findHints[k], __ATOMIC_RELAXED);
        for (uint32_t i = h; i < n && i <= h + 1; i++) {
            if (list[i] != p) continue;
            if (k) {                             // the most recent hint goes first
                __atomic_store_n(&findHints[1], __atomic_load_n(&findHints[0], __ATOMIC_RELAXED),
                                 __ATOMIC_RELAXED);
            }
            __atomic_store_n(&findHints[0], i, __ATOMIC_RELAXED);
            return (int)i;
        }
    }
    // New tasks stand at the end.
    for (uint32_t i = n; i-- > 0;) {
        if (list[i] != p) continue;
        __atomic_store_n(&findHints[1], __atomic_load_n(&findHints[0], __ATOMIC_RELAXED), __ATOMIC_RELAXED);
        __atomic_store_n(&findHints[0], i, __ATOMIC_RELAXED);
        return (int)i;
    }
    return -1;
}

// Appends under the lock; the block at least doubles when it is full, so adding n tasks
// costs time in proportion to n. 0 or 12.
static int cfAppendLDB(COMMTHRDSTRUCT *pCom, LDB *p)
{
    cfLockList(pCom);
    if (capacity(pCom) <= pCom->nLDBs + 1) {
        uint32_t now = capacity(pCom);
        uint32_t places = now + (now > LIST_STEP ? now : LIST_STEP);
        LDB **list = places <= UINT32_MAX / sizeof(LDB *)
                         ? (LDB **)realloc(pCom->ppLDBs, (size_t)places * sizeof(LDB *))
                         : NULL;
        if (!list) {
            cfUnlockList(pCom);
            return 12;
        }
        pCom->ppLDBs = list;
        pCom->cbLDBs = places * sizeof(LDB *);
    }
    pCom->ppLDBs[pCom->nLDBs++] = p;
    p->pInCom = pCom;
    cfUnlockList(pCom);
    return 0;
}

// cfAddLDB: appends a task to the list. 0 listed, 22 NULL, 13 already in a list,
// 33 already in this list, 12 no memory. The state is left to the caller.
int cfAddLDB(COMMTHRDSTRUCT *pCom, LDB *p)
{
    if (!pCom || !p) return 22;
    if (p->pInCom) return 13;
    if (cfFindLDB(pCom, p) >= 0) return 33;
    return cfAppendLDB(pCom, p);
}

// cfAddNewLDB: cfAddLDB for a task its caller has just made, which no list can hold yet:
// no search of the list. 0 listed, 22 NULL, 13 already in a list, 12 no memory.
int cfAddNewLDB(COMMTHRDSTRUCT *pCom, LDB *p)
{
    if (!pCom || !p) return 22;
    if (p->pInCom) return 13;
    return cfAppendLDB(pCom, p);
}

// Whether a task may leave the list now: not running, and not a master that still has
// children. Lock held: the engine changes states of listed tasks only while it holds it.
static bool RemovableLocked(const LDB *p)
{
    return !LDBS_ISRUNNING(p->state) && !((p->flags & LDBF_MASTER) && p->nChilds);
}

// What a task's leaving changes besides its entry: its master's count, its list, the
// current task. Lock held.
static void UnlistedLocked(COMMTHRDSTRUCT *pCom, LDB *p)
{
    if (p->link && (p->link->flags & LDBF_MASTER) && p->link->nChilds) p->link->nChilds--;
    p->pInCom = NULL;
    if (pCom->pCurLDB == p) pCom->pCurLDB = NULL;
}

// Shrinks the block as `removed` single removals would have, each giving back 16 places once
// more than 16 are free, with one reallocation. A block that cannot shrink is kept as it is.
// Lock held; nLDBs already counts the removals.
static void ShrinkLocked(COMMTHRDSTRUCT *pCom, uint32_t removed)
{
    uint32_t places = capacity(pCom), n = pCom->nLDBs + removed;
    for (uint32_t k = 0; k < removed; k++)
        if (places - --n > LIST_STEP) places -= LIST_STEP;
    if (places == capacity(pCom)) return;
    LDB **list = (LDB **)realloc(pCom->ppLDBs, places * sizeof(LDB *));
    if (!list) return;
    pCom->ppLDBs = list;
    pCom->cbLDBs = places * sizeof(LDB *);
}

// Releases the peer block of a task that has left the list (lock not held).
static void Unlisted(LDB *p)
{
    if (!(p->flags & LDBF_MASTER) && p->pPeers) {
        for (unsigned k = 0; k < p->nCWRalloc; k++)
            if (p->pPeers[k].handle) curl_easy_cleanup(p->pPeers[k].handle);
        cfForgetValidator(cfTail(p));
        free(p->pPeers);
        p->pPeers = NULL;
        p->pDone = NULL;
        p->nCWRalloc = 0;
    }
    if (p->state != LDBS_COMPLETE) p->state = LDBS_UNLISTED;
}

// cfRemoveLDB: takes a task out of the list and releases its peer block. 0 removed,
// 22 NULL, 13 running or a master that still has children, 9 not listed.
// A list block that cannot shrink is kept as it is.
int cfRemoveLDB(COMMTHRDSTRUCT *pCom, LDB *p, uint8_t lockHeld)
{
    if (!pCom || !p) return 22;
    if (!lockHeld) cfLockList(pCom);
    if (!RemovableLocked(p)) {
        if (!lockHeld) cfUnlockList(pCom);
        return 13;
    }
    int i = cfFindLDB(pCom, p);
    if (i < 0) {
        if (!lockHeld) cfUnlockList(pCom);
        return 9;
    }
    memmove(pCom->ppLDBs + i, pCom->ppLDBs + i + 1, (pCom->nLDBs - i - 1) * sizeof(LDB *));
    pCom->nLDBs--;
    UnlistedLocked(pCom, p);
    ShrinkLocked(pCom, 1);
    if (!lockHeld) cfUnlockList(pCom);
    Unlisted(p);
    return 0;
}

// cfRemoveLDBRun: takes up to n tasks that stand one after another in the list, starting
// with first, out of it with one move, as n calls of cfRemoveLDB in list order would. Stops
// before the first that cannot go (running, a master with children). The removed tasks, in
// list order, go to out (room for n). Returns how many went; 0 also when first is not
// listed. Lock not held.
uint32_t cfRemoveLDBRun(COMMTHRDSTRUCT *pCom, LDB *first, uint32_t n, LDB **out)
{
    if (!pCom || !first || !n || !out) return 0;
    cfLockList(pCom);
    int i = cfFindLDB(pCom, first);
    uint32_t m = 0;
    if (i >= 0) {
        LDB **run = pCom->ppLDBs + i;
        uint32_t left = pCom->nLDBs - (uint32_t)i;
        // One at a time, as the single removals would: a child's leaving lowers its master's
        // count, which may free a master further on in the same run.
        while (m < n && m < left && RemovableLocked(run[m])) {
            out[m] = run[m];
            UnlistedLocked(pCom, run[m]);
            m++;
        }
        memmove(run, run + m, (left - m) * sizeof(LDB *));
        pCom->nLDBs -= m;
        ShrinkLocked(pCom, m);
    }
    cfUnlockList(pCom);
    for (uint32_t k = 0; k < m; k++) Unlisted(out[k]);
    return m;
}

uint8_t cfStartLocked(LDB *p, uint8_t now)
{
    if (p->state != LDBS_IDLE) return (uint8_t)p->state;
    p->state = now ? LDBS_STARTNOW : LDBS_QUEUED;
    return 0;
}

// cfStartLDB: queues an idle task (17 with now, else 1) and wakes the engine.
// 0 queued, 0x81 NULL, otherwise the task's state unchanged.
uint8_t cfStartLDB(COMMTHRDSTRUCT *pCom, LDB *p, uint8_t now)
{
    if (!pCom || !p) return 0x81;
    cfLockList(pCom);
    uint8_t r = cfStartLocked(p, now);
    cfUnlockList(pCom);
    if (r == 0) cfWakeCommThread(pCom);
    return r;
}

uint8_t cfStopLocked(LDB *p)
{
    switch (p->state) {
    case LDBS_QUEUED:
    case LDBS_RUNNING:
        p->state = LDBS_STOPREQUEST;
        return 0;
    case LDBS_IDLE:
        return 1;
    default:
        return p->state > 0 ? 3 : (uint8_t)p->state;
    }
}

// cfStopLDB: asks the engine to stop a queued or running task and wakes it.
// 0 requested, 0x81 NULL, 1 idle, 3 already stopping or starting at once, else the state.
uint8_t cfStopLDB(LDB *p)
{
    if (!p) return 0x81;
    COMMTHRDSTRUCT *pCom = p->pInCom;
    if (!pCom) return cfStopLocked(p);
    cfLockList(pCom);
    uint8_t r = cfStopLocked(p);
    cfUnlockList(pCom);
    if (r == 0) cfWakeCommThread(pCom);
    return r;
}
