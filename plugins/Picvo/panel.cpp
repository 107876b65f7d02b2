// The image-album plug-in's panel: the album address is loaded (the item page after a
// 404), the page parsed, and at Load one numbered task made per image.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "PlugCommon.h"
#include "panel.h"

namespace {

const char TEXT_NOMEMORY[] = "Отказ системы! Сбой вылеления памяти";

void ShowText(HWND panel, const char *text1251)
{
    // A text that does not fit into 256 characters with its terminator makes the conversion fail,
    // and the result line is then emptied.
    wchar_t w[256];
    if (!MultiByteToWideChar(1251, 0, text1251, -1, w, 256))
        w[0] = 0;
    SetDlgItemTextW(panel, IDC_PVRESULT, w);
}

// The result of a parse into the panel: the name into edit 100, the result line.
ALBUMLIST *Show(HWND panel, ALBUMLIST *list, const PICVOPARSE &out)
{
    SetDlgItemTextW(panel, IDC_PVNAME, out.wszName);
    if (out.resultSet)
        ShowText(panel, out.szResult);
    return list;
}

// Asks the parent dialog anew on each call, so the callers keep no task pointer between messages.
// NULL when the list is missing or empty.
LDB *FirstTask(HWND panel)
{
    LDBLIST *list = (LDBLIST *)SendMessageW(GetParent(panel), UM_GETLDBLIST, 0, 0);
    return list && list->nCount ? list->pItems[0] : NULL;
}

// Turns the typed URL into the album address inside the task and queues the load; the outcome
// arrives later as UM_LOADSTATE. For example ".../gallery/Trip12" becomes ".../a/Trip12?grid".
void Analyse(HWND panel, LDB *task)
{
    HWND parent = GetParent(panel);
    if (!SendMessageW(parent, UM_PREPARELOAD, 0, 0))
        return;
    uint8_t r = PicvoAlbumUrl(&task->url);
    if (r == 1) {
        ShowText(panel, "введён неподдерживаемый адрес или введён неправильно!");
        return;
    }
    if (r) {
        ShowText(panel, TEXT_NOMEMORY);
        return;
    }
    // OnButton ignores a disabled button, so this also keeps Enter from queueing the task twice.
    EnableWindow(GetDlgItem(panel, IDOK), FALSE);
    // OnLoadState parses the page from task->stream and does so only with this flag set.
    task->flags |= LDBF_INMEMORY;
    PostMessageW(parent, UM_ADD, 1, (LPARAM)task);
}

// Copies n characters and adds the terminator. The copy is on the local heap because Give releases
// a task's strings with LocalFree.
wchar_t *LocalCopyW(const wchar_t *s, size_t n)
{
    wchar_t *c = (wchar_t *)LocalAlloc(LMEM_FIXED, (n + 1) * sizeof(wchar_t));
    if (c) {
        memcpy(c, s, n * sizeof(wchar_t));
        c[n] = 0;
    }
    return c;
}

// The URL and target of image i as local-heap copies; false when memory ran out.
bool Strings(const ALBUMLIST *list, uint32_t i, const wchar_t *folder, const wchar_t *name, char **url,
             wchar_t **path)
{
    wchar_t p[MAX_PATH];
    int n = PicvoImagePath(folder, name, list->ppszUrl[i], i, list->nCount, list->bSingle, p, MAX_PATH);
    size_t u = strlen(list->ppszUrl[i]) + 1;
    *url = (char *)LocalAlloc(LMEM_FIXED, u);
    *path = n >= 0 && *url ? LocalCopyW(p, (size_t)n) : NULL;
    if (!*path) {
        // LocalFree accepts NULL, so this serves a failed URL copy as well as a failed path.
        LocalFree(*url);
        *url = NULL;
        return false;
    }
    memcpy(*url, list->ppszUrl[i], u);
    return true;
}

// The task takes ownership of both strings and its former ones are freed, so pointers taken from
// task->url or task->sPath before the call are dead after it.
void Give(LDB *task, char *url, wchar_t *path)
{
    LocalFree(task->url);
    LocalFree(task->sPath);
    task->url = url;
    task->sPath = path;
}

void AllocFailureBox(HWND panel)
{
    wchar_t text[64], caption[64];
    MultiByteToWideChar(1251, 0, TEXT_NOMEMORY, -1, text, 64);
    MultiByteToWideChar(1251, 0, "Грузилка картинок с Picvo.dll", -1, caption, 64);
    MessageBoxW(panel, text, caption, MB_OK | MB_ICONERROR);
}

// Load or Later: every path is checked first; the analysed task takes the first image and
// each further image gets a task of its own.
void Load(HWND panel, LDB *task, int id)
{
    HWND parent = GetParent(panel);
    if (!SendMessageW(parent, UM_PREPARELOAD, 0, 0))
        return;
    ALBUMLIST *list = (ALBUMLIST *)task->pAdv;
    wchar_t name[PICVO_NAMEMAX + 1] = L"";
    // The name is read back from the edit, so a change made after the analysis counts.
    GetDlgItemTextW(panel, IDC_PVNAME, name, PICVO_NAMEMAX + 1);
    const wchar_t *folder = task->sPath ? task->sPath : L"";
    wchar_t probe[MAX_PATH];
    // Path lengths can differ between images because the extension comes from each URL, so
    // checking one image would not do.
    for (uint32_t i = 0; i < list->nCount; i++) {
        if (PicvoImagePath(folder, name, list->ppszUrl[i], i, list->nCount, list->bSingle, probe, MAX_PATH) < 0) {
            ShowText(panel, "Длинна пути сохранения не может превышать 260 символов!");
            return;
        }
    }
    // Every task or none: a list that cannot fit is refused before anything changes.
    unsigned most;
    if (!pcRoomForTasks(list->nCount, &most)) {
        char text[160];
        pcNoRoomText(text, sizeof text, list->nCount, most);
        ShowText(panel, text);
        return;
    }
    char *url;
    wchar_t *path;
    // folder may point into task->sPath, which Give frees and replaces with the first image's full
    // path. The remaining images need this copy.
    wchar_t *base = LocalCopyW(folder, wcslen(folder));
    // The first image's strings are made before the task is touched, so running out of memory here
    // leaves the analysis usable for another try.
    if (!base || !Strings(list, 0, base, name, &url, &path)) {
        LocalFree(base);
        AllocFailureBox(panel);
        return;
    }
    // From here the list belongs to this function alone: with pAdv cleared, the panel's WM_CLOSE
    // no longer finds it and cannot free it a second time.
    task->pAdv = PICVO_NOLIST;
    task->IDplugin = -1;
    Give(task, url, path);
    if (list->bSingle)
        task->nCWDs = 3;
    LDB *current = task;
    for (uint32_t i = 1; i < list->nCount; i++) {
        // The request passes the task made just before, not the first one.
        LDB *next = (LDB *)SendMessageW(parent, UM_GETLDB, 0, (LPARAM)current);
        if (!next || !Strings(list, i, base, name, &url, &path)) {
            // A task without its URL and target is not queued.
            if (next)
                SendMessageW(parent, UM_FREELDB, 0, (LPARAM)next);
            AllocFailureBox(panel);
            // Leaves only the loop: tasks already made keep their images, and the cleanup and
            // closing below still run.
            break;
        }
        next->IDplugin = -1;
        next->pAdv = NULL;
        Give(next, url, path);
        current = next;
    }
    LocalFree(base);
    PicvoFreeList(list);
    // The parent learns the button from wParam: 2 for Later, 1 for Load.
    SendMessageW(parent, WM_CLOSE, id == IDCANCEL ? 2 : 1, 0);
}

void OnButton(HWND panel, int id)
{
    // Enter can deliver the command while the button is disabled, so the button's state is tested
    // here too.
    HWND button = GetDlgItem(panel, id);
    if (!button || !IsWindowEnabled(button))
        return;
    LDB *task = FirstTask(panel);
    if (!task)
        task = (LDB *)SendMessageW(GetParent(panel), UM_GETLDB, 0, 0);
    if (!task || LDBS_ISRUNNING(task->state))
        return;
    // pAdv selects the step: no list means analyse, a list means load. The two item-page markers
    // match neither branch, so a press between the two page loads does nothing.
    if (task->pAdv == PICVO_NOLIST)
        Analyse(panel, task);
    else if (PICVO_HASLIST(task->pAdv))
        Load(panel, task, id);
}

// Drives the analysis by pAdv: PICVO_NOLIST while the album page loads, PICVO_ITEMSET once
// HasAction has put in the item address, PICVO_ITEMLOAD during the second load, then a list or
// NULL.
void OnLoadState(HWND panel, LDB *task, int state)
{
    HWND parent = GetParent(panel);
    if (state == 0) {
        if (task->pAdv == PICVO_ITEMSET) {
            char *url = task->url;
            // The item address is held aside during the reset and put back whether or not that
            // succeeds.
            task->url = NULL;
            if (!SendMessageW(parent, UM_RESETLDB, 0, (LPARAM)task)) {
                task->url = url;
                return;
            }
            task->url = url;
            task->flags |= LDBF_INMEMORY;
            // Marks the second load, so its failure takes the error branch below instead of
            // starting a third.
            task->pAdv = PICVO_ITEMLOAD;
            ShowText(panel, "Похоже это видео...");
            PostMessageW(parent, UM_ADD, 1, (LPARAM)task);
        } else if (!PICVO_HASLIST(task->pAdv)) {
            task->pAdv = PICVO_NOLIST;
            ShowText(panel, "Ошибка загрузки сведений!");
        }
        return;
    }
    if (state != LDBS_COMPLETE && state != LDBS_SETUP)
        return;
    // A finished list is kept: parsing again would overwrite the only pointer to it.
    if (task->pAdv != PICVO_NOLIST && task->pAdv != PICVO_ITEMLOAD)
        return;
    ALBUMLIST *list = NULL;
    if ((task->flags & LDBF_INMEMORY) && task->stream) {
        const char *page = (const char *)task->stream;
        // The marker still tells which page was requested, so it must be read before pAdv is
        // overwritten.
        list = task->pAdv == PICVO_NOLIST ? PicvoParseAlbumPage(page, task, panel)
                                          : PicvoParseGifPage(page, task, panel);
    }
    task->pAdv = list;
    if (!list)
        return;
    wchar_t text[32] = L"Загрузить";
    SetDlgItemTextW(panel, IDOK, text);
    EnableWindow(GetDlgItem(panel, IDOK), TRUE);
    EnableWindow(GetDlgItem(panel, IDCANCEL), TRUE);
    // The reset follows the parse because page points into the task's stream; the list holds its
    // own copies of the URLs.
    SendMessageW(parent, UM_RESETLDB, 0, (LPARAM)task);
}

} // namespace

ALBUMLIST *PicvoParseAlbumPage(const char *page, LDB *task, HWND panel)
{
    PICVOPARSE out;
    // The parsers set resultSet only when they have a text, so it must start at zero for Show.
    memset(&out, 0, sizeof out);
    return Show(panel, PicvoReadAlbumPage(page, task ? task->url : NULL, &out), out);
}

ALBUMLIST *PicvoParseGifPage(const char *page, LDB *task, HWND panel)
{
    PICVOPARSE out;
    memset(&out, 0, sizeof out);
    return Show(panel, PicvoReadGifPage(page, task ? task->url : NULL, &out), out);
}

INT_PTR CALLBACK iddPicvoLoadProc(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        ShowText(panel, "Нажми \"Анализ\"");
        return TRUE;
    case WM_COMMAND:
        if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && HIWORD(wParam) == BN_CLICKED)
            OnButton(panel, LOWORD(wParam));
        return TRUE;
    case UM_LOADSTATE:
        // States of tasks other than the first are ignored.
        if ((LDB *)lParam == FirstTask(panel))
            OnLoadState(panel, (LDB *)lParam, (int)(INT_PTR)wParam);
        return TRUE;
    case WM_CLOSE: {
        LDB *task = FirstTask(panel);
        // Frees an analysis that was never loaded. After Load pAdv is PICVO_NOLIST, so nothing is
        // left to free here.
        if (task && PICVO_HASLIST(task->pAdv)) {
            PicvoFreeList((ALBUMLIST *)task->pAdv);
            task->pAdv = PICVO_NOLIST;
            task->IDplugin = -1;
        }
        EndDialog(panel, 0);
        return TRUE;
    }
    }
    return FALSE;
}
