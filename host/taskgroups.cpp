// The group services of the "RGoupMaker" table: what a handle is, its master and group row,
// column-0 texts of group rows, linking a task under a master and adding sub-group rows.
// A handle is a task of the engine list or a row of the task tree; anything else is
// refused before it is followed. GUI thread only: only this thread changes the engine list,
// so it is read here without the lock, and changed under it.
#include "host_internal.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static const char kInsertFailed[] = "pltLinkToMasterLDB,5,TXM_INSERTITEM";
static const char kMoveFailed[] = "pltLinkToMasterLDB,5,TXM_SETITEMPOSITION";

// Index of a task in the engine list, or -1.
static int pltFind(const void *p)
{
    return p ? cfFindLDB(&CommStruct, (LDB *)p) : -1;
}

// A row of the task tree: the grid checks the handle against its own rows.
static BOOL pltIsRow(HWND tree, const void *h)
{
    TXITEM it = {};
    it.hItem = (HTXITEM)h;
    return tree && SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it);
}

static BOOL pltRowParam(HWND tree, HTXITEM row, LPARAM *param)
{
    TXITEM it = {};
    it.mask = TXIF_PARAM;
    it.hItem = row;
    if (!tree || !SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it)) return FALSE;
    *param = it.lParam;
    return TRUE;
}

static HTXITEM pltParentRow(HWND tree, HTXITEM row)
{
    return tree ? (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_PARENT, (LPARAM)row) : NULL;
}

int8_t __cdecl pltGetHandleKind(void *handle)
{
    if (pltFind(handle) >= 0) {
        const LDB *t = (const LDB *)handle;
        return t->link ? HK_CHILD : (t->flags & LDBF_MASTER) ? HK_MASTER : HK_TASK;
    }
    return pltIsRow(iddTaskTree(), handle) ? HK_ITEM : HK_INVALID;
}

// The row that stands for a handle of a known kind: the task's row, or the row itself.
static HTXITEM pltRowOf(void *handle, int8_t kind)
{
    return kind == HK_ITEM ? (HTXITEM)handle : ((LDB *)handle)->item;
}

LDB *__cdecl pltGetMasterLDB(void *handle)
{
    LDB *t = NULL;
    if (pltFind(handle) >= 0) {
        t = (LDB *)handle;
    } else {
        HWND tree = iddTaskTree();
        HTXITEM row = (HTXITEM)handle;
        for (;;) {
            LPARAM param = 0;
            if (!pltRowParam(tree, row, &param)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return NULL;
            }
            if (param) {
                t = (LDB *)param;
                break;
            }
            SetLastError(0);
            row = pltParentRow(tree, row);
            if (!row) {
                if (!GetLastError()) SetLastError(ERROR_DEV_NOT_EXIST);
                return NULL;
            }
        }
    }
    return t->link ? t->link : t;
}

HTXITEM __cdecl pltGetGroupItem(void *handle)
{
    int8_t kind = pltGetHandleKind(handle);
    if (kind == HK_INVALID) return NULL;
    HTXITEM row = pltRowOf(handle, kind);
    if (kind == HK_TASK || kind == HK_MASTER) return row;
    HTXITEM parent = pltParentRow(iddTaskTree(), row);
    return parent ? parent : row;
}

int8_t __cdecl pltSetItemText(void *handle, const wchar_t *text)
{
    int8_t kind = pltGetHandleKind(handle);
    if (kind == HK_INVALID || !text) return 22;
    return iddSetCellText(iddTaskTree(), pltRowOf(handle, kind), 0, text, wcslen(text)) ? 0 : 5;
}

int8_t __cdecl pltGetItemText(void *handle, wchar_t *buffer, int size)
{
    int8_t kind = pltGetHandleKind(handle);
    if (kind == HK_INVALID || !buffer || size < 0) return 22;
    TXITEM it = {};
    it.mask = TXIF_TEXT;
    it.hItem = pltRowOf(handle, kind);
    it.pszText = buffer;
    it.cchTextMax = size;
    HWND tree = iddTaskTree();
    return tree && SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it) ? 0 : 5;
}

int __cdecl pltGetItemTextLength(void *handle)
{
    int8_t kind = pltGetHandleKind(handle);
    if (kind == HK_INVALID) {
        SetLastError(ERROR_BAD_ARGUMENTS);
        return 0;
    }
    TXITEM it = {};
    it.mask = TXIF_TEXT;
    it.hItem = pltRowOf(handle, kind);
    HWND tree = iddTaskTree();
    if (!tree || !SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it)) {
        SetLastError(ERROR_BAD_UNIT);
        return 0;
    }
    SetLastError(0);
    return it.cchTextMax;
}

// ---- state messages of a link ----

// Masters with a state message of a link still on its way to the main window. A full table
// only costs coalescing: the message is posted anyway.
#define PENDING_MAX 64
static LDB *pendingMasters[PENDING_MAX];
static unsigned nPending;

static int pltPendingIndex(const LDB *p)
{
    for (unsigned i = 0; i < nPending; i++)
        if (pendingMasters[i] == p) return (int)i;
    return -1;
}

void pltPostMasterState(LDB *master)
{
    if (!master || pltPendingIndex(master) >= 0) return;
    if (!PostMessageW(iddMainWnd(), UM_LOADSTATE, 0, (LPARAM)master)) return;
    if (nPending < PENDING_MAX) pendingMasters[nPending++] = master;
}

void pltStateMsgArrived(LDB *pLDB)
{
    int i = pltPendingIndex(pLDB);
    if (i >= 0) pendingMasters[i] = pendingMasters[--nPending];
}

// Children whose state message a link owes, in link order, and whether the message that
// delivers them (UM_LINKSTATES) is on its way. One message stands for all of them: every
// posted message is a call to the window server, and a Load links a child per page. It is
// posted at the first link of a batch, so it reaches the main window before anything posted
// for those children after their link, as their own messages would.
static LDB **pendingChildren;
static uint32_t nPendingChildren, nPendingChildCap;
static HWND childStatesTo;      // the window UM_LINKSTATES went to, NULL when none is on its way

static void pltPostChildState(LDB *child)
{
    HWND main = iddMainWnd();
    if (nPendingChildren == nPendingChildCap) {
        uint32_t cap = nPendingChildCap ? 2 * nPendingChildCap : 64;
        LDB **grown = cap < (UINT32_MAX / sizeof(LDB *)) ? (LDB **)realloc(pendingChildren, cap * sizeof(LDB *)) : NULL;
        if (!grown) {
            PostMessageW(main, UM_LOADSTATE, 0, (LPARAM)child);   // its own message, as ever
            return;
        }
        pendingChildren = grown;
        nPendingChildCap = cap;
    }
    // Posted again when the receiver changed since: the message may have gone to a window
    // that was put in the main window's place for a while and drops it.
    if (childStatesTo != main) {
        if (!PostMessageW(main, UM_LINKSTATES, 0, 0)) {
            PostMessageW(main, UM_LOADSTATE, 0, (LPARAM)child);
            return;
        }
        childStatesTo = main;
    }
    pendingChildren[nPendingChildren++] = child;
}

void pltDeliverChildStates(HWND main)
{
    // The batch is taken first: a link made while its messages are handled starts a new one.
    LDB **batch = pendingChildren;
    uint32_t n = nPendingChildren;
    pendingChildren = NULL;
    nPendingChildren = nPendingChildCap = 0;
    childStatesTo = NULL;
    for (uint32_t i = 0; i < n; i++) SendMessageW(main, UM_LOADSTATE, 0, (LPARAM)batch[i]);
    free(batch);
}

// ---- linking ----

// Inserts a row at the end of parent's children (top level without a parent) with the task
// as its column-0 parameter; NULL when the grid refuses.
static HTXITEM pltInsertTaskRow(HWND tree, HTXITEM parent, LDB *task)
{
    TXINSERTSTRUCT is = {};
    is.hParent = parent;
    is.hInsertAfter = TXI_LAST;
    is.item.mask = TXIF_PARAM;
    is.item.lParam = (LPARAM)task;
    return tree ? (HTXITEM)SendMessageW(tree, TXM_INSERTITEM, 0, (LPARAM)&is) : NULL;
}

static void pltLinkFailed(const char *text)
{
    ErrorMessageBox(iddMainWnd(), (int32_t)GetLastError(), szProductA, "%s", text);
}

// A task that becomes a master: its peer block goes (a master runs children, not peers),
// its URL and a page it holds in memory stay.
static void pltMakeMaster(LDB *m)
{
    char *url = m->url;
    void *page = (m->flags & LDBF_INMEMORY) ? m->stream : NULL;
    m->url = NULL;
    if (page) m->stream = NULL;
    cfResetLDB(m, 0);
    cfFreePeers(m);             // also ends the transfer handles
    m->nChilds = 0;
    m->nRdyChilds = 0;
    m->url = url;
    if (page) {
        m->stream = page;
        m->flags |= LDBF_INMEMORY;
    }
    m->flags |= LDBF_MASTER;
}

// pltLinkToMasterLDB; post: send the state messages of the child and the master.
static int8_t pltLink(void *group, LDB *child, int8_t flag, BOOL post)
{
    if (!group || !child) return 22;
    int8_t kind = pltGetHandleKind(group);
    LDB *m = NULL;
    if (kind == HK_TASK || kind == HK_MASTER) {
        m = (LDB *)group;
    } else if (kind == HK_ITEM) {
        m = pltGetMasterLDB(group);
        if (pltFind(m) < 0) m = NULL;
    }
    if (!m || m == child || pltGetHandleKind(child) != HK_TASK) return 13;
    if (LDBS_ISRUNNING(m->state) || LDBS_ISRUNNING(child->state)) return 16;

    // The child's new place, right behind the master's children, checked before anything
    // changes.
    int i = pltFind(m), j = pltFind(child);
    uint32_t nChilds = (m->flags & LDBF_MASTER) ? m->nChilds : 0;
    uint64_t t = (uint64_t)(uint32_t)i + nChilds + 1;
    if (t > CommStruct.nLDBs) return 13;

    if (!(m->flags & LDBF_MASTER)) pltMakeMaster(m);

    cfLockList(&CommStruct);
    LDB **list = CommStruct.ppLDBs;
    uint32_t to = (uint32_t)t, from = (uint32_t)j;
    if (from > to) {
        memmove(list + to + 1, list + to, (from - to) * sizeof(LDB *));
        list[to] = child;
    } else if (from < to) {
        memmove(list + from, list + from + 1, (to - 1 - from) * sizeof(LDB *));
        list[to - 1] = child;
    }
    child->link = m;
    child->flags |= LDBF_CHILD;
    m->nChilds++;
    m->state = LDBS_IDLE;
    cfUnlockList(&CommStruct);

    HWND tree = iddTaskTree();
    HTXITEM parent = kind == HK_ITEM ? (HTXITEM)group : m->item;
    if (kind != HK_ITEM && !m->item) {
        parent = pltInsertTaskRow(tree, NULL, m);
        if (!parent) {
            pltLinkFailed(kInsertFailed);
            return 5;
        }
        m->item = parent;
    }
    if (!child->item) {
        HTXITEM row = pltInsertTaskRow(tree, parent, child);
        if (!row) {
            pltLinkFailed(kInsertFailed);
            return 5;
        }
        child->item = row;
        child->state = LDBS_IDLE;
    } else {
        TXITEMPOSITION pos = {parent, TXI_LAST, child->item};
        if (!tree || !SendMessageW(tree, TXM_SETITEMPOSITION, (WPARAM)(uint8_t)flag, (LPARAM)&pos))
            pltLinkFailed(kMoveFailed);
    }
    if (post) {
        pltPostChildState(child);
        pltPostMasterState(m);
    }
    return 0;
}

int8_t __cdecl pltLinkToMasterLDB(void *group, LDB *child, int8_t flag)
{
    return pltLink(group, child, flag, TRUE);
}

int8_t pltLinkToMasterQuiet(void *group, LDB *child, int8_t flag)
{
    return pltLink(group, child, flag, FALSE);
}

HTXITEM __cdecl pltAddSubGroup(void *group, LDB *child, const wchar_t *text, int8_t flag)
{
    if (!group || !child) {
        SetLastError(ERROR_INVALID_HANDLE);
        return NULL;
    }
    int8_t kind = pltGetHandleKind(group);
    HTXITEM parent = (kind == HK_ITEM || kind == HK_TASK || kind == HK_MASTER) ? pltRowOf(group, kind) : NULL;
    LDB *m = !parent ? NULL : kind == HK_ITEM ? pltGetMasterLDB(group) : (LDB *)group;
    if (!m || pltGetHandleKind(child) != HK_TASK) {
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    if (m == child) {
        SetLastError(ERROR_INVALID_DATA);
        return NULL;
    }
    if (LDBS_ISRUNNING(child->state) || LDBS_ISRUNNING(m->state)) {
        SetLastError(ERROR_BUSY);
        return NULL;
    }
    TXINSERTSTRUCT is = {};
    is.hParent = parent;
    is.hInsertAfter = TXI_LAST;
    is.item.mask = TXIF_TEXT;
    is.item.pszText = (void *)(text ? text : L"");
    is.item.cchTextMax = text ? (int)(wcslen(text) * sizeof(wchar_t)) : 0;
    HWND tree = iddTaskTree();
    HTXITEM row = tree ? (HTXITEM)SendMessageW(tree, TXM_INSERTITEM, 0, (LPARAM)&is) : NULL;
    if (!row) return NULL;
    if (pltLink(row, child, flag, TRUE) == 0) SetLastError(0);
    return row;
}
