// The new-download dialog: opening, its own controls, the messages its panel sends, the
// relay of engine messages, and the close that adds, queues or releases the tasks.
#include "host_internal.h"
#include <shlobj.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

HWND hAddDlgWnd;
static int iddInitResult;       // why WM_INITDIALOG gave up (0 = it did not)
static BOOL bClosePosted;       // a close is on its way; later requests are dropped

ADDDLGSTATE *iddGetState(HWND hDlg)
{
    return hDlg ? (ADDDLGSTATE *)GetWindowLongPtrW(hDlg, GWLP_USERDATA) : NULL;
}

HINSTANCE iddModule(void)
{
    return GetModuleHandleW(NULL);
}

HWND iddMainWnd(void)
{
    return CommStruct.hwndNotify ? CommStruct.hwndNotify : hMainWnd;
}

HWND iddTaskTree(void)
{
    return wmTaskTreeOf(iddMainWnd());
}

int iddSetCellText(HWND tree, HTXITEM item, int column, const wchar_t *text, size_t n)
{
    TXITEM it = {};
    it.mask = TXIF_TEXT;
    it.hItem = item;
    it.column = column;
    it.pszText = (void *)text;
    // The grid refuses a size of 0; one zero byte holds no whole UTF-16 character.
    it.cchTextMax = n ? (int)(n * sizeof(wchar_t)) : 1;
    return tree && SendMessageW(tree, TXM_SETITEM, 0, (LPARAM)&it) ? 1 : 0;
}

int iddLoadString(UINT id, wchar_t *buf, int cch)
{
    int n = LoadStringW(iddModule(), id, buf, cch);
    if (n <= 0) buf[n = 0] = 0;
    return n;
}

PLUGINLIB *iddPluginLib(int32_t index)
{
    if (!pPluginTable || !pPluginTable->pLibs) return NULL;
    if (index < 1 || (uint32_t)index > pPluginTable->nLibs) return NULL;
    return &pPluginTable->pLibs[index - 1];
}

void iddPostClose(HWND hDlg, WPARAM code)
{
    if (bClosePosted || !iddGetState(hDlg)) return;
    if (PostMessageW(hDlg, UM_CLOSEADDDLG, code, 0)) bClosePosted = TRUE;
}

// The task whose plug-in is being offered its data: an offer of that task from inside the
// plug-in's answer (it deletes its own task) goes ahead without asking again.
static LDB *pOffering;

// The plug-in exports iddOfferRelease calls for the task, or NULL when it asks nothing.
static PLUGINOPS *ReleaseOps(LDB *pLDB)
{
    if (!pLDB->pAdv || pLDB->IDplugin == -1 || pOffering == pLDB) return NULL;
    PLUGINOPS *ops = GetLDBPluginOps(pLDB);
    return ops && ops->HasAction ? ops : NULL;
}

int iddAsksRelease(LDB *pLDB)
{
    return ReleaseOps(pLDB) != NULL;
}

int iddOfferRelease(LDB *pLDB)
{
    PLUGINOPS *ops = ReleaseOps(pLDB);
    if (!ops) return 0;
    int before = wmTaskStatus(pLDB);
    LDB *outer = pOffering;
    pOffering = pLDB;
    int32_t reply = ops->HasAction(pLDB, HA_RELEASE, plcQueryInterface);
    pOffering = outer;
    // The plug-in may have deleted the task inside the call: its free is deferred, so the
    // address still names the old task, which is not touched again.
    int after = wmTaskStatus(pLDB);
    if (after == WMTASK_FREEING || (before == WMTASK_LIVE && after != WMTASK_LIVE)) return 2;
    return reply ? 1 : 0;
}

uint8_t iddReleaseTask(LDB *pLDB)
{
    if (!pLDB || pLDB->item || LDBS_ISRUNNING(pLDB->state)) return 0;
    int offer = iddOfferRelease(pLDB);
    if (offer == 2) return 1;
    iddListRemoveLDB(pLDB);
    // A refusal keeps the task where it is (in the engine list, without a row).
    if (offer == 1) return 0;
    if (pLDB->pInCom) {
        int r = cfRemoveLDB(pLDB->pInCom, pLDB, 0);
        if (r != 0 && r != 12) return 0;    // still listed: not ours to free
    }
    wmFreeLDBLater(pLDB);
    return 1;
}

// ---- opening ----

// Set from the start of an opening until the dialog holds the modeless slot itself (from its
// WM_INITDIALOG on): a hand-over that arrives meanwhile, while the clipboard is rendered for
// instance, finds the slot taken.
static BOOL bOpening;

int iddOpenAddDlg(LDB *pLDB)
{
    if (hModelessDlg || bOpening) return 13;
    if (pLDBList) return 36;
    if (pLDB && pLDB->state != LDBS_UNLISTED) {
        uint32_t n = 1, pos = 0;
        if (pLDB->flags & LDBF_MASTER) {
            LDB **all = CommStruct.ppLDBs;
            while (all && pos < CommStruct.nLDBs && all[pos] != pLDB) pos++;
            if (!all || pos >= CommStruct.nLDBs) return 2;
            if ((uint64_t)pos + pLDB->nChilds >= CommStruct.nLDBs) return 5;
            n += pLDB->nChilds;
        }
        LDBLIST *list = (LDBLIST *)malloc(LDBLIST_BYTES(n));
        if (!list) return 12;
        list->nCapacity = list->nCount = n;
        list->pItems[0] = pLDB;
        for (uint32_t i = 1; i < n; i++) list->pItems[i] = CommStruct.ppLDBs[pos + i];
        pLDBList = list;
    }
    iddInitResult = 0;
    bClosePosted = FALSE;
    bOpening = TRUE;
    HWND h = CreateDialogParamW(iddModule(), MAKEINTRESOURCEW(IDD_ADDLOAD), hMainWnd,
                                iddAddLoadProc, (LPARAM)pLDB);
    bOpening = FALSE;
    if (!h || !IsWindow(h) || !iddGetState(h)) {
        if (h && IsWindow(h)) DestroyWindow(h);
        free(pLDBList);
        pLDBList = NULL;
        hAddDlgWnd = NULL;
        return iddInitResult ? iddInitResult : 1;
    }
    hModelessDlg = h;
    return 0;
}

// The folder box: DefSavePath, with the folder part of the task's path above it.
static void iddFillFolderBox(HWND hDlg, const wchar_t *path)
{
    HWND hFolder = GetDlgItem(hDlg, IDC_ADDFOLDER);
    SendMessageW(hFolder, CB_INSERTSTRING, 0, (LPARAM)Settings.DefSavePath);
    int n = path ? GetFileDirNameW(path, (DWORD)wcslen(path), NULL, 0, -2) : 0;
    if (n > 0) {
        wchar_t *dir = (wchar_t *)malloc(((size_t)n + 1) * sizeof(wchar_t));
        if (dir) {
            memcpy(dir, path, (size_t)n * sizeof(wchar_t));
            dir[n] = 0;
            SendMessageW(hFolder, CB_INSERTSTRING, 0, (LPARAM)dir);
            free(dir);
        }
    }
    SendMessageW(hFolder, CB_SETCURSEL, 0, 0);
}

char *iddBlockText(const char *block, SIZE_T cb)
{
    const char *zero = block ? (const char *)memchr(block, 0, cb) : NULL;
    size_t n = block ? (zero ? (size_t)(zero - block) : cb) : 0;
    char *text = (char *)malloc(n + 1);
    if (!text) return NULL;
    if (n) memcpy(text, block, n);
    text[n] = 0;
    return text;
}

// The clipboard's CF_TEXT, read no further than its block; NULL when there is none.
static char *iddClipboardText(HWND owner)
{
    if (!OpenClipboard(owner)) return NULL;
    HANDLE h = GetClipboardData(CF_TEXT);
    const char *block = h ? (const char *)GlobalLock(h) : NULL;
    char *text = block ? iddBlockText(block, GlobalSize(h)) : NULL;
    if (block) GlobalUnlock(h);
    CloseClipboard();
    return text;
}

// The URL field: the task's URL, else the clipboard's text.
static void iddFillUrlField(HWND hDlg, const char *url, BOOL copyFailed)
{
    char *clip = url || copyFailed ? NULL : iddClipboardText(hDlg);
    const char *text = url ? url : clip;
    if (text) SetDlgItemTextA(hDlg, IDC_ADDURL, text);
    free(clip);
}

// The name of a mode item: the plug-in's display name, or string 500 for the plain mode.
static void iddModeName(PLUGINLIB *lib, wchar_t *buf, int cch)
{
    buf[0] = 0;
    if (lib && lib->szName && MultiByteToWideChar(CP_UTF8, 0, lib->szName, -1, buf, cch) > 0)
        return;
    iddLoadString(IDS_PLAINMODE, buf, cch);
}

// The dialog manager's window procedure of the open dialog, and ours in front of it, which
// answers UM_GETLDB by its own result. A dialog procedure answers through DWLP_MSGRESULT,
// and under Wine every change of that value is a call to the window server: a plug-in that
// asks for a task per image would wait for it once per task.
static WNDPROC iddDialogWndProc;

static LRESULT CALLBACK iddAnswerProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == UM_GETLDB && iddGetState(hDlg)) return (LRESULT)iddUM_GETLDBmsg(hDlg, (int)wParam, (LDB *)lParam);
    return CallWindowProcW(iddDialogWndProc, hDlg, msg, wParam, lParam);
}

static BOOL iddOnInitDialog(HWND hDlg, LDB *pLDB)
{
    hAddDlgWnd = hDlg;
    iddDialogWndProc = (WNDPROC)SetWindowLongPtrW(hDlg, GWLP_WNDPROC, (LONG_PTR)iddAnswerProc);
    if (!hModelessDlg) hModelessDlg = hDlg;   // the slot is ours before anything can wait
    HWND hMode = GetDlgItem(hDlg, IDC_ADDMODE);
    SubclassComboBoxEx(hMode);
    ADDDLGSTATE *st = (ADDDLGSTATE *)calloc(1, sizeof(ADDDLGSTATE));
    if (!st) {
        iddInitResult = 12;
        DestroyWindow(hDlg);
        return FALSE;
    }
    if (pLDB && pLDB->state != LDBS_UNLISTED) {
        st->iPlugin = pLDB->IDplugin;
        st->bEditing = 1;
        EnableWindow(hMode, FALSE);
        st->pDlgLDB = pLDB;
    } else if (pLDB) {
        st->pDlgLDB = pLDB;
    } else if (!(st->pDlgLDB = cfNewLDB(0))) {
        ErrorMessageBox(hMainWnd, errno, szProductA, "Не удалось создать структуру LDB!");
        free(st);
        iddInitResult = 12;
        DestroyWindow(hDlg);
        return FALSE;
    }
    SetWindowLongPtrW(hDlg, GWLP_USERDATA, (LONG_PTR)st);
    LDB *own = st->pDlgLDB;
    // The engine may replace the strings of a running task: the dialog reads copies.
    char *url = NULL;
    wchar_t *path = NULL;
    BOOL copyFailed = wmCopyTaskStrings(own, &url, &path) != 0;

    iddFillUrlField(hDlg, url, copyFailed);
    if (!st->bEditing) {
        PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDC_ADDURL, EN_KILLFOCUS),
                     (LPARAM)GetDlgItem(hDlg, IDC_ADDURL));
    } else {
        wchar_t name[228];
        iddModeName(iddPluginLib(own->IDplugin), name, 228);
        iddAddModeItem(hMode, name, own->IDplugin);
        SendMessageW(hMode, CB_SETCURSEL, 0, 0);
        PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDC_ADDMODE, CBN_SELENDOK), (LPARAM)hMode);
    }
    iddFillFolderBox(hDlg, path);
    free(url);
    free(path);
    if (LDBS_ISRUNNING(own->state)) {
        static const int ids[] = {IDC_ADDURL, IDC_ADDFOLDER, IDC_ADDBROWSE, IDC_ADDMODE};
        for (int id : ids) EnableWindow(GetDlgItem(hDlg, id), FALSE);
    }
    ShowWindow(hDlg, SW_SHOW);
    return TRUE;
}

// ---- the dialog's own controls ----

int CALLBACK iddBrowseFolderProc(HWND hwnd, UINT msg, LPARAM lParam, LPARAM lpData)
{
    if (msg == BFFM_INITIALIZED) SendMessageW(hwnd, BFFM_SETSELECTIONW, 1, lpData);
    return 0;
}

static void iddBrowse(HWND hDlg)
{
    wchar_t path[MAX_PATH];
    GetDlgItemTextW(hDlg, IDC_ADDFOLDER, path, MAX_PATH);
    size_t n = wcslen(path);
    if (n && path[n - 1] == L'\\') path[n - 1] = 0;
    BROWSEINFOW bi = {};
    bi.hwndOwner = hDlg;
    bi.ulFlags = BIF_NEWDIALOGSTYLE;
    bi.lpfn = iddBrowseFolderProc;
    bi.lParam = (LPARAM)path;
    // The new dialog style needs COM on this thread.
    HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
    if (pidl) {
        wchar_t chosen[MAX_PATH];
        if (SHGetPathFromIDListW(pidl, chosen)) {
            HWND hFolder = GetDlgItem(hDlg, IDC_ADDFOLDER);
            SendMessageW(hFolder, CB_INSERTSTRING, 0, (LPARAM)chosen);
            SendMessageW(hFolder, CB_SETCURSEL, 0, 0);
        }
        CoTaskMemFree(pidl);
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

static INT_PTR iddOnCommand(HWND hDlg, WPARAM wParam, LPARAM lParam)
{
    ADDDLGSTATE *st = iddGetState(hDlg);
    UINT id = LOWORD(wParam), code = HIWORD(wParam);
    HWND from = (HWND)lParam;
    if (from && GetParent(from) != hDlg) {
        // A control inside the panel: Enter on one of its focused push buttons is reported
        // to the dialog first. The command is the panel's, never the dialog's OK or Cancel.
        if (st && st->hwndMode && IsChild(st->hwndMode, from))
            SendMessageW(st->hwndMode, WM_COMMAND, wParam, lParam);
        return TRUE;
    }
    switch (id) {
    case IDC_ADDBROWSE:
        if (code == BN_CLICKED) iddBrowse(hDlg);
        break;
    case IDC_ADDDEFAULT:
        if (code == BN_CLICKED)
            GetDlgItemTextW(hDlg, IDC_ADDFOLDER, Settings.DefSavePath,
                            sizeof(Settings.DefSavePath) / sizeof(wchar_t));
        break;
    case IDC_ADDURL:
        if (code == EN_KILLFOCUS) iddMatchUrl(hDlg, wParam, from);
        break;
    case IDC_ADDMODE:
        if (code == CBN_SELENDOK) return iddSelectMode(hDlg);
        break;
    case IDOK:
        if (st && st->hwndMode) PostMessageW(st->hwndMode, WM_COMMAND, IDOK, 0);
        break;
    case IDCANCEL:
        iddPostClose(hDlg, 0);
        break;
    }
    return TRUE;
}

// ---- closing ----

// Adds (code 1: queued, 2: stopped) or cancels the tasks of the detached list, in list
// order; afterwards every task that has no row and does not run is released, since
// nothing else would ever reach it. The list stays reachable through pClosingList, so a
// task freed by someone else during the walk leaves it first.
static void iddFinishTasks(ADDDLGSTATE *st, LDBLIST *list, WPARAM code)
{
    LDB *own = st->pDlgLDB;
    BOOL add = code == ADDDLG_LOAD || code == ADDDLG_LATER;
    uint8_t mode = code == ADDDLG_LOAD ? 1 : 0;
    if (!list) {
        if (!own) return;
        if (add) iddUM_ADDstOk(own, mode);
        if (!st->bEditing && !own->item && !LDBS_ISRUNNING(own->state)) iddReleaseTask(own);
        return;
    }
    BOOL ownOnList = own && iddListFind(list, own) >= 0;
    pClosingList = list;
    nClosingDone = 0;
    while (nClosingDone < pClosingList->nCount) {
        LDB *t = pClosingList->pItems[nClosingDone];
        if (add) iddUM_ADDstOk(t, mode);
        // Freed meanwhile: it left the list, and its place holds the next task.
        if (nClosingDone >= pClosingList->nCount || pClosingList->pItems[nClosingDone] != t) continue;
        nClosingDone++;
        if (!t->item && !LDBS_ISRUNNING(t->state)) iddReleaseTask(t);
    }
    pClosingList = NULL;
    nClosingDone = 0;
    // An own record that never reached the list (a fresh one after UM_FREELDB) is ours.
    if (own && !ownOnList && !st->bEditing && !own->item && !own->pInCom) cfFreeLDB(own);
}

// The close itself: the panel ends, the dialog and the list part, the window goes, then
// the tasks are treated and the records freed.
static void iddDoClose(HWND hDlg, WPARAM code)
{
    ADDDLGSTATE *st = iddGetState(hDlg);
    if (!st) return;
    if (st->hwndMode) SendMessageW(st->hwndMode, WM_CLOSE, code, 0);
    SetWindowLongPtrW(hDlg, GWLP_USERDATA, 0);
    LDBLIST *list = pLDBList;
    pLDBList = NULL;
    if (st->hwndMode && IsWindow(st->hwndMode)) DestroyWindow(st->hwndMode);
    st->hwndMode = NULL;
    DestroyWindow(hDlg);
    iddFinishTasks(st, list, code);
    free(list);
    free(st);
}

static void iddOnNcDestroy(HWND hDlg)
{
    if (hModelessDlg == hDlg) hModelessDlg = NULL;
    if (hAddDlgWnd == hDlg) hAddDlgWnd = NULL;
    bClosePosted = FALSE;
    ADDDLGSTATE *st = iddGetState(hDlg);
    if (!st) return;
    // Destroyed without a close (its owner went): a cancel.
    SetWindowLongPtrW(hDlg, GWLP_USERDATA, 0);
    LDBLIST *list = pLDBList;
    pLDBList = NULL;
    st->hwndMode = NULL;
    iddFinishTasks(st, list, 0);
    free(list);
    free(st);
}

// ---- relay ----

void iddRelayToAddDlg(UINT message, WPARAM wParam, LDB *pLDB)
{
    HWND dlg = hAddDlgWnd;
    // The list never holds a task twice: one message at most.
    if (!dlg || hModelessDlg != dlg || !pLDB) return;
    if (iddListFind(pLDBList, pLDB) >= 0) SendMessageW(dlg, message, wParam, (LPARAM)pLDB);
}

// ---- the dialog procedure ----

static INT_PTR iddResult(HWND hDlg, LONG_PTR result)
{
    SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, result);
    return TRUE;
}

INT_PTR CALLBACK iddAddLoadProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    ADDDLGSTATE *st = iddGetState(hDlg);
    switch (msg) {
    case WM_INITDIALOG:
        return iddOnInitDialog(hDlg, (LDB *)lParam);
    case WM_COMMAND:
        return iddOnCommand(hDlg, wParam, lParam);
    case WM_CLOSE:
        iddPostClose(hDlg, wParam);
        return TRUE;
    case UM_CLOSEADDDLG:
        iddDoClose(hDlg, wParam);
        return TRUE;
    case WM_NCDESTROY:
        iddOnNcDestroy(hDlg);
        return FALSE;

    // The relayed engine messages share their numbers with DM_SETDEFID and DM_REPOSITION:
    // answered here, so the dialog manager never sees them.
    case UM_LOADSTATE:
    case UM_LOADPROGRESS:
    case UM_LOADSIZE:
    case UM_LOADPATH:
        if (st && st->hwndMode && lParam && iddListFind(pLDBList, (LDB *)lParam) >= 0)
            SendMessageW(st->hwndMode, msg, wParam, lParam);
        return iddResult(hDlg, 0);

    case UM_GETLDBLIST:
        return iddResult(hDlg, st ? (LONG_PTR)pLDBList : 0);
    case UM_ADD:
        if (st) iddUM_ADDmsg(hDlg, wParam, (LDB *)lParam);
        else iddResult(hDlg, 22);
        return TRUE;
    case UM_GETLDB:
        return iddResult(hDlg, st ? (LONG_PTR)iddUM_GETLDBmsg(hDlg, (int)wParam, (LDB *)lParam) : 0);
    case UM_RESETLDB: {
        LDB *t = (LDB *)lParam;
        uint8_t r = (st && t && !LDBS_ISRUNNING(t->state)) ? cfResetLDB(t, (uint8_t)wParam) : 0;
        return iddResult(hDlg, r);
    }
    case UM_FREELDB:
        if (st) iddUM_FREELDBmsg(hDlg, (LDB *)lParam);
        else iddResult(hDlg, 13);
        return TRUE;
    case UM_PREPARELOAD:
        return iddResult(hDlg, st ? iddAddDlgLDB(hDlg) : 0);
    case UM_GETHOSTIFACE:
        return iddResult(hDlg, (LONG_PTR)plcGetUinknown());
    }
    return FALSE;
}
