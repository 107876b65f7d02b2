// The stand-in main window of the dialog test: the task grid, the engine messages handled
// the way the main window hands them on (state log, relay to the dialog), the program's
// message loop, and a catcher for message boxes.
#include "standin.h"
#include <stdlib.h>
#include <string.h>

// Gives a test the window, engine and message loop it needs to run downloads. StandInStart builds
// the window and grid, then starts the engine, whose messages are handled in StandInProc only
// while PumpUntil or Pump dispatches them. What arrived is left in StateLog and HeldFrees, which
// keep their entries until a test clears them.
std::vector<StateMsg> StateLog;
bool HoldFrees;
std::vector<LDB *> HeldFrees;
std::function<void(LDB *, int)> OnState;
static HWND hTree;

static LRESULT CALLBACK StandInProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LDB *t = (LDB *)lParam;
    switch (msg) {
    case UM_LOADSTATE:
        pltStateMsgArrived(t);
        // A posted message can outlive its task; a stale one is dropped here before the log,
        // OnState or the dialog sees it.
        if (!wmIsLiveLDB(t)) return 0;
        StateLog.push_back({t, (int)(LONG_PTR)wParam});
        if (OnState) OnState(t, (int)(LONG_PTR)wParam);
        iddRelayToAddDlg(msg, wParam, t);
        return 0;
    case UM_LOADPROGRESS:
    case UM_LOADSIZE:
    case UM_LOADPATH:
        if (wmIsLiveLDB(t)) iddRelayToAddDlg(msg, wParam, t);
        return 0;
    case UM_FREETASK:
        // Held tasks stay with the test: clearing HoldFrees later does not free those already in
        // the vector.
        if (HoldFrees) HeldFrees.push_back(t);
        else wmUM_FREETASKmsg(lParam);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool StandInStart()
{
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_WIN95_CLASSES | ICC_USEREX_CLASSES};
    InitCommonControlsEx(&icc);
    RegisterTreeControlEx(1);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = StandInProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"QavoStandIn";
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hbrBackground = (HBRUSH)(COLOR_MENU + 1);
    RegisterClassW(&wc);
    hMainWnd = CreateWindowExW(0, L"QavoStandIn", L"Qavo stand-in", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               0, 0, 900, 360, NULL, NULL, wc.hInstance, NULL);
    if (!hMainWnd) return false;
    hTree = CreateWindowExW(0, WC_TREECONTROLEXW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | 0x9003,
                            0, 0, 880, 320, hMainWnd, (HMENU)(INT_PTR)IDC_TASKTREE, wc.hInstance, NULL);
    if (!hTree) return false;
    static const wchar_t *titles[6] = {L"Имя файла", L"Состояние", L"Размер", L"Закачано", L"Скорость", L"URL"};
    TXCOLUMN col = {};
    col.mask = TXCF_WIDTH | TXCF_TEXT;
    col.cx = 200;
    col.pszText = (void *)titles[0];
    col.cchTextMax = (int)(wcslen(titles[0]) * sizeof(wchar_t));
    SendMessageW(hTree, TXM_SETCOLUMN, 0, (LPARAM)&col);
    for (int i = 1; i < 6; i++) {
        col.cx = 100;
        col.pszText = (void *)titles[i];
        // The length goes in bytes, without the closing zero: "URL" gives 3 * 2 = 6.
        col.cchTextMax = (int)(wcslen(titles[i]) * sizeof(wchar_t));
        SendMessageW(hTree, TXM_INSERTCOLUMN, i, (LPARAM)&col);
    }
    if (cfInitCOMMTHRDSTRUCT(&CommStruct)) return false;
    // Set between init and thread start, so the engine has its window from the first message.
    CommStruct.hwndNotify = hMainWnd;
    return cfStartCommThread(&CommStruct) == 0;
}

void StandInStop()
{
    // The engine goes down first, while its notify window still exists.
    cfUninitCOMMTHRDSTRUCT(&CommStruct);
    if (hMainWnd) DestroyWindow(hMainWnd);
    hMainWnd = NULL;
}

bool PumpUntil(const std::function<bool()> &pred, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
            if (hModelessDlg && IsDialogMessageW(hModelessDlg, &m)) continue;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (pred()) return true;
        // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (GetTickCount() - start > ms) return pred();
        // Wakes on input or after 10 ms, so pred is also polled when no message comes.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    }
}

void Pump(DWORD ms)
{
    PumpUntil([] { return false; }, ms);
}

// ---- records and tasks ----

LDB *NewRecord(const char *url, const wchar_t *folder)
{
    LDB *t = cfNewLDB(0);
    if (!t) return NULL;
    if (url) {
        t->url = (char *)LocalAlloc(LMEM_FIXED, strlen(url) + 1);
        strcpy(t->url, url);
    }
    if (folder) {
        // Room for the closing zero: 6 characters take 14 bytes.
        t->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, (wcslen(folder) + 1) * sizeof(wchar_t));
        wcscpy(t->sPath, folder);
    }
    return t;
}

int TreeRowCount()
{
    return (int)SendMessageW(hTree, TXM_GETCOUNT, 0, 0);
}

void DropIdleTasks()
{
    // Runs backwards because removal shortens the list; with 3 entries i is 2, 1, 0, and an empty
    // list is skipped.
    for (uint32_t i = CommStruct.nLDBs; i-- > 0;) {
        LDB *t = CommStruct.ppLDBs[i];
        if (LDBS_ISRUNNING(t->state)) continue;
        cfRemoveLDB(&CommStruct, t, 0);
        if (t->item) SendMessageW(hTree, TXM_DELETEITEM, 0, (LPARAM)t->item);
        // The row is gone, so the record must not carry its handle into cfFreeLDB.
        t->item = NULL;
        cfFreeLDB(t);
    }
}

