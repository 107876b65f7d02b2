// The new-download dialog's task list LDBLIST: one run-time heap block with the entries
// inline, at least doubling when it grows, never holding a task twice.
#include "QavoHost.h"
#include <stdlib.h>
#include <string.h>

#define LIST_STEP 16

LDBLIST *pLDBList;
LDBLIST *pClosingList;
uint32_t nClosingDone;

int iddListFind(const LDBLIST *pList, const LDB *pLDB)
{
    // Where the last look-up found its task: the engine's messages for a list's tasks, and
    // the walks over a list, come in list order, so that place or the next one usually
    // holds the task asked for.
    static uint32_t hint;
    if (!pList) return -1;
    for (uint32_t i = hint; i < pList->nCount && i <= hint + 1; i++) {
        if (pList->pItems[i] != pLDB) continue;
        hint = i;
        return (int)i;
    }
    for (uint32_t i = 0; i < pList->nCount; i++) {
        if (pList->pItems[i] != pLDB) continue;
        hint = i;
        return (int)i;
    }
    return -1;
}

// Makes room for one more entry; 0 or 12 (list unchanged). The block grows as soon as the
// next entry would reach the capacity, by its own size (16 entries at least), so n
// additions cost time linear in n.
static uint8_t iddListRoom(LDBLIST **ppList)
{
    LDBLIST *list = *ppList;
    if (!list) {
        list = (LDBLIST *)malloc(LDBLIST_BYTES(LIST_STEP));
        if (!list) return 12;
        list->nCapacity = LIST_STEP;
        list->nCount = 0;
        *ppList = list;
    } else if (list->nCount + 1 >= list->nCapacity) {
        uint32_t step = list->nCapacity > LIST_STEP ? list->nCapacity : LIST_STEP;
        uint32_t cap = list->nCapacity + step;
        LDBLIST *grown = cap <= (UINT32_MAX - LDBLIST_BYTES(0)) / sizeof(LDB *)
                             ? (LDBLIST *)realloc(list, LDBLIST_BYTES(cap))
                             : NULL;
        if (!grown) return 12;
        grown->nCapacity = cap;
        *ppList = grown;
    }
    return 0;
}

// 0 appended; 12 no memory (list unchanged). For a task the caller has just made, which
// cannot be on the list: nothing is searched.
uint8_t iddListAppend(LDBLIST **ppList, LDB *pLDB)
{
    if (iddListRoom(ppList)) return 12;
    (*ppList)->pItems[(*ppList)->nCount++] = pLDB;
    return 0;
}

// 0 added or already present; 12 no memory (list unchanged). The block grows before the
// duplicate check.
uint8_t iddListAdd(LDBLIST **ppList, LDB *pLDB)
{
    if (iddListRoom(ppList)) return 12;
    if (iddListFind(*ppList, pLDB) >= 0) return 0;
    (*ppList)->pItems[(*ppList)->nCount++] = pLDB;
    return 0;
}

// 0 removed (the entries behind move down one place); 9 not in the list. On the list that
// the dialog's close walks, an entry already walked only becomes empty (NULL): the walk
// keeps its place, and the release of the task just walked costs no search and no move.
uint8_t iddListRemove(LDBLIST *pList, LDB *pLDB)
{
    if (!pList || !pLDB) return 9;
    uint32_t done = pList == pClosingList ? nClosingDone : 0;
    int i = done && pList->pItems[done - 1] == pLDB ? (int)(done - 1) : iddListFind(pList, pLDB);
    if (i < 0) return 9;
    if ((uint32_t)i < done) {
        pList->pItems[i] = NULL;
        return 0;
    }
    memmove(&pList->pItems[i], &pList->pItems[i + 1],
            (pList->nCount - (uint32_t)i - 1) * sizeof(LDB *));
    pList->nCount--;
    return 0;
}

uint8_t iddListAddLDB(LDB *pLDB) { return iddListAdd(&pLDBList, pLDB); }
// Whoever frees a task removes it first: from the dialog's list, or from the list that
// the dialog's close is walking.
uint8_t iddListRemoveLDB(LDB *pLDB)
{
    uint8_t a = iddListRemove(pLDBList, pLDB);
    uint8_t b = iddListRemove(pClosingList, pLDB);
    return (a == 0 || b == 0) ? 0 : 9;
}
