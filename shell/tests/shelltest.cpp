#include "shelltest.h"
#include <vector>

static void PumpOnce()
{
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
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
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
    PumpOnce();
}

bool PumpUntil(const std::function<bool()> &cond, DWORD timeout)
{
    DWORD start = GetTickCount();
    for (;;) {
        PumpOnce();
        if (cond()) return true;
        if (GetTickCount() - start > timeout) return false;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
    }
}
