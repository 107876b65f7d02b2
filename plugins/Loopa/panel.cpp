// Loopa's panel: the video and sound lists, the file name, then Load or Later, which make
// the video task and a second task for the sound track.
#include "Loopa.h"
#include "PlugCommon.h"
#include "VideoPanel.h"
#include <string.h>

// Turns a finished clip analysis into download tasks through two callbacks that vpDialogProc is
// given. onState passes a completed page to showResult, which fills the lists and the name. onLoad
// then moves the URLs out of the list in task->pAdv into the video task and, through addSoundTask,
// a second one. pAdv holds a list, NULL or a small marker like this one, so vlIsRecord must pass
// before it is used as a list.
#define PADV_LATER ((void *)(intptr_t)-2)
#define PADV_GONE  ((void *)(intptr_t)-1)

static MEDIAITEM *item(VIDEOLIST *v, int i)
{
    return (MEDIAITEM *)VL_ITEM(v, &vlMediaItems, i);
}

static void showResult(HWND hDlg, LDB *task, VIDEOLIST *v)
{
    if (!v->nItems || !item(v, 0)->pszUrl) {
        vpSetResult(hDlg, VP_PARSEFAILED);
        return;
    }
    vpShowReady(hDlg);
    vlSortByQuality(v, &vlMediaItems);
    vpFillList(hDlg, IDC_VQUALITY, v, &vlMediaItems, MIK_VIDEO);
    int sounds = vpFillList(hDlg, IDC_VSOUND, v, &vlMediaItems, MIK_SOUND);
    // onLoad reads this enabled state later: it adds a sound task only while the list is enabled.
    EnableWindow(GetDlgItem(hDlg, IDC_VSOUND), sounds > 0);
    SetFocus(GetDlgItem(hDlg, IDC_VQUALITY));
    wchar_t name[MAX_PATH];
    vpMakeFileName(v->wszTitle, NULL, NULL, name);
    SetDlgItemTextW(hDlg, IDC_VNAME, name);
    SendMessageW(GetParent(hDlg), UM_RESETLDB, 0, (LPARAM)task);
}

static void onState(HWND hDlg, LDB *task, int state)
{
    if (!task) return;
    if (state == LDBS_IDLE) {
        vpSetResult(hDlg, VP_LOADFAILED);
        if (vlIsRecord(task->pAdv)) LoopaFreeVideoList((VIDEOLIST *)task->pAdv);
        // The list was freed just above, so its pointer must not stay; the put-aside marker
        // survives a failed load.
        if (task->pAdv != PADV_LATER) task->pAdv = NULL;
        return;
    }
    if (state != LDBS_COMPLETE && state != LDBS_SETUP) return;
    // A put-aside task shows no analysis, and a completion counts only once the task has stopped
    // running.
    if (task->pAdv == PADV_LATER || (state == LDBS_COMPLETE && LDBS_ISRUNNING(task->state))) return;
    vpShowAnalysis(hDlg, task, showResult);
}

static void failBox(HWND hDlg)
{
    MessageBoxW(hDlg, L"Отказ системы! Сбой вылеления памяти", L"Общая грузилка видео с корявых хостингов",
                MB_OK | MB_ICONERROR);
}

// The sound task: the j-th sound item's URL and the video's path with the sound's extension.
static void addSoundTask(HWND hDlg, LDB *video, VIDEOLIST *v)
{
    LRESULT j = SendDlgItemMessageW(hDlg, IDC_VSOUND, CB_GETCURSEL, 0, 0);
    if (j < 0 || j >= v->nItems) j = 0;
    MEDIAITEM *sound = NULL;
    // k advances on sounds only: with a video at 0 and sounds at 1 and 2, j = 1 picks item 2.
    for (int i = 0, k = 0; i < v->nItems && !sound; i++)
        if (item(v, i)->bKind == MIK_SOUND && k++ == j) sound = item(v, i);
    if (!sound || !sound->pszUrl) return;
    HWND parent = GetParent(hDlg);
    LDB *s = (LDB *)SendMessageW(parent, UM_GETLDB, 0, 0);
    // The zero fill ends the copy below, since wcsncpy writes no terminator when the source fills
    // its count.
    wchar_t *path = s ? (wchar_t *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, MAX_PATH * sizeof(wchar_t)) : NULL;
    if (!path) {
        failBox(hDlg);
        if (s) SendMessageW(parent, UM_FREELDB, 0, (LPARAM)s);  // never queued half-made
        return;
    }
    wcsncpy(path, video->sPath, MAX_PATH - 1);
    wchar_t *dot = wcsrchr(path, L'.');
    wchar_t *sep = wcsrchr(path, L'\\');
    // A dot counts only after the last backslash, so one in a folder name is not taken for an
    // extension: C:\a.b\clip.mp4 gives 12, and "mp3" written there makes C:\a.b\clip.mp3.
    size_t at = (dot && (!sep || dot > sep)) ? (size_t)(dot - path + 1) : wcslen(path);
    for (int k = 0; sound->ext[k] && at + 1 < MAX_PATH; k++) path[at++] = (unsigned char)sound->ext[k];
    path[at] = 0;
    if (s->sPath) LocalFree(s->sPath);
    s->sPath = path;
    if (s->url) LocalFree(s->url);
    s->url = sound->pszUrl;
    // The URL now belongs to the sound task; clearing it here keeps the list's release in onLoad
    // from touching it.
    sound->pszUrl = NULL;
    s->IDplugin = -1;
    s->nCWDs = vpPeers(hDlg);
}

static void onLoad(HWND hDlg, LDB *task, int id)
{
    VIDEOLIST *v = (VIDEOLIST *)task->pAdv;
    if (!vlIsRecord(v) || v->status != 0 || !v->nItems || !item(v, 0)->pszUrl) return;
    MEDIAITEM *video = item(v, 0);
    wchar_t text[MAX_PATH + 1], name[MAX_PATH];
    // One character more than a valid name can have, so a text of 260 or more is seen as too long
    // instead of being cut to 259.
    GetDlgItemTextW(hDlg, IDC_VNAME, text, MAX_PATH + 1);
    if ((int)wcslen(text) >= MAX_PATH || !vpMakeFileName(text, video->ext, video->pszUrl, name) ||
        !vpAppendToPath(task, name)) {
        vpSetResult(hDlg, VP_PATHTOOLONG);  // nothing is added
        return;
    }
    if (task->url) {
        LocalFree(task->url);
        task->url = NULL;
    }
    task->pAdv = NULL;
    if (v->bDisplay & VLD_ABSOLUTE)
        task->IDplugin = -1;
    else
        task->flags |= LDBF_NOREDIRECT;  // the plug-in stays bound to this task
    task->url = video->pszUrl;
    video->pszUrl = NULL;
    task->nCWDs = vpPeers(hDlg);
    // This needs the finished task->sPath and must come before the list is freed.
    if (IsWindowEnabled(GetDlgItem(hDlg, IDC_VSOUND))) addSoundTask(hDlg, task, v);
    LoopaFreeVideoList(v);
    if (id == IDC_VLATER) {
        // Put aside: added stopped (a queued start would download it at once).
        task->pAdv = PADV_LATER;
        SendMessageW(GetParent(hDlg), WM_CLOSE, ADDDLG_LATER, 0);
    } else {
        SendMessageW(GetParent(hDlg), WM_CLOSE, ADDDLG_LOAD, 0);
    }
}

INT_PTR CALLBACK iddLoopaLoadProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    static const VIDEOPANELOPS ops = {onState, onLoad};
    return vpDialogProc(hDlg, msg, wParam, lParam, &ops);
}
