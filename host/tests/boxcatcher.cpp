// A catcher for message boxes: while armed, every box the thread shows is closed at once
// and its text kept.
#include "boxcatcher.h"
#include <windows.h>

static HHOOK hBoxHook;
static std::vector<std::wstring> boxTexts;

static LRESULT CALLBACK BoxHookProc(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND box = (HWND)wParam;
        wchar_t cls[16] = L"";
        GetClassNameW(box, cls, 16);
        if (wcscmp(cls, L"#32770") == 0 && GetDlgItem(box, 0xFFFF)) {
            wchar_t text[512] = L"";
            GetDlgItemTextW(box, 0xFFFF, text, 512);
            boxTexts.push_back(text);
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(hBoxHook, code, wParam, lParam);
}

void BoxCatcherArm()
{
    boxTexts.clear();
    if (!hBoxHook) hBoxHook = SetWindowsHookExW(WH_CBT, BoxHookProc, NULL, GetCurrentThreadId());
}

std::vector<std::wstring> BoxCatcherTexts()
{
    return boxTexts;
}

void BoxCatcherDisarm()
{
    if (hBoxHook) UnhookWindowsHookEx(hBoxHook);
    hBoxHook = NULL;
}
