// Start-up pieces of the main program: common controls, the window classes "Qavo" and
// "QavoConsole", and the main window made from the dialog template QAVO.
#include "shell_internal.h"

void InitShellCommonControls(void)
{
    InitCommonControls();
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof(icc);
    icc.dwICC = ICC_WIN95_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_USEREX_CLASSES |
                ICC_INTERNET_CLASSES | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&icc);
}

BOOL RegisterShellClasses(HINSTANCE hInst)
{
    WNDCLASSEXW wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = wmMainWndProc;
    wc.cbWndExtra = DLGWINDOWEXTRA;  // the window is made from a dialog template
    wc.hInstance = hInst;
    wc.hIcon = (HICON)LoadImageW(hInst, L"app", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                 GetSystemMetrics(SM_CYICON), 0);
    wc.hIconSm = (HICON)LoadImageW(hInst, L"app", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                   GetSystemMetrics(SM_CYSMICON), 0);
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_MENU + 1);
    wc.lpszMenuName = MAKEINTRESOURCEW(IDR_MAINMENU);
    wc.lpszClassName = szProductW;
    if (!RegisterClassExW(&wc)) return FALSE;

    ZeroMemory(&wc, sizeof(wc));
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = ConsoleWndProc;
    wc.hInstance = hInst;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOWTEXT + 1);
    wc.lpszClassName = szConsoleClassW;
    return RegisterClassExW(&wc) != 0;
}

void UnregisterShellClasses(HINSTANCE hInst)
{
    UnregisterClassW(szConsoleClassW, hInst);
    UnregisterClassW(szProductW, hInst);
}

HWND CreateMainWindow(HINSTANCE hInst, const char *cmdLine)
{
    // No dialog procedure: the class's window procedure gets the messages, and the
    // set-up runs in the WM_INITDIALOG sent below.
    HWND hwnd = CreateDialogParamW(hInst, szProductW, NULL, NULL, (LPARAM)cmdLine);
    if (!hwnd) return NULL;
    hMainWnd = hwnd;
    hAccelTable = LoadAcceleratorsW(hInst, MAKEINTRESOURCEW(IDR_ACCEL));
    SendMessageW(hwnd, WM_INITDIALOG, (WPARAM)hInst, (LPARAM)cmdLine);
    return hwnd;
}
