// The program's entry point: single instance, start-up order, the message loop with its one
// modeless-dialog slot, and the teardown after the loop.
#include "shell_internal.h"
#include "external.h"
#include <stdlib.h>

// Relative folders (the default ".") are taken against the folder the program started in.
static void MakeDefSavePathAbsolute(void)
{
    const wchar_t *p = Settings.DefSavePath;
    int absolute = (((p[0] | 0x20) >= L'a' && (p[0] | 0x20) <= L'z') && p[1] == L':' &&
                    (p[2] == L'\\' || p[2] == L'/')) ||
                   (p[0] == L'\\' && p[1] == L'\\');
    if (absolute || !p[0]) return;
    wchar_t full[MAX_PATH];
    DWORD n = GetFullPathNameW(p, MAX_PATH, full, NULL);
    if (n && n < MAX_PATH) wcscpy(Settings.DefSavePath, full);
}

int WINAPI WinMain(HINSTANCE hInst, HINSTANCE hPrev, LPSTR cmdLine, int nShow)
{
    // DLLs are never looked for in the current folder.
    SetDllDirectoryW(L"");
    HANDLE mutex = NULL;
    if (HandOverToRunningCopy(cmdLine, &mutex)) return 10;

    hAppInstance = hInst;
    GetProgramDirW();
    InitShellCommonControls();
    RegisterTreeControlEx(1);
    LoadSettings();
    MakeDefSavePathAbsolute();
    if (cfInitCOMMTHRDSTRUCT(&CommStruct) != 0)
        ErrorMessageBox(NULL, CommStruct.hrError, szProductA,
                        "Критическая онибка при выполнении cfInitCOMMTHRDSTRUCT");
    else
        EngineReady = TRUE;
    RegisterShellClasses(hInst);
    HWND hwnd = CreateMainWindow(hInst, cmdLine);
    // From here on a second start finds this window.
    ReleaseInstanceMutex(&mutex);

    int code = 1;
    if (!hwnd) {
        MessageBoxA(NULL, "Не удалось загрузить окна программы!\nДля работы программы необходимы KernelEX и MSLU!",
                    "Drav", MB_OK | MB_ICONERROR);
    } else {
        ShowWindow(hwnd, nShow);
        UpdateWindow(hwnd);
        MSG msg;
        BOOL got;
        while ((got = GetMessageW(&msg, NULL, 0, 0)) != 0) {
            if (got == -1) break;
            if (hModelessDlg && IsDialogMessageW(hModelessDlg, &msg)) continue;
            if (hMainWnd && TranslateAcceleratorW(hMainWnd, hAccelTable, &msg)) continue;
            if (hMainWnd && IsDialogMessageW(hMainWnd, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        code = got == -1 ? 1 : (int)msg.wParam;
    }

    if (hToolbarBitmap) DeleteObject(hToolbarBitmap);
    hToolbarBitmap = NULL;
    FreePluginTable(pPluginTable);
    pPluginTable = NULL;
    FreeLoadedUserAgent();
    UnregisterTreeControlEx();
    return code;
}
