// The mode list of the new-download dialog: matching the URL's host against the plug-in
// registry, choosing, creating and placing the panel, and the subclassed ComboBoxEx that
// keeps the mode when the user only browses its dropped list.
#include "host_internal.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define MODE_TEXT_CCH 228

int iddAddModeItem(HWND hMode, const wchar_t *text, LPARAM data)
{
    COMBOBOXEXITEMW it = {};
    it.mask = CBEIF_TEXT | CBEIF_LPARAM;
    it.iItem = -1;
    it.pszText = (LPWSTR)text;
    it.lParam = data;
    return (int)SendMessageW(hMode, CBEM_INSERTITEMW, 0, (LPARAM)&it);
}

// A plug-in's display name (UTF-8) as a mode item; 0 when memory ran out.
static int iddAddPluginItem(HWND hMode, const PLUGINLIB *lib, int32_t index)
{
    const char *name = lib->szName ? lib->szName : "";
    int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, NULL, 0);
    if (n <= 0) n = 1;
    wchar_t small[MODE_TEXT_CCH];
    wchar_t *buf = n <= MODE_TEXT_CCH ? small : (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
    if (!buf) return 0;
    buf[0] = 0;
    MultiByteToWideChar(CP_UTF8, 0, name, -1, buf, n);
    iddAddModeItem(hMode, buf, index);
    if (buf != small) free(buf);
    return 1;
}

void iddMatchUrl(HWND hDlg, WPARAM wParam, HWND hUrl)
{
    ADDDLGSTATE *st = iddGetState(hDlg);
    if (!st) return;
    if (!hUrl) hUrl = GetDlgItem(hDlg, IDC_ADDURL);
    int len = GetWindowTextLengthA(hUrl);
    char *url = (char *)malloc((size_t)len + 16);
    if (!url) {
        ErrorMessageBox(hDlg, HR_NOMEMORY, szProductA, "");
        iddPostClose(hDlg, 0);
        return;
    }
    url[0] = 0;
    GetWindowTextA(hUrl, url, len + 1);
    url[len] = 0;
    if (iddNormaliseUrl(url)) SetWindowTextA(hUrl, url);

    HWND hMode = GetDlgItem(hDlg, IDC_ADDMODE);
    if (pPluginTable && !st->bEditing) {
        SendMessageW(hMode, CB_RESETCONTENT, 0, 0);
        wchar_t plain[MODE_TEXT_CCH];
        iddLoadString(IDS_PLAINMODE, plain, MODE_TEXT_CCH);
        iddAddModeItem(hMode, plain, -1);
        SendMessageW(hMode, CB_SETCURSEL, 0, 0);
        const PLUGINDOMAIN *d = iddFindUrlDomain(pPluginTable, url);
        for (uint16_t k = 0; d && d->ppLibs && k < d->nLibs; k++) {
            int32_t index = iddLibIndex(pPluginTable, d->ppLibs[k]);
            if (!index) continue;
            if (!iddAddPluginItem(hMode, d->ppLibs[k], index)) {
                free(url);
                ErrorMessageBox(hDlg, HR_NOMEMORY, szProductA, "");
                iddPostClose(hDlg, 0);
                return;
            }
        }
    }
    free(url);
    int count = (int)SendMessageW(hMode, CB_GETCOUNT, 0, 0);
    SendMessageW(hMode, CB_SETCURSEL, count > 1 ? 1 : 0, 0);
    PostMessageW(hDlg, WM_COMMAND, MAKEWPARAM(IDC_ADDMODE, CBN_SELENDOK), (LPARAM)hMode);
}

void iddDestroyPanel(ADDDLGSTATE *st, WPARAM code)
{
    HWND panel = st->hwndMode;
    if (!panel) return;
    st->hwndMode = NULL;
    SendMessageW(panel, WM_CLOSE, code, 0);
    if (IsWindow(panel)) DestroyWindow(panel);
}

// Puts the URL field's text into the own task's url (a new local-heap block); 0 when
// memory ran out (the old url stays).
static int iddTakeUrlField(HWND hDlg, LDB *own)
{
    HWND hUrl = GetDlgItem(hDlg, IDC_ADDURL);
    int n = GetWindowTextLengthA(hUrl) + 1;
    char *url = (char *)LocalAlloc(LMEM_FIXED, (SIZE_T)n);
    if (!url) return 0;
    url[0] = 0;
    GetWindowTextA(hUrl, url, n);
    COMMTHRDSTRUCT *com = own->pInCom;
    if (com) cfLockList(com);
    char *old = own->url;
    own->url = url;
    if (com) cfUnlockList(com);
    if (old) LocalFree(old);
    return 1;
}

// Marks the selected mode item " Не поддерживает этот URL!", once, within its buffer.
static void iddMarkUnsupported(HWND hMode)
{
    int sel = (int)SendMessageW(hMode, CB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    wchar_t text[MODE_TEXT_CCH], mark[MODE_TEXT_CCH];
    COMBOBOXEXITEMW it = {};
    it.mask = CBEIF_TEXT;
    it.iItem = sel;
    it.pszText = text;
    it.cchTextMax = MODE_TEXT_CCH;
    text[0] = 0;
    if (!SendMessageW(hMode, CBEM_GETITEMW, 0, (LPARAM)&it)) return;
    text[MODE_TEXT_CCH - 1] = 0;
    int m = iddLoadString(IDS_NOTSUPPORTED, mark, MODE_TEXT_CCH);
    if (!m || wcsstr(text, mark)) return;
    size_t have = wcslen(text), room = MODE_TEXT_CCH - 1 - have;
    wcsncat(text, mark, room);
    it.mask = CBEIF_TEXT;
    it.pszText = text;
    SendMessageW(hMode, CBEM_SETITEMW, 0, (LPARAM)&it);
}

// The row-less tasks that a plug-in's panel took go with the panel: each is offered to
// the plug-in (HA_RELEASE), leaves the dialog's list and is freed, and the dialog gets a
// fresh own record when its own went, so the next panel never takes a task stamped with
// another plug-in and a private area of another shape. 0 when no own record could be made.
static int iddReleasePluginTasks(HWND hDlg, ADDDLGSTATE *st, int32_t plugin)
{
    BOOL ownGone = FALSE;
    // The plug-in runs during each offer and may change the list: the tasks are taken first.
    uint32_t n = pLDBList ? pLDBList->nCount : 0, taken = 0;
    LDB **mine = n ? (LDB **)malloc(n * sizeof(LDB *)) : NULL;
    for (uint32_t i = 0; mine && i < n; i++) {
        LDB *t = pLDBList->pItems[i];
        if (!t->item && !LDBS_ISRUNNING(t->state) && t->IDplugin == plugin) mine[taken++] = t;
    }
    for (uint32_t i = 0; i < taken; i++) {
        LDB *t = mine[i];
        if (iddListFind(pLDBList, t) < 0) continue;     // gone meanwhile
        if (t == st->pDlgLDB) ownGone = TRUE;
        iddReleaseTask(t);
        // A plug-in that runs a message loop in its answer may see the dialog closed (and
        // its state freed) meanwhile: nothing of the dialog is touched then.
        if (iddGetState(hDlg) != st) {
            free(mine);
            return 0;
        }
        iddListRemove(pLDBList, t);         // off the list even when it is kept
    }
    free(mine);
    if (n && !mine) {
        ReportAllocFailure(hDlg, "iddSelectMode", 8, 0, 0);
        iddPostClose(hDlg, 0);
        return 0;
    }
    if (pLDBList && !pLDBList->nCount) {
        free(pLDBList);
        pLDBList = NULL;
    }
    if (!ownGone) return 1;
    st->pDlgLDB = cfNewLDB(0);
    if (st->pDlgLDB) return 1;
    ReportAllocFailure(hDlg, "iddSelectMode", 8, 0, 0);
    iddPostClose(hDlg, 0);
    return 0;
}

uint8_t iddSelectMode(HWND hDlg)
{
    ADDDLGSTATE *st = iddGetState(hDlg);
    if (!st) return 0;
    HWND hMode = GetDlgItem(hDlg, IDC_ADDMODE);
    LPARAM data = -1;
    int sel = (int)SendMessageW(hMode, CB_GETCURSEL, 0, 0);
    if (sel >= 0) {
        COMBOBOXEXITEMW it = {};
        it.mask = CBEIF_LPARAM;
        it.iItem = sel;
        if (SendMessageW(hMode, CBEM_GETITEMW, 0, (LPARAM)&it)) data = it.lParam;
    }
    if (st->hwndMode && (int32_t)data == st->iPlugin) return 0;
    iddDestroyPanel(st, 0);
    if (st->iPlugin > 0 && !iddReleasePluginTasks(hDlg, st, st->iPlugin)) return 0;
    st->iPlugin = (int32_t)data;
    // Only an index of the registry's libraries names a plug-in; anything else is plain.
    PLUGINLIB *lib = (data != -1 && data != 0) ? iddPluginLib((int32_t)data) : NULL;

    LDB *own = st->pDlgLDB;
    if (!own) return 0;
    // A panel is asked about the URL the field shows now, unless the task is being edited
    // or runs (then its own URL stands).
    BOOL refresh = !st->bEditing && !LDBS_ISRUNNING(own->state);
    if ((refresh || !own->url) && !iddTakeUrlField(hDlg, own)) return 0;
    LPARAM param = st->bEditing ? (LPARAM)own : 0;
    // The engine may replace the URL of a running task: the plug-in is asked about a copy.
    char *url = NULL;
    if (wmCopyTaskStrings(own, &url, NULL)) return 0;

    HWND panel = iddCreateModeDlg(hDlg, lib, url, param);
    if (panel || !lib) {
        st->hwndMode = panel;
        free(url);
        return panel ? 1 : 0;
    }
    st->iPlugin = 0;
    iddMarkUnsupported(hMode);
    SendMessageW(hMode, CB_SETCURSEL, 0, 0);
    st->hwndMode = iddCreateModeDlg(hDlg, NULL, url, param);
    free(url);
    return 1;
}

HWND iddCreateModeDlg(HWND hDlg, PLUGINLIB *pLib, const char *url, LPARAM initParam)
{
    DLGPROC proc = iddPlainLoadProc;
    int idd = IDD_PLAINLOAD;
    HINSTANCE module = iddModule();
    if (pLib) {
        if (!pLib->pOps) {
            pLib->pOps = LoadPlugin(pLib->szFile);
            if (!pLib->pOps) {
                ErrorMessageBox(hDlg, (int32_t)GetLastError(), szProductA,
                                "Не удалось загрузить плагин (в UTF8): %s",
                                pLib->szFile ? pLib->szFile : "");
                return NULL;
            }
        }
        module = pLib->pOps->hModule;
        if (!pLib->pOps->GetProcAndIddForUrl) return NULL;
        proc = pLib->pOps->GetProcAndIddForUrl(url, &idd);
        if (!proc) return NULL;
    }
    HWND panel = CreateDialogParamW(module, MAKEINTRESOURCEW(idd), hDlg, proc, initParam);
    if (!panel) return NULL;
    SetWindowLongPtrW(panel, GWLP_ID, IDC_MODEPANEL);

    // The panel goes to the anchor's top-left; the dialog grows to hold it, with the same
    // margin below as on the left.
    RECT dlg, anchor, pr;
    GetWindowRect(hDlg, &dlg);
    GetWindowRect(GetDlgItem(hDlg, IDC_ADDANCHOR), &anchor);
    MapWindowPoints(NULL, hDlg, (POINT *)&anchor, 2);
    GetWindowRect(panel, &pr);
    int panelW = pr.right - pr.left, panelH = pr.bottom - pr.top;
    int frameX = GetSystemMetrics(SM_CXDLGFRAME), frameY = GetSystemMetrics(SM_CYDLGFRAME);
    int width = dlg.right - dlg.left;
    if (panelW > anchor.right - anchor.left) width = panelW + 2 * (anchor.left + frameX);
    int height = anchor.top + panelH + anchor.left + GetSystemMetrics(SM_CYCAPTION) + 2 * frameY;
    SetWindowPos(hDlg, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowPos(panel, NULL, anchor.left, anchor.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(panel, SW_SHOW);
    return panel;
}

// ---- the subclassed mode list ----

static WNDPROC pfnComboClassProc;     // the system combo box class
static WNDPROC pfnComboExClassProc;   // the ComboBoxEx class

static LRESULT CALLBACK ComboListSubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WNDPROC before = (WNDPROC)GetWindowLongPtrW(hwnd, GWLP_USERDATA);
    if (msg == WM_LBUTTONDOWN && pfnComboClassProc)
        return CallWindowProcW(pfnComboClassProc, hwnd, msg, wParam, lParam);
    return CallWindowProcW(before, hwnd, msg, wParam, lParam);
}

static LRESULT CALLBACK ComboExSubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    HWND inner;
    if (msg == WM_COMMAND && lParam && (HWND)lParam == (inner = GetWindow(hwnd, GW_CHILD))) {
        if (HIWORD(wParam) == CBN_DROPDOWN) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, SendMessageW(inner, CB_GETCURSEL, 0, 0));
        } else if (HIWORD(wParam) == CBN_SELENDCANCEL && SendMessageW(inner, CB_GETDROPPEDSTATE, 0, 0)) {
            LONG_PTR kept = GetWindowLongPtrW(hwnd, GWLP_USERDATA);
            if (SendMessageW(inner, CB_GETCURSEL, 0, 0) != kept) {
                SendMessageW(inner, CB_SETCURSEL, (WPARAM)kept, 0);
                SetForegroundWindow(GetDesktopWindow());
                SetForegroundWindow(inner);
            }
        }
    }
    return CallWindowProcW(pfnComboExClassProc, hwnd, msg, wParam, lParam);
}

void SubclassComboBoxEx(HWND hComboEx)
{
    HWND inner = hComboEx ? GetWindow(hComboEx, GW_CHILD) : NULL;
    if (!inner) return;
    if (!pfnComboClassProc) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        if (GetClassInfoExW(NULL, WC_COMBOBOXW, &wc)) pfnComboClassProc = wc.lpfnWndProc;
    }
    SetWindowLongPtrW(inner, GWLP_USERDATA, GetWindowLongPtrW(inner, GWLP_WNDPROC));
    SetWindowLongPtrW(inner, GWLP_WNDPROC, (LONG_PTR)ComboListSubclassProc);
    WNDPROC before = (WNDPROC)GetWindowLongPtrW(hComboEx, GWLP_WNDPROC);
    if (before != ComboExSubclassProc) {
        pfnComboExClassProc = before;
        SetWindowLongPtrW(hComboEx, GWLP_WNDPROC, (LONG_PTR)ComboExSubclassProc);
    }
}
