// The tasks the shell knows by address: the tasks of the engine list, the tasks queued for a
// deferred free, and copies of a task's strings taken under the list lock.
#include "QavoShell.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Tasks queued by wmFreeLDBLater whose UM_FREETASK has not been handled yet: a hash set of
// addresses (open addressing, linear probing), at most half full, doubled when it would be
// more, so a group of any size is queued and freed in constant time per task. Only the GUI
// thread queues and frees tasks, so the record needs no lock.
static LDB    **ppPendingFrees;
static uint32_t nPendingFrees, nPendingCapacity;   // the capacity is 0 or a power of two

static uint32_t PendingSlot(const void *p, uint32_t capacity)
{
    // Fibonacci hashing: the top bits of the product depend on every bit of the address
    // (blocks of one size, made one after another, differ only in a few middle bits).
    uint32_t h = (uint32_t)(uintptr_t)p * 2654435769u;
    return h >> (32 - __builtin_ctz(capacity));
}

// The slot holding p, or -1.
static int PendingIndex(const void *p)
{
    if (!p || !nPendingCapacity) return -1;
    for (uint32_t i = PendingSlot(p, nPendingCapacity);; i = (i + 1) & (nPendingCapacity - 1)) {
        if (ppPendingFrees[i] == p) return (int)i;
        if (!ppPendingFrees[i]) return -1;
    }
}

static void PendingPut(LDB **set, uint32_t capacity, LDB *p)
{
    uint32_t i = PendingSlot(p, capacity);
    while (set[i]) i = (i + 1) & (capacity - 1);
    set[i] = p;
}

// Room for one more task with the set at most half full; FALSE when it cannot grow.
static BOOL PendingRoom()
{
    if (nPendingCapacity && (nPendingFrees + 1) * 2 <= nPendingCapacity) return TRUE;
    uint32_t cap = nPendingCapacity ? 2 * nPendingCapacity : 64;
    if (cap > UINT32_MAX / 2 / sizeof(LDB *)) return FALSE;
    LDB **grown = (LDB **)calloc(cap, sizeof(LDB *));
    if (!grown) return FALSE;
    for (uint32_t i = 0; i < nPendingCapacity; i++)
        if (ppPendingFrees[i]) PendingPut(grown, cap, ppPendingFrees[i]);
    free(ppPendingFrees);
    ppPendingFrees = grown;
    nPendingCapacity = cap;
    return TRUE;
}

// Empties slot i and moves up the entries behind it that would no longer be found.
static void PendingDrop(uint32_t i)
{
    uint32_t mask = nPendingCapacity - 1;
    ppPendingFrees[i] = NULL;
    nPendingFrees--;
    for (uint32_t j = (i + 1) & mask; ppPendingFrees[j]; j = (j + 1) & mask) {
        uint32_t home = PendingSlot(ppPendingFrees[j], nPendingCapacity);
        // The entry at j may fill the hole at i when its home is not in (i, j] cyclically.
        if (((j - home) & mask) >= ((j - i) & mask)) {
            ppPendingFrees[i] = ppPendingFrees[j];
            ppPendingFrees[j] = NULL;
            i = j;
        }
    }
}

int wmIsLiveLDB(const LDB *pLDB)
{
    // Only the GUI thread adds or removes tasks, so it may walk the list without the lock.
    return pLDB && cfFindLDB(&CommStruct, (LDB *)pLDB) >= 0;
}

int wmTaskStatus(const void *p)
{
    if (!p) return WMTASK_NONE;
    if (wmIsLiveLDB((const LDB *)p)) return WMTASK_LIVE;
    return PendingIndex(p) >= 0 ? WMTASK_FREEING : WMTASK_NONE;
}

void wmFreeLDBLater(LDB *pLDB)
{
    if (!pLDB || PendingIndex(pLDB) >= 0) return;   // queued once, freed once
    if (!hMainWnd || !IsWindow(hMainWnd)) {
        cfFreeLDB(pLDB);                             // no queue that could still name it
        return;
    }
    // Without room in the record the task is kept: freed now, its address could come back as a
    // new task while a queued message still names the old one.
    if (!PendingRoom()) return;
    PendingPut(ppPendingFrees, nPendingCapacity, pLDB);
    nPendingFrees++;
    // Posted messages are handled in order: once UM_FREETASK arrives, nothing posted for the
    // task before its removal can still name it.
    if (PostMessageW(hMainWnd, UM_FREETASK, 0, (LPARAM)pLDB)) return;
    PendingDrop((uint32_t)PendingIndex(pLDB));       // the queue is full: it never comes
    cfFreeLDB(pLDB);
}

int wmUM_FREETASKmsg(LPARAM lParam)
{
    int i = PendingIndex((const void *)lParam);
    if (i < 0) return 0;                             // not queued here: foreign or stale
    LDB *p = ppPendingFrees[i];
    PendingDrop((uint32_t)i);
    // Listed again: no longer ours to free. A queued record is still allocated, and a listed
    // task names its list, so this needs no search of the list (cfFreeLDB goes by it too).
    if (p->pInCom) return 0;
    return cfFreeLDB(p);
}

uint8_t wmCopyTaskStrings(const LDB *pLDB, char **url, wchar_t **path)
{
    if (url) *url = NULL;
    if (path) *path = NULL;
    if (!pLDB) return 0;
    char *u = NULL;
    wchar_t *w = NULL;
    BOOL failed = FALSE;
    COMMTHRDSTRUCT *com = pLDB->pInCom;
    if (com) cfLockList(com);
    if (url && pLDB->url && !(u = _strdup(pLDB->url))) failed = TRUE;
    if (path && pLDB->sPath && !(w = _wcsdup(pLDB->sPath))) failed = TRUE;
    if (com) cfUnlockList(com);
    if (failed) {
        free(u);
        free(w);
        return 12;
    }
    if (url) *url = u;
    if (path) *path = w;
    return 0;
}
