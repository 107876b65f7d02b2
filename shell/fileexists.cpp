// The file-exists question (dialog 112): a task stopped because its target file exists; the
// user replaces the file, saves under another name, or leaves the task stopped. It holds the
// modeless-dialog slot while it is open.
#include "shell_internal.h"
#include <commdlg.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define NAMEBUF  260           // name and folder buffers of the rename, in UTF-16 units
#define NUMROOM    7           // the longest "(N)" the proposal inserts: "(65535)"

static HWND hQuestion;         // the open question, NULL when none

LDB *iddFileExistsTask(void)
{
    if (!hQuestion || !IsWindow(hQuestion)) return NULL;
    return (LDB *)GetWindowLongPtrW(hQuestion, GWLP_USERDATA);
}

// The question's task when it is still a listed task in state 0 (checked under the list lock),
// else NULL: the buttons act only on such a task.
static LDB *StoppedTask(HWND hDlg)
{
    LDB *task = (LDB *)GetWindowLongPtrW(hDlg, GWLP_USERDATA);
    if (!task) return NULL;
    cfLockList(&CommStruct);
    int ok = wmIsLiveLDB(task) && task->pInCom && task->state == LDBS_IDLE;
    cfUnlockList(&CommStruct);
    return ok ? task : NULL;
}

static void CloseQuestion(HWND hDlg)
{
    DestroyWindow(hDlg);
    if (hModelessDlg == hDlg) hModelessDlg = NULL;
    if (hQuestion == hDlg) hQuestion = NULL;
}

// Queues the task again (when it is still listed) and shows its new state, then closes.
static void CloseWithRestart(HWND hDlg, LDB *task)
{
    if (task && task->pInCom) {
        COMMTHRDSTRUCT *pCom = task->pInCom;
        if (cfStartLDB(pCom, task, 0) == 0 && pCom->hwndNotify)
            PostMessageW(pCom->hwndNotify, UM_LOADSTATE, (WPARAM)(INT_PTR)task->state, (LPARAM)task);
    }
    CloseQuestion(hDlg);
}

// The task's URL as UTF-16 (a heap copy, free with free()), or NULL.
static wchar_t *WideUrl(const char *url)
{
    int n = url ? MultiByteToWideChar(CP_ACP, 0, url, -1, NULL, 0) : 0;
    wchar_t *w = n > 0 ? (wchar_t *)malloc((size_t)n * sizeof(wchar_t)) : NULL;
    if (w) MultiByteToWideChar(CP_ACP, 0, url, -1, w, n);
    return w;
}

// Sets a window text made of a template text with its first "%s" replaced by value (or, with
// append, value put after the template text).
static void SetFilledText(HWND wnd, const wchar_t *value, int append)
{
    int n = GetWindowTextLengthW(wnd);
    wchar_t *tmpl = (wchar_t *)malloc(((size_t)n + 1) * sizeof(wchar_t));
    if (!tmpl) return;
    GetWindowTextW(wnd, tmpl, n + 1);
    if (!value) value = L"";
    const wchar_t *mark = append ? NULL : wcsstr(tmpl, L"%s");
    size_t head = mark ? (size_t)(mark - tmpl) : wcslen(tmpl);
    const wchar_t *tail = mark ? mark + 2 : L"";
    size_t total = head + wcslen(value) + wcslen(tail) + 1;
    wchar_t *text = (wchar_t *)malloc(total * sizeof(wchar_t));
    if (text) {
        memcpy(text, tmpl, head * sizeof(wchar_t));
        wcscpy(text + head, value);
        wcscat(text, tail);
        SetWindowTextW(wnd, text);
        free(text);
    }
    free(tmpl);
}

static BOOL OnInitDialog(HWND hDlg, LDB *task)
{
    SetWindowLongPtrW(hDlg, GWLP_USERDATA, (LONG_PTR)task);
    hQuestion = hDlg;
    char *url = NULL;
    wchar_t *path = NULL;
    if (task && wmCopyTaskStrings(task, &url, &path) == 0) {
        wchar_t *wurl = WideUrl(url);
        SetFilledText(hDlg, wurl, 1);
        SetFilledText(GetDlgItem(hDlg, IDC_FE_TEXT), path, 0);
        free(wurl);
        free(url);
        free(path);
    }
    // Enter and the first focus go to "Переименовать": it never destroys the user's file.
    SendMessageW(hDlg, DM_SETDEFID, IDC_FE_RENAME, 0);
    SetFocus(GetDlgItem(hDlg, IDC_FE_RENAME));
    return FALSE;
}

static void OnReplace(HWND hDlg)
{
    LDB *task = StoppedTask(hDlg);
    if (!task) {
        CloseQuestion(hDlg);
        return;
    }
    cfLockList(&CommStruct);
    task->flags |= LDBF_OVERWRITE;
    cfUnlockList(&CommStruct);
    CloseWithRestart(hDlg, task);
}

// Asks for a new name in the save-as box; TRUE when the question stays open.
static BOOL OnRename(HWND hDlg)
{
    LDB *task = StoppedTask(hDlg);
    if (!task) {
        CloseQuestion(hDlg);
        return TRUE;
    }
    wchar_t name[NAMEBUF] = L"", folder[NAMEBUF] = L"";
    wchar_t *path = NULL;
    if (wmCopyTaskStrings(task, NULL, &path) == 0 && path) {
        int start = GetFileDirNameW(path, (DWORD)wcslen(path), name, NAMEBUF, -2);
        if (start < 0) name[0] = 0;  // a name that does not fit is not proposed
        if (start > 0 && start < NAMEBUF) {
            memcpy(folder, path, (size_t)start * sizeof(wchar_t));
            folder[start] = 0;
        }
        free(path);
    }
    if (name[0] && wcslen(name) + NUMROOM < NAMEBUF) {
        wchar_t *p = name;
        cfMakeUniqueName(&p, 16);
    }

    OPENFILENAMEW ofn;
    memset(&ofn, 0, sizeof(ofn));
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = hDlg;  // the question is disabled while the box is open
    ofn.lpstrFile = name;
    ofn.nMaxFile = NAMEBUF;
    ofn.lpstrInitialDir = folder[0] ? folder : NULL;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOTESTFILECREATE | OFN_ENABLESIZING |
                OFN_NOCHANGEDIR;
    BOOL chosen = GetSaveFileNameW(&ofn);
    // The box ran a message loop: the question, the task and its state are checked again.
    if (!IsWindow(hDlg)) return TRUE;
    task = StoppedTask(hDlg);
    if (!task) {
        CloseQuestion(hDlg);
        return TRUE;
    }
    if (!chosen) return TRUE;

    size_t n = wcslen(name);
    wchar_t *newPath = (wchar_t *)LocalAlloc(LMEM_FIXED, (n + 1) * sizeof(wchar_t));
    if (!newPath) {
        SetWindowTextW(hDlg, L"Отказ в выделении памяти!");
        return FALSE;
    }
    memcpy(newPath, name, (n + 1) * sizeof(wchar_t));
    cfLockList(&CommStruct);
    wchar_t *old = task->sPath;
    task->sPath = newPath;
    task->flags |= LDBF_OVERWRITE;
    cfUnlockList(&CommStruct);
    if (old) LocalFree(old);
    if (task->pInCom && task->pInCom->hwndNotify)
        PostMessageW(task->pInCom->hwndNotify, UM_LOADPATH, 0, (LPARAM)task);
    CloseWithRestart(hDlg, task);
    return TRUE;
}

INT_PTR CALLBACK iddFileExistsProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        return OnInitDialog(hDlg, (LDB *)lParam);
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_FE_REPLACE:
            if (!GetWindowLongPtrW(hDlg, GWLP_USERDATA)) return FALSE;
            OnReplace(hDlg);
            return TRUE;
        case IDC_FE_RENAME:
            return OnRename(hDlg);
        case IDCANCEL:
            CloseQuestion(hDlg);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        CloseQuestion(hDlg);
        return TRUE;
    }
    return FALSE;
}
