// The task services of the "DLcontrol" table: create, delete, start and stop a task for a
// plug-in (slot 3, the reset, is the engine's own cfResetLDB). GUI thread only.
#include "host_internal.h"
#include <string.h>
#include <wchar.h>

#define CELL_CCH 127            // texts of the URL and status cells are cut here

// A local-heap copy of n bytes of text followed by pad zero bytes; NULL when memory runs out.
static void *iddLocalCopy(const void *text, size_t n, size_t pad)
{
    char *p = (char *)LocalAlloc(LMEM_FIXED, n + pad);
    if (!p) return NULL;
    memcpy(p, text, n);
    memset(p + n, 0, pad);
    return p;
}

LDB *iddNewTreeTaskRow(const char *url, const wchar_t *sPath, int extraBytes, HWND tree, int *listCode)
{
    *listCode = 0;
    LDB *t = cfNewLDB(extraBytes);
    if (!t) return NULL;
    size_t nPath = sPath ? wcslen(sPath) : 0;
    if ((url && !(t->url = (char *)iddLocalCopy(url, strlen(url), 2))) ||
        (sPath && !(t->sPath = (wchar_t *)iddLocalCopy(sPath, nPath * sizeof(wchar_t), 4)))) {
        cfFreeLDB(t);
        return NULL;
    }
    t->nCWDs = 1;

    TXINSERTSTRUCT is = {};
    is.hParent = NULL;
    is.hInsertAfter = TXI_LAST;
    is.item.mask = TXIF_TEXT | TXIF_PARAM;
    is.item.pszText = (void *)(sPath ? sPath : L"");
    is.item.cchTextMax = (int)(nPath * sizeof(wchar_t));
    is.item.lParam = (LPARAM)t;
    HTXITEM row = tree ? (HTXITEM)SendMessageW(tree, TXM_INSERTITEM, 0, (LPARAM)&is) : NULL;
    if (!row) {
        cfFreeLDB(t);
        return NULL;
    }
    t->item = row;

    int r = cfAddNewLDB(&CommStruct, t);
    if (r) {
        *listCode = r;
        SendMessageW(tree, TXM_DELETEITEM, 0, (LPARAM)row);
        t->item = NULL;
        cfFreeLDB(t);
        return NULL;
    }
    t->state = LDBS_IDLE;
    return t;
}

void iddSetNewTaskCells(HWND tree, const LDB *t, HINSTANCE module)
{
    wchar_t text[CELL_CCH + 1];
    if (t->url) {
        // A byte gives at most one UTF-16 unit; 2 bytes per character at most in any ANSI
        // code page, so this much of the URL fills the cell.
        size_t n = strlen(t->url);
        if (n > 2 * CELL_CCH) n = 2 * CELL_CCH;
        wchar_t wide[2 * CELL_CCH];
        int w = n ? MultiByteToWideChar(CP_ACP, 0, t->url, (int)n, wide, 2 * CELL_CCH) : 0;
        if (w > CELL_CCH) w = CELL_CCH;
        iddSetCellText(tree, t->item, 5, wide, w > 0 ? (size_t)w : 0);
    }
    int k = LoadStringW(module, IDS_STOPPED, text, CELL_CCH + 1);
    iddSetCellText(tree, t->item, 1, text, k > 0 ? (size_t)k : 0);
}

LDB *iddNewTreeTask(const char *url, const wchar_t *sPath, int extraBytes, HWND tree,
                    HINSTANCE module, int *listCode)
{
    LDB *t = iddNewTreeTaskRow(url, sPath, extraBytes, tree, listCode);
    if (t) iddSetNewTaskCells(tree, t, module);
    return t;
}

// A new listed task with a row at the end of the task tree, state 0; NULL on failure
// (memory, the row, the engine list; an extraBytes outside the dialog's limit).
LDB *__cdecl plcAddLoadTask(const char *url, const wchar_t *savePath, int extraBytes)
{
    if (extraBytes < 0 || extraBytes > ADDDLG_MAXEXTRA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    int code = 0;
    LDB *t = iddNewTreeTask(url, savePath, extraBytes, iddTaskTree(), iddModule(), &code);
    if (!t && code) ErrorMessageBox(iddMainWnd(), code, szProductA, "plcAddLoadTask->сбой в cfAddLDB");
    return t;
}

// 0 deleted; E_INVALIDARG for NULL; E_ACCESSDENIED for a running task; else the code of
// the deletion with bit 31 set.
int32_t __cdecl plcDeleteLoadTask(LDB *pLDB)
{
    if (!pLDB) return (int32_t)E_INVALIDARG;
    if (LDBS_ISRUNNING(pLDB->state)) return (int32_t)E_ACCESSDENIED;
    uint8_t r = iddFreeTask(pLDB);
    return r ? (int32_t)(0x80000000u | r) : 0;
}

// The refusal of the start and stop slots for a task they must not follow: 0x81 for NULL,
// LDBS_UNLISTED for one that is not a task of the engine list (possibly freed: never
// touched); 0 for a listed task.
static int8_t RefuseUnlisted(const LDB *pLDB)
{
    if (!pLDB) return (int8_t)0x81;
    return wmIsLiveLDB(pLDB) ? 0 : LDBS_UNLISTED;
}

// Starts an idle task of the engine list (queued, or at the engine's next turn with now)
// and posts its new state. 0 started; a refusal of the engine as a 32-bit code.
int32_t __cdecl plcStartLoadTask(LDB *pLDB, uint8_t now)
{
    int8_t r = RefuseUnlisted(pLDB);
    if (!r) r = (int8_t)cfStartLDB(&CommStruct, pLDB, now);
    if (r == 0) {
        // The state set here; the engine may be moving it on already.
        WPARAM state = now ? LDBS_STARTNOW : LDBS_QUEUED;
        PostMessageW(iddMainWnd(), UM_LOADSTATE, state, (LPARAM)pLDB);
        return 0;
    }
    if (r == LDBS_STOPREQUEST) return (int32_t)0x80000003;
    return (int32_t)r;             // negative ones widened with their sign
}

// Asks a queued or running task of the engine list to stop and posts state 3. 0 requested;
// else the refusal as a 32-bit code (negative states widened, 1 idle, 3 already stopping).
int32_t __cdecl plcStopLoadTask(LDB *pLDB)
{
    int8_t r = RefuseUnlisted(pLDB);
    if (!r) r = (int8_t)cfStopLDB(pLDB);
    if (r == 0) {
        PostMessageW(iddMainWnd(), UM_LOADSTATE, (WPARAM)LDBS_STOPREQUEST, (LPARAM)pLDB);
        return 0;
    }
    return (int32_t)r;
}
