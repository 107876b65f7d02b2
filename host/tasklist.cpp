// The new-download dialog's task list LDBLIST: one run-time heap block with the entries
// inline, growing by 16 entries, never holding a task twice.
#include "QavoHost.h"
#include <stdlib.h>
#include <string.h>

#define LIST_STEP 16

LDBLIST *pLDBList;
LDBLIST *pClosingList;

int iddListFind(const LDBLIST *pList, const LDB *pLDB)
{
    if (!pList) return -1;
    for (uint32_t i = 0; i < pList->nCount; i++)
        if (pList->pItems[i] == pLDB) return (int)i;
    return -1;
}

// 0 added or already present; 12 no memory (list unchanged). The block grows before the
// duplicate check, as soon as the next entry would reach the capacity.
uint8_t iddListAdd(LDBLIST **ppList, LDB *pLDB)
{
    LDBLIST *list = *ppList;
    if (!list) {
        list = (LDBLIST *)malloc(LDBLIST_BYTES(LIST_STEP));
        if (!list) return 12;
        list->nCapacity = LIST_STEP;
        list->nCount = 0;
        *ppList = list;
    } else if (list->nCount + 1 >= list->nCapacity) {
        LDBLIST *grown = (LDBLIST *)realloc(list, LDBLIST_BYTES(list->nCapacity + LIST_STEP));
        if (!grown) return 12;
        grown->nCapacity += LIST_STEP;
        *ppList = list = grown;
    }
    if (iddListFind(list, pLDB) >= 0) return 0;
    list->pItems[list->nCount++] = pLDB;
    return 0;
}

// 0 removed (the entries behind move down one place); 9 not in the list.
uint8_t iddListRemove(LDBLIST *pList, LDB *pLDB)
{
    int i = iddListFind(pList, pLDB);
    if (i < 0) return 9;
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
