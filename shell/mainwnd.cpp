// The main window: set-up, commands of the menu, the accelerators and the toolbar, the task
// tree's notifications, border sizing, and the shutdown of the engine.
#include "shell_internal.h"
#include "../host/QavoHost.h"
#include <stdlib.h>
#include <string.h>

BOOL EngineReady;                 // cfInitCOMMTHRDSTRUCT succeeded
static BOOL EngineThreadStarted;  // the engine thread runs until WM_DESTROY

HWND wmTaskTreeOf(HWND main)
{
    // Looked up once per main window: the look-up asks the window server, and rows are
    // written one cell at a time. A tree that is gone no longer has that parent.
    static HWND lastMain, lastTree;
    if (!main) return NULL;
    if (main != lastMain || !lastTree || GetParent(lastTree) != main) {
        lastMain = main;
        lastTree = GetDlgItem(main, IDC_TASKTREE);
    }
    return lastTree;
}

HWND GetTaskTree(void)
{
    return wmTaskTreeOf(hMainWnd);
}

int SetTaskCell(HTXITEM item, int column, const wchar_t *text)
{
    HWND tree = GetTaskTree();
    if (!tree || !item) return 0;
    TXITEM it;
    memset(&it, 0, sizeof(it));
    it.mask = TXIF_TEXT;
    it.hItem = item;
    it.column = column;
    it.pszText = (void *)text;
    size_t n = wcslen(text);
    // The grid refuses a size of 0; an empty text is given as one zero byte, which holds no
    // whole UTF-16 character.
    it.cchTextMax = (int)(n ? n * sizeof(wchar_t) : 1);
    return (int)SendMessageW(tree, TXM_SETITEM, 0, (LPARAM)&it);
}

// The column-0 parameter of a row: its task, 0 for a group row. FALSE when the read fails.
static BOOL GetRowTask(HWND tree, HTXITEM item, LDB **task)
{
    TXITEM it;
    memset(&it, 0, sizeof(it));
    it.mask = TXIF_PARAM;
    it.hItem = item;
    it.column = 0;
    if (!SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it)) return FALSE;
    *task = (LDB *)it.lParam;
    return TRUE;
}

LDB *wmGetSelectedLDB(HWND hwnd)
{
    HWND tree = GetDlgItem(hwnd, IDC_TASKTREE);
    if (!tree) return NULL;
    HTXITEM caret = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_CARET, 0);
    if (!caret) return NULL;
    LDB *task = NULL;
    if (!GetRowTask(tree, caret, &task)) return NULL;
    if (!task) {
        ErrorMessageBox(hwnd, 0x120, szProductA,
                        "Внутренняя критическая ошибка! Данному элементу списка не сопоставлена ни одна задача!");
        return NULL;
    }
    return task;
}

void wmInitTaskColumns(HWND tree)
{
    HINSTANCE inst = (HINSTANCE)GetWindowLongPtrW(tree, GWLP_HINSTANCE);
    if (!inst) inst = hAppInstance;
    wchar_t title[TEXTBUF];
    TXCOLUMN col;
    memset(&col, 0, sizeof(col));
    int n = LoadStringW(inst, IDS_COLUMN0, title, 127 + 1);
    if (n <= 0) title[0] = 0, n = 0;
    col.mask = TXCF_WIDTH | TXCF_TEXT;
    col.cx = Settings.Column[0];
    col.pszText = title;
    col.cchTextMax = (int)((n + 1) * sizeof(wchar_t));
    if (!SendMessageW(tree, TXM_SETCOLUMN, 0, (LPARAM)&col)) return;
    for (int i = 1; i <= 5; i++) {
        n = LoadStringW(inst, IDS_COLUMN0 + i, title, 127 + 1);
        if (n <= 0) title[0] = 0, n = 0;
        col.cx = Settings.Column[i];
        col.cchTextMax = (int)((n + 1) * sizeof(wchar_t));
        SendMessageW(tree, TXM_INSERTCOLUMN, i, (LPARAM)&col);
    }
}

// Shows the "Одновременоо закачек" choice in the menu and on button 40000.
static void ShowMaxLoads(HWND hwnd, int oldValue)
{
    HMENU menu = GetMenu(hwnd);
    if (menu) {
        if (oldValue) CheckMenuItem(menu, IDM_MAXLOADS0 + oldValue, MF_BYCOMMAND | MF_UNCHECKED);
        CheckMenuItem(menu, IDM_MAXLOADS0 + Settings.MaxLoads, MF_BYCOMMAND | MF_CHECKED);
    }
    HWND toolbar = GetDlgItem(hwnd, IDC_TOOLBAR);
    if (toolbar) {
        TBBUTTONINFOW bi;
        memset(&bi, 0, sizeof(bi));
        bi.cbSize = sizeof(bi);
        bi.dwMask = TBIF_IMAGE;
        bi.iImage = Settings.MaxLoads + 12;
        SendMessageW(toolbar, TB_SETBUTTONINFOW, IDM_MAXLOADSBTN, (LPARAM)&bi);
    }
}

static void wmInitDialog(HWND hwnd, const char *cmdLine)
{
    int tbHeight = wmCreateToolbar(hwnd);
    HWND tree = GetDlgItem(hwnd, IDC_TASKTREE);
    if (tree) {
        wmInitTaskColumns(tree);
        RECT r;
        GetWindowRect(tree, &r);
        MapWindowPoints(NULL, hwnd, (POINT *)&r, 2);
        MoveWindow(tree, r.left, r.top + tbHeight, r.right - r.left,
                   r.bottom - r.top - tbHeight, TRUE);
    }
    RECT w;
    GetWindowRect(hwnd, &w);
    Settings.SizeX = w.right - w.left;
    Settings.SizeY = w.bottom - w.top;
    ShowMaxLoads(hwnd, 0);
    SetTimer(hwnd, 1, 1000, NULL);
    CommStruct.hwndNotify = hwnd;
    // Without a working engine structure there is nothing the thread could run.
    if (EngineReady && !EngineThreadStarted) EngineThreadStarted = cfStartCommThread(&CommStruct) == 0;
    if (cmdLine) ProcessCommandLine(cmdLine, 1);
}

// Opens the new-download dialog on a row's task by the rule of Enter and double-click.
static void OpenDialogOnTask(LDB *task)
{
    if (!task) return;
    if ((task->flags & LDBF_MASTER) && (task->IDplugin == 0 || task->IDplugin == -1)) return;
    iddOpenAddDlg(task);
}

static void DropMaxLoadsMenu(HWND hwnd)
{
    HMENU bar = GetMenu(hwnd);
    HMENU settings = bar ? GetSubMenu(bar, 2) : NULL;
    HMENU popup = settings ? GetSubMenu(settings, 1) : NULL;
    HWND toolbar = GetDlgItem(hwnd, IDC_TOOLBAR);
    if (!popup || !toolbar) return;
    RECT r;
    if (!SendMessageW(toolbar, TB_GETRECT, IDM_MAXLOADSBTN, (LPARAM)&r)) return;
    POINT pt = {r.left, r.bottom};
    ClientToScreen(toolbar, &pt);
    TrackPopupMenuEx(popup, TPM_LEFTALIGN | TPM_TOPALIGN, pt.x, pt.y, hwnd, NULL);
}

void SetMaxLoads(int value)
{
    if (value < 1) value = 1;
    if (value > 10) value = 10;
    __atomic_store_n(&Settings.MaxLoads, (int16_t)value, __ATOMIC_RELAXED);
}

static LRESULT wmCommand(HWND hwnd, WORD id)
{
    LDB *task;
    switch (id) {
    case IDOK:
        OpenDialogOnTask(wmGetSelectedLDB(hwnd));
        return 1;
    case IDM_MAXLOADSBTN:
        DropMaxLoadsMenu(hwnd);
        return 1;
    case IDM_EXIT:
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        return 1;
    case IDM_ADDTASK:
        return iddOpenAddDlg(NULL);
    case IDM_START:
    case IDM_STOP:
        task = wmGetSelectedLDB(hwnd);
        if (!task) return 1;
        if (id == IDM_START)
            cfStartLDB(&CommStruct, task, 0);
        else
            cfStopLDB(task);
        PostMessageW(hwnd, UM_LOADSTATE, (WPARAM)(INT_PTR)task->state, (LPARAM)task);
        return 1;
    case IDM_DELETE:
        if (hModelessDlg) return 0;
        return wmUM_DELETEmsg(hwnd, NULL) == 0;
    case IDM_SETTINGS:
        DialogBoxParamW(hAppInstance, MAKEINTRESOURCEW(IDD_SETTINGS), hwnd, iddSettingsProc, 0);
        return 1;
    default:
        if (id > IDM_MAXLOADS0 && id <= IDM_MAXLOADS0 + 10) {
            int old = Settings.MaxLoads;
            SetMaxLoads(id - IDM_MAXLOADS0);
            ShowMaxLoads(hwnd, old);
            return 1;
        }
        return 0;  // 40009, 40011, 40012, 11, 6, 0: no action
    }
}

static LRESULT wmNotify(HWND hwnd, NMHDR *hdr)
{
    HWND tree = hdr->hwndFrom;
    LDB *task = NULL;
    switch (hdr->code) {
    case NM_DBLCLK: {
        NMTXCLICK *click = (NMTXCLICK *)hdr;
        if (click->hItem && GetRowTask(tree, click->hItem, &task)) OpenDialogOnTask(task);
        return 0;
    }
    case (UINT)TXN_KEYDOWN: {
        NMTXKEYDOWN *key = (NMTXKEYDOWN *)hdr;
        if (key->wVKey == 'I' && GetKeyState(VK_CONTROL) < 0) cfDumpLDB(hdr);
        return 0;
    }
    case (UINT)TXN_SELCHANGED: {
        NMTXSELCHANGE *sel = (NMTXSELCHANGE *)hdr;
        if (!GetRowTask(tree, sel->itemNew.hItem, &task)) return 0;
        PostMessageW(GetDlgItem(hwnd, IDC_CONSOLE), UM_SHOWLOG, 0, (LPARAM)task);
        PostMessageW(GetDlgItem(hwnd, IDC_TOOLBAR), UM_SHOWPROGRESS, 0, (LPARAM)task);
        return 0;
    }
    default:
        return 0;
    }
}

BOOL wmWM_SIZINGmsg(HWND hwnd, RECT *drag)
{
    if (Settings.SizeY == 0) return FALSE;
    int width = drag->right - drag->left, height = drag->bottom - drag->top;
    int dW = width - Settings.SizeX, dH = height - Settings.SizeY;
    HWND tree = GetDlgItem(hwnd, IDC_TASKTREE), console = GetDlgItem(hwnd, IDC_CONSOLE);
    RECT t = {0, 0, 0, 0}, c = {0, 0, 0, 0};
    if (tree) GetWindowRect(tree, &t);
    int treeW = t.right - t.left + dW, treeH = t.bottom - t.top + dH;
    if (treeW < 0 || treeH < 0) {
        drag->right = drag->left + Settings.SizeX;
        drag->bottom = drag->top + Settings.SizeY;
        return TRUE;
    }
    if (tree) SetWindowPos(tree, NULL, 0, 0, treeW, treeH, SWP_NOMOVE | SWP_NOZORDER);
    if (console) {
        GetWindowRect(console, &c);
        MapWindowPoints(NULL, hwnd, (POINT *)&c, 2);
        SetWindowPos(console, NULL, c.left, c.top + dH, c.right - c.left + dW, c.bottom - c.top,
                     SWP_NOZORDER);
    }
    Settings.SizeX = width;
    Settings.SizeY = height;
    HWND toolbar = GetDlgItem(hwnd, IDC_TOOLBAR);
    if (toolbar) SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
    return TRUE;
}

static void wmLoadPath(HWND hwnd, WPARAM wParam, LDB *task)
{
    // The engine may replace the path of a running task under the list lock: copy it there.
    wchar_t *path = NULL;
    wmCopyTaskStrings(task, NULL, &path);
    if (path) {
        SetTaskCell(task->item, 0, path);
        free(path);
    }
    iddRelayToAddDlg(UM_LOADPATH, wParam, task);
}

static void wmDestroy(HWND hwnd)
{
    // Stops the engine thread (when it runs) and releases libcurl.
    if (EngineReady) cfUninitCOMMTHRDSTRUCT(&CommStruct);
    EngineThreadStarted = FALSE;
    EngineReady = FALSE;
    KillTimer(hwnd, 1);
    SaveSettings();
    PostQuitMessage(0);
}

LRESULT CALLBACK wmMainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE:
        return 1;
    case WM_INITDIALOG:
        if (!hMainWnd) hMainWnd = hwnd;
        wmInitDialog(hwnd, (const char *)lParam);
        return TRUE;
    case WM_COMMAND:
        return wmCommand(hwnd, LOWORD(wParam));
    case WM_NOTIFY:
        if (wParam == IDC_TASKTREE) return wmNotify(hwnd, (NMHDR *)lParam);
        break;
    case WM_TIMER:
        DrainTaskLogs(GetDlgItem(hwnd, IDC_CONSOLE));
        return 0;
    case WM_SIZING:
        return wmWM_SIZINGmsg(hwnd, (RECT *)lParam);
    case WM_SIZE: {
        // Once the new size holds, the toolbar and its strip span the client width.
        HWND toolbar = GetDlgItem(hwnd, IDC_TOOLBAR);
        if (toolbar) {
            SendMessageW(toolbar, TB_AUTOSIZE, 0, 0);
            InvalidateRect(toolbar, NULL, TRUE);
        }
        break;
    }
    case WM_COPYDATA: {
        // Only a well-formed hand-over record is taken; its text is copied and terminated.
        char *text = TakeHandoverText((const COPYDATASTRUCT *)lParam);
        if (!text) return FALSE;
        ProcessCommandLine(text, 0);
        free(text);
        return TRUE;
    }
    case UM_LOADSTATE:
        pltStateMsgArrived((LDB *)lParam);   // a group link may post for this task again
        if (wmIsLiveLDB((LDB *)lParam)) wmUM_LOADSTATEmsg(hwnd, (int)(INT_PTR)wParam, (LDB *)lParam);
        return 0;
    case UM_LOADPROGRESS:
    case UM_LOADSIZE:
        if (wmIsLiveLDB((LDB *)lParam)) wmUM_LOADPROGRESSmsg(hwnd, msg, (LDB *)lParam);
        return 0;
    case UM_LOADPATH:
        if (wmIsLiveLDB((LDB *)lParam)) wmLoadPath(hwnd, wParam, (LDB *)lParam);
        return 0;
    case UM_LINKSTATES:
        pltDeliverChildStates(hwnd);
        return 0;
    case UM_FREETASK:
        // Every message posted for the task before its removal has been handled by now.
        wmUM_FREETASKmsg(lParam);
        return 0;
    case WM_DESTROY:
        wmDestroy(hwnd);
        return 0;
    case WM_NCDESTROY:
        if (hMainWnd == hwnd) hMainWnd = NULL;
        break;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
