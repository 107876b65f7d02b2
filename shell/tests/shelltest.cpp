/*
 * Runs the real main window on the test's own thread, where windows react only while a pump
 * dispatches their messages. OpenMainWindow comes first, since the row and cell helpers send to
 * its task tree and link tasks into CommStruct; CloseMainWindow undoes it.
 */
#include "shelltest.h"
#include "shell_internal.h"
#include <vector>

static void PumpOnce()
{
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        // Dropped, so that closing one window does not end the loops of later tests.
        if (msg.message == WM_QUIT) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void Pump(DWORD ms)
{
    DWORD start = GetTickCount();
    do {
        PumpOnce();
        // Sleeps until a message arrives, 10 ms at most, instead of spinning.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
    PumpOnce();
}

bool PumpUntil(const std::function<bool()> &cond, DWORD timeout)
{
    DWORD start = GetTickCount();
    for (;;) {
        // Dispatching comes before the check, so cond sees the effects, and it is checked at least
        // once even with a timeout of 0.
        PumpOnce();
        if (cond()) return true;
        if (GetTickCount() - start > timeout) return false;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
    }
}

std::wstring TaskCell(HTXITEM item, int column)
{
    wchar_t buf[256] = L"";
    TXITEM it = {};
    it.mask = TXIF_TEXT;
    it.hItem = item;
    it.column = column;
    it.pszText = buf;
    it.cchTextMax = sizeof(buf);
    if (!SendMessageW(GetTaskTree(), TXM_GETITEM, 0, (LPARAM)&it)) return L"<no cell>";
    return buf;
}

LDB *AddTaskRow(const char *url)
{
    LDB *p = cfNewLDB(0);
    TXINSERTSTRUCT ins = {};
    ins.hInsertAfter = TXI_LAST;
    ins.item.mask = TXIF_PARAM;
    ins.item.lParam = (LPARAM)p;
    // Row and task point at each other: lParam holds the task, item the row.
    p->item = (HTXITEM)SendMessageW(GetTaskTree(), TXM_INSERTITEM, 0, (LPARAM)&ins);
    cfAddLDB(&CommStruct, p);
    p->state = 0;
    if (url) {
        p->url = (char *)LocalAlloc(LMEM_FIXED, strlen(url) + 1);
        strcpy(p->url, url);
    }
    return p;
}

bool OpenMainWindow(bool engine)
{
    hAppInstance = GetModuleHandleW(NULL);
    InitShellCommonControls();
    RegisterTreeControlEx(1);
    if (!RegisterShellClasses(hAppInstance)) return false;
    if (cfInitCOMMTHRDSTRUCT(&CommStruct) != 0) return false;
    EngineReady = engine;
    if (!CreateMainWindow(hAppInstance, NULL)) return false;
    Pump(100);
    return true;
}

void CloseMainWindow()
{
    if (hMainWnd) DestroyWindow(hMainWnd);
    Pump(100);
    // WM_DESTROY released a running engine already; an engine that never ran is released here.
    if (CommStruct.ppLDBs) cfUninitCOMMTHRDSTRUCT(&CommStruct);
}
