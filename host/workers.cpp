// The workers behind the new-download dialog's messages: adding a task to the task tree
// and the engine, preparing the dialog's own task, handing out, freeing and deleting tasks.
#include "host_internal.h"
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static const char kPrepareTag[] = "iddAddDlgLDB->UM_PREPARELOAD";
static const char kFreeTag[] = "iddAddLoadProc->UM_FREELDB";

static void iddSetResult(HWND hDlg, LONG_PTR result)
{
    SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, result);
}

// The allocation box, then a cancel: posted, so no worker closes the dialog under itself.
static void iddAllocFailed(HWND hDlg, const char *what, int32_t code)
{
    ReportAllocFailure(hDlg, what, code, 0, 0);
    iddPostClose(hDlg, 0);
}

int iddUM_ADDstOk(LDB *pLDB, uint8_t mode)
{
    if (!pLDB) return 22;
    HWND tree = iddTaskTree();
    if (!pLDB->item) {
        TXINSERTSTRUCT is = {};
        is.hParent = NULL;
        is.hInsertAfter = TXI_LAST;
        is.item.mask = TXIF_PARAM;
        is.item.column = 0;
        is.item.lParam = (LPARAM)pLDB;
        SetLastError(0);
        HTXITEM row = tree ? (HTXITEM)SendMessageW(tree, TXM_INSERTITEM, 0, (LPARAM)&is) : NULL;
        if (!row) {
            DWORD e = GetLastError();
            return e ? (int)e : ERROR_INVALID_WINDOW_HANDLE;
        }
        pLDB->item = row;
        cfAddLDB(&CommStruct, pLDB);        // 13 for a task that UM_GETLDB listed already
        pLDB->state = LDBS_IDLE;
    }
    // The engine may replace the strings of a running task: the columns get copies.
    char *url = NULL;
    wchar_t *path = NULL;
    if (wmCopyTaskStrings(pLDB, &url, &path))
        return ReportAllocFailure(hMainWnd, "iddUM_ADDstOk", 8, 0, 12);
    if (path) {
        TXITEM it = {};
        it.mask = TXIF_TEXT;
        it.hItem = pLDB->item;
        it.column = 0;
        it.pszText = path;
        it.cchTextMax = (int)(wcslen(path) * sizeof(wchar_t));
        SendMessageW(tree, TXM_SETITEM, 0, (LPARAM)&it);
        free(path);
    }
    if (url) {
        int n = (int)strlen(url);
        wchar_t *wurl = (wchar_t *)malloc(((size_t)n + 1) * sizeof(wchar_t));
        if (!wurl) {
            free(url);
            return ReportAllocFailure(hMainWnd, "iddUM_ADDstOk", 8, 0, 12);
        }
        int w = n ? MultiByteToWideChar(CP_ACP, 0, url, n, wurl, n) : 0;
        wurl[w] = 0;
        free(url);
        TXITEM it = {};
        it.mask = TXIF_TEXT;
        it.hItem = pLDB->item;
        it.column = 5;
        it.pszText = wurl;
        it.cchTextMax = w * (int)sizeof(wchar_t);
        SendMessageW(tree, TXM_SETITEM, 0, (LPARAM)&it);
        free(wurl);
    }
    // A started task is reported with the state its start gave it: the engine may already
    // have run it to its end, and reports that end itself (its plug-in hears of it once).
    int state = pLDB->state;
    if (mode && cfStartLDB(&CommStruct, pLDB, mode & 2) == 0) state = (mode & 2) ? LDBS_STARTNOW : LDBS_QUEUED;
    HWND main = iddMainWnd();
    if (main) SendMessageW(main, UM_LOADSTATE, (WPARAM)(LONG_PTR)state, (LPARAM)pLDB);
    return 0;
}

// Grows (or makes) a local-heap string block to at least cb bytes; 0 on failure.
static int iddGrowLocal(void **block, SIZE_T cb)
{
    if (!*block) {
        void *p = LocalAlloc(LMEM_FIXED, cb);
        if (!p) return 0;
        *block = p;
    } else if (LocalSize(*block) < cb) {
        void *p = LocalReAlloc(*block, cb, LMEM_MOVEABLE);
        if (!p) return 0;
        *block = p;
    }
    return 1;
}

uint8_t iddAddDlgLDB(HWND hDlg)
{
    ADDDLGSTATE *st = iddGetState(hDlg);
    LDB *own = st ? st->pDlgLDB : NULL;
    if (!own || LDBS_ISRUNNING(own->state)) return 0;
    HWND hUrl = GetDlgItem(hDlg, IDC_ADDURL);
    HWND hFolder = GetDlgItem(hDlg, IDC_ADDFOLDER);

    int n = GetWindowTextLengthA(hUrl) + 1;
    if (!iddGrowLocal((void **)&own->url, (SIZE_T)n)) {
        iddAllocFailed(hDlg, kPrepareTag, (int32_t)GetLastError());
        return 0;
    }
    own->url[0] = 0;
    GetWindowTextA(hUrl, own->url, n);

    int len = GetWindowTextLengthW(hFolder);
    SIZE_T b = 2 * (SIZE_T)len + 4;
    if (b < 522) b = 522;
    if (!iddGrowLocal((void **)&own->sPath, b)) {
        iddAllocFailed(hDlg, kPrepareTag, (int32_t)GetLastError());
        return 0;
    }
    own->sPath[0] = 0;
    GetWindowTextW(hFolder, own->sPath, (int)(b / 2));
    size_t k = wcslen(own->sPath);
    if (k && own->sPath[k - 1] != L'\\' && (k + 2) * sizeof(wchar_t) <= b) {
        own->sPath[k] = L'\\';
        own->sPath[k + 1] = 0;
    }
    own->nCWDs = 1;
    return 1;
}

// Copies a local-heap block of the template that the task lacks; 0 when memory ran out.
static int iddCopyLocal(char **dst, const char *src)
{
    if (*dst || !src) return 1;
    SIZE_T cb = LocalSize((HLOCAL)src);
    char *p = (char *)LocalAlloc(LMEM_FIXED, cb ? cb : 1);
    if (!p) return 0;
    memcpy(p, src, cb);
    *dst = p;
    return 1;
}

LDB *iddUM_GETLDBmsg(HWND hDlg, int extraBytes, LDB *pTemplate)
{
    ADDDLGSTATE *st = iddGetState(hDlg);
    if (extraBytes < 0 || extraBytes > ADDDLG_MAXEXTRA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    LDB *task;
    BOOL fresh = FALSE;
    if (!pLDBList) {
        task = st->pDlgLDB;
        if (!task) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        if (extraBytes) {
            LDB *grown = (LDB *)realloc(task, sizeof(LDB) + (size_t)extraBytes);
            if (!grown) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return NULL;
            }
            grown->pAdv = (char *)grown + sizeof(LDB);
            st->pDlgLDB = task = grown;
        }
    } else {
        task = cfNewLDB(extraBytes);
        if (!task) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        fresh = TRUE;
    }
    task->IDplugin = st->iPlugin;
    if (pTemplate && (!iddCopyLocal(&task->UserAgent, pTemplate->UserAgent) ||
                      !iddCopyLocal(&task->Headers, pTemplate->Headers) ||
                      !iddCopyLocal(&task->cookies, pTemplate->cookies))) {
        if (fresh) cfFreeLDB(task);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    // Without a list the task is the dialog's own one, which is on no list yet; with one it
    // is a new record: neither list needs a search.
    if (iddListAppend(&pLDBList, task) == 12) {
        if (fresh) cfFreeLDB(task);
        iddAllocFailed(hDlg, kPrepareTag, 8);
        return NULL;
    }
    if ((fresh ? cfAddNewLDB(&CommStruct, task) : cfAddLDB(&CommStruct, task)) == 12) {
        if (fresh) {
            iddListRemoveLDB(task);
            cfFreeLDB(task);
        }
        iddAllocFailed(hDlg, kPrepareTag, 8);
        return NULL;
    }
    return task;
}

uint8_t iddDeleteLDB(LDB *pLDB)
{
    if (!pLDB) return 22;
    if (pLDB->item) return wmUM_DELETEmsg(hMainWnd, pLDB);
    // The file-exists question works on its task until it closes, with a row or without.
    if (pLDB == iddFileExistsTask()) return 13;
    if (pLDB->pInCom) {
        int r = cfRemoveLDB(pLDB->pInCom, pLDB, 0);
        if (r != 0 && r != 12) return (uint8_t)r;  // 12: out of the list all the same
    }
    iddTaskDeleted(pLDB);
    // Through the shell, also when it was never listed: a plug-in call that deleted it
    // can still tell it is gone (its address is not reused before the free).
    wmFreeLDBLater(pLDB);
    return 0;
}

void iddTaskDeleted(LDB *pLDB)
{
    iddListRemoveLDB(pLDB);
    ADDDLGSTATE *st = hAddDlgWnd ? iddGetState(hAddDlgWnd) : NULL;
    if (st && st->pDlgLDB == pLDB) {
        st->pDlgLDB = cfNewLDB(0);
        if (!st->pDlgLDB) iddAllocFailed(hAddDlgWnd, kFreeTag, 8);
    }
}

uint8_t iddFreeTask(LDB *pLDB)
{
    // Off the list before it can be freed; back in its place when the deletion is refused.
    int pos = iddListFind(pLDBList, pLDB);
    if (pos >= 0) iddListRemove(pLDBList, pLDB);
    uint8_t r = iddDeleteLDB(pLDB);
    if (r) {
        // A group refused part-way has left the list shorter: the task goes back to its old
        // place, or to the end when that place is gone.
        if (pos >= 0 && iddListAdd(&pLDBList, pLDB) == 0) {
            LDBLIST *l = pLDBList;
            int at = iddListFind(l, pLDB);
            if (at > pos) {
                memmove(&l->pItems[pos + 1], &l->pItems[pos], (size_t)(at - pos) * sizeof(LDB *));
                l->pItems[pos] = pLDB;
            }
        }
        return r;
    }
    HWND dlg = hAddDlgWnd;
    ADDDLGSTATE *st = iddGetState(dlg);
    if (st && pLDB == st->pDlgLDB) {
        st->pDlgLDB = cfNewLDB(0);
        if (!st->pDlgLDB) iddAllocFailed(dlg, kFreeTag, 8);
    }
    return 0;
}

void iddUM_FREELDBmsg(HWND hDlg, LDB *pLDB)
{
    if (pLDB && LDBS_ISRUNNING(pLDB->state)) {
        iddSetResult(hDlg, 13);
        return;
    }
    iddSetResult(hDlg, iddFreeTask(pLDB));
}

void iddUM_ADDmsg(HWND hDlg, WPARAM mode, LDB *pLDB)
{
    ADDDLGSTATE *st = iddGetState(hDlg);
    // A posted UM_ADD may be stale: only the dialog's own task or one of its list counts.
    if (pLDB && pLDB != st->pDlgLDB && iddListFind(pLDBList, pLDB) < 0) {
        iddSetResult(hDlg, 22);
        return;
    }
    static const int frozen[] = {IDC_ADDURL, IDC_ADDMODE, IDC_ADDFOLDER, IDC_ADDBROWSE};
    for (int id : frozen) EnableWindow(GetDlgItem(hDlg, id), FALSE);
    if (st->hwndMode) SendMessageW(st->hwndMode, UM_ADD, 0, 0);
    int r = 0;
    if (pLDB) {
        if (mode) {
            pLDB->nCWDs = 1;
            pLDB->flags |= LDBF_NOREDIRECT;
        }
        r = iddUM_ADDstOk(pLDB, (uint8_t)(mode + 1));
    } else {
        // The list may change while a task is added (the state message reaches plug-ins):
        // go on behind the task just added, wherever it stands now.
        uint32_t i = 0;
        while (pLDBList && i < pLDBList->nCount) {
            LDB *t = pLDBList->pItems[i];
            r = iddUM_ADDstOk(t, 1);
            if (r) break;
            if (i < pLDBList->nCount && pLDBList->pItems[i] == t) {
                i++;
                continue;
            }
            int j = iddListFind(pLDBList, t);
            if (j >= 0) i = (uint32_t)j + 1;     // else its place holds the next task
        }
    }
    iddSetResult(hDlg, r);
}
