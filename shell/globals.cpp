// Process-wide values of the main program. Kept apart from WinMain so that a test program
// of the new-download dialog can link them alone.
#include "QavoShell.h"

const char    szProductA[] = "Qavo";
const wchar_t szProductW[] = L"Qavo";
const wchar_t szConsoleClassW[] = L"QavoConsole";

HINSTANCE      hAppInstance;
HWND           hMainWnd;
HWND           hModelessDlg;
HACCEL         hAccelTable;
HBITMAP        hToolbarBitmap;
PLUGINTABLE   *pPluginTable;
COMMTHRDSTRUCT CommStruct;
wchar_t        ProgramDir[MAX_PATH];

const wchar_t *GetProgramDirW(void)
{
    if (ProgramDir[0]) return ProgramDir;
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        if (n >= MAX_PATH) SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return NULL;
    }
    DWORD cut = 0;
    for (DWORD i = 0; i < n; i++)
        if (path[i] == L'\\' || path[i] == L'/') cut = i + 1;
    path[cut] = 0;
    memcpy(ProgramDir, path, (cut + 1) * sizeof(wchar_t));
    return ProgramDir;
}

DWORD GetProgramFilePathW(const wchar_t *name, wchar_t *buf, DWORD cchBuf)
{
    const wchar_t *dir = GetProgramDirW();
    if (!dir) return GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
    size_t a = wcslen(dir), b = wcslen(name);
    if (a + b + 1 > cchBuf) return ERROR_INSUFFICIENT_BUFFER;
    memcpy(buf, dir, a * sizeof(wchar_t));
    memcpy(buf + a, name, (b + 1) * sizeof(wchar_t));
    return 0;
}

// The settings get their defaults before WinMain; the handles above start as NULL.
static struct ShellDefaults {
    ShellDefaults() { SetDefaultSettings(); }
} shellDefaults;
