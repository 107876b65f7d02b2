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

int cfFindLDB(COMMTHRDSTRUCT *pCom, LDB *p)
{
    for (uint32_t i = 0; i < pCom->nLDBs; i++)
        if (pCom->ppLDBs[i] == p) return (int)i;
    return -1;
}

// cfAddLDB: appends a task to the list. 0 listed, 22 NULL, 13 already in a list,
// 33 already in this list, 12 no memory. The state is left to the caller.
int cfAddLDB(COMMTHRDSTRUCT *pCom, LDB *p)
{
    if (!pCom || !p) return 22;
    if (p->pInCom) return 13;
    if (cfFindLDB(pCom, p) >= 0) return 33;
    cfLockList(pCom);
    if (capacity(pCom) <= pCom->nLDBs + 1) {
        uint32_t places = capacity(pCom) + LIST_STEP;
        LDB **list = (LDB **)realloc(pCom->ppLDBs, places * sizeof(LDB *));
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

// cfRemoveLDB: takes a task out of the list and releases its peer block. 0 removed,
// 22 NULL, 13 running or a master that still has children, 9 not listed.
// A list block that cannot shrink is kept as it is.
int cfRemoveLDB(COMMTHRDSTRUCT *pCom, LDB *p, uint8_t lockHeld)
{
    if (!pCom || !p) return 22;
    if (!lockHeld) cfLockList(pCom);
    // Checked under the lock: the engine changes states of listed tasks only while it holds it.
    if (LDBS_ISRUNNING(p->state) || ((p->flags & LDBF_MASTER) && p->nChilds)) {
        if (!lockHeld) cfUnlockList(pCom);
        return 13;
    }
    int i = cfFindLDB(pCom, p);
    if (i < 0) {
        if (!lockHeld) cfUnlockList(pCom);
        return 9;
    }
    if (p->link && (p->link->flags & LDBF_MASTER) && p->link->nChilds) p->link->nChilds--;
    memmove(pCom->ppLDBs + i, pCom->ppLDBs + i + 1, (pCom->nLDBs - i - 1) * sizeof(LDB *));
    pCom->nLDBs--;
    p->pInCom = NULL;
    if (capacity(pCom) - pCom->nLDBs > LIST_STEP) {
        uint32_t places = capacity(pCom) - LIST_STEP;
        LDB **list = (LDB **)realloc(pCom->ppLDBs, places * sizeof(LDB *));
        if (list) {
            pCom->ppLDBs = list;
            pCom->cbLDBs = places * sizeof(LDB *);
        }
    }
    if (pCom->pCurLDB == p) pCom->pCurLDB = NULL;
    if (!lockHeld) cfUnlockList(pCom);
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
    return 0;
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
