// The tasks the shell knows by address: the tasks of the engine list, the tasks queued for a
// deferred free, and copies of a task's strings taken under the list lock.
#include "QavoShell.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Tasks queued by wmFreeLDBLater whose UM_FREETASK has not been handled yet. Only the GUI
// thread queues and frees tasks, so the record needs no lock.
static LDB    **ppPendingFrees;
static uint32_t nPendingFrees, nPendingCapacity;

static int PendingIndex(const void *p)
{
    for (uint32_t i = 0; i < nPendingFrees; i++)
        if (ppPendingFrees[i] == p) return (int)i;
    return -1;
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
    if (nPendingFrees == nPendingCapacity) {
        uint32_t cap = nPendingCapacity + 16;
        LDB **grown = (LDB **)realloc(ppPendingFrees, cap * sizeof(LDB *));
        // Without room in the record the task is kept: freed now, its address could come back
        // as a new task while a queued message still names the old one.
        if (!grown) return;
        ppPendingFrees = grown;
        nPendingCapacity = cap;
    }
    ppPendingFrees[nPendingFrees++] = pLDB;
    // Posted messages are handled in order: once UM_FREETASK arrives, nothing posted for the
    // task before its removal can still name it.
    if (PostMessageW(hMainWnd, UM_FREETASK, 0, (LPARAM)pLDB)) return;
    nPendingFrees--;                                 // the queue is full: it never comes
    cfFreeLDB(pLDB);
}

int wmUM_FREETASKmsg(LPARAM lParam)
{
    int i = PendingIndex((const void *)lParam);
    if (i < 0) return 0;                             // not queued here: foreign or stale
    LDB *p = ppPendingFrees[i];
    ppPendingFrees[i] = ppPendingFrees[--nPendingFrees];
    if (wmIsLiveLDB(p)) return 0;                    // listed again: no longer ours to free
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
