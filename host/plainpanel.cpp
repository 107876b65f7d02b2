// The built-in download panel: a file name and a number of peers for a plain URL. It
// completes the dialog's own task and closes the dialog with "Загрузить" or "Позже".
#include "host_internal.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define PLAIN_MAXPATH 260

struct SchemePrefix {
    const char *text;
    size_t len;
};
static const SchemePrefix kSchemes[] = {{"http://", 7}, {"https://", 8}, {"ftp://", 6}};

static int iddAsciiPrefix(const char *s, const char *prefix, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (a != b) return 0;
    }
    return 1;
}

static int iddKnownScheme(const char *url)
{
    for (const SchemePrefix &p : kSchemes)
        if (iddAsciiPrefix(url, p.text, p.len)) return 1;
    return 0;
}

static void iddPlainBox(HWND hPanel, UINT id)
{
    wchar_t text[256];
    iddLoadString(id, text, 256);
    MessageBoxW(hPanel, text, szProductW, MB_OK);
}

// The number chosen in the peers list; none or 0 counts as 1.
static uint8_t iddPlainPeers(HWND hPanel)
{
    HWND hPeers = GetDlgItem(hPanel, IDC_PLAINPEERS);
    int sel = (int)SendMessageW(hPeers, CB_GETCURSEL, 0, 0);
    int n = 0;
    if (sel >= 0) {
        wchar_t text[16] = L"";
        if (SendMessageW(hPeers, CB_GETLBTEXTLEN, sel, 0) < 16)
            SendMessageW(hPeers, CB_GETLBTEXT, sel, (LPARAM)text);
        n = _wtoi(text);
    }
    return (uint8_t)(n > 0 && n < 256 ? n : 1);
}

static BOOL iddPlainInit(HWND hPanel, LDB *task)
{
    HWND hPeers = GetDlgItem(hPanel, IDC_PLAINPEERS);
    for (int i = 1; i <= 7; i++) {
        wchar_t t[2] = {(wchar_t)(L'0' + i), 0};
        SendMessageW(hPeers, CB_ADDSTRING, 0, (LPARAM)t);
    }
    SendMessageW(hPeers, CB_SETCURSEL, 4, 0);
    if (task) {
        if (LDBS_ISRUNNING(task->state)) EnableWindow(GetDlgItem(hPanel, IDC_PLAINNAME), FALSE);
        int peers = task->nCWDs;
        SendMessageW(hPeers, CB_SETCURSEL, (peers >= 1 && peers <= 7) ? peers - 1 : (WPARAM)-1, 0);
        // The engine may replace the path of a running task: the panel reads a copy.
        wchar_t *path = NULL;
        wmCopyTaskStrings(task, NULL, &path);
        if (path) {
            int dir = GetFileDirNameW(path, (DWORD)wcslen(path), NULL, 0, -2);
            if (dir > 0) SetDlgItemTextW(hPanel, IDC_PLAINNAME, path + dir);
            free(path);
        }
    }
    return TRUE;
}

// "Загрузить" (1) or "Позже" (2): the id is the close code.
static BOOL iddPlainCommand(HWND hPanel, WPARAM code)
{
    HWND hDlg = GetParent(hPanel);
    ADDDLGSTATE *st = iddGetState(hDlg);
    LDB *task = st ? st->pDlgLDB : NULL;
    if (!task) return FALSE;
    if (LDBS_ISRUNNING(task->state)) {
        task->nCWDs = iddPlainPeers(hPanel);
        PostMessageW(hDlg, WM_CLOSE, code, 0);
        return TRUE;
    }
    task->IDplugin = -1;
    if (!SendMessageW(hDlg, UM_PREPARELOAD, 0, 0) || !task->url || !task->sPath) return FALSE;
    const char *slashes = strstr(task->url, "//");
    if (!slashes || !slashes[2]) return FALSE;
    if (!iddKnownScheme(task->url)) {
        iddPlainBox(hPanel, IDS_BADURL);
        return FALSE;
    }
    HWND hName = GetDlgItem(hPanel, IDC_PLAINNAME);
    size_t have = wcslen(task->sPath);
    size_t name = (size_t)GetWindowTextLengthW(hName);
    if (have + name + 1 > PLAIN_MAXPATH) {
        iddPlainBox(hPanel, IDS_PATHTOOLONG);
        return FALSE;
    }
    // UM_PREPARELOAD left room for 260 characters and the terminator.
    GetWindowTextW(hName, task->sPath + have, (int)(PLAIN_MAXPATH + 1 - have));
    task->nCWDs = iddPlainPeers(hPanel);
    PostMessageW(hDlg, WM_CLOSE, code, 0);
    return TRUE;
}

INT_PTR CALLBACK iddPlainLoadProc(HWND hPanel, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        return iddPlainInit(hPanel, (LDB *)lParam);
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            return iddPlainCommand(hPanel, LOWORD(wParam));
        return FALSE;
    case WM_CLOSE:
        // The dialog that made the panel destroys it.
        return TRUE;
    // Relayed engine messages, which are also DM_SETDEFID and DM_REPOSITION for a dialog:
    // the panel has no use for them and the dialog manager must not act on them.
    case UM_LOADSTATE:
    case UM_LOADPROGRESS:
    case UM_LOADSIZE:
    case UM_LOADPATH:
        SetWindowLongPtrW(hPanel, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    return FALSE;
}
