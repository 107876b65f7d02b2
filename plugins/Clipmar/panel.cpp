// Clipmar's panel in the new-download dialog: Analyse, the quality list and the file name,
// then Load or Later.
#include "Clipmar.h"
#include "VideoPanel.h"
#include "PlugCommon.h"
#include "QavoShare.h"
#include <string.h>

// The extension of the first item's URL (its last path segment after a '.' that is not
// its first character), letters and digits only.
static void extFromUrl(VIDEOITEM *it)
{
    it->ext[0] = 0;
    if (!it->pszUrl) return;
    size_t ul = strlen(it->pszUrl);
    unsigned short len = (unsigned short)(ul > 0xFFFF ? 0xFFFF : ul);
    const char *seg = GetNameInUrl(it->pszUrl, &len);
    if (!seg) return;
    for (int i = len - 1; i > 0; i--) {
        if (seg[i] != '.') continue;
        int n = len - i - 1 > 7 ? 7 : len - i - 1;
        memcpy(it->ext, seg + i + 1, n);
        it->ext[n] = 0;
        pcCleanExtA(it->ext, 7);
        return;
    }
}

static void showResult(HWND hDlg, LDB *task, VIDEOLIST *v)
{
    vlSortByQuality(v, &vlVideoItems);
    VIDEOITEM *first = v->nItems ? VL_ITEM(v, &vlVideoItems, 0) : NULL;
    if (!first || !first->pszUrl) {  // a record without items is a failed parse
        vpSetResult(hDlg, VP_PARSEFAILED);
        return;
    }
    vpShowReady(hDlg);
    vpFillList(hDlg, IDC_VQUALITY, v, &vlVideoItems, 0);
    SetFocus(GetDlgItem(hDlg, IDC_VQUALITY));
    if (!(v->bDisplay & VLD_EXT)) extFromUrl(first);
    char ext[8];
    memcpy(ext, first->ext, 8);
    ext[7] = 0;
    wchar_t title[MAX_PATH];
    wcsncpy(title, v->wszTitle, MAX_PATH - 1);
    title[MAX_PATH - 1] = 0;
    int tl = pcCleanComponentW(title, MAX_PATH - 1, 0);
    int el = (int)strlen(ext);
    if (tl + el > 258) ext[258 - tl > 0 ? 258 - tl : 0] = 0;
    wchar_t name[MAX_PATH];
    vpMakeFileName(title, ext, first->pszUrl, name);
    SetDlgItemTextW(hDlg, IDC_VNAME, name);
    SendMessageW(GetParent(hDlg), UM_RESETLDB, 0, (LPARAM)task);
}

static void onState(HWND hDlg, LDB *task, int state)
{
    if (!task) return;
    if (state == LDBS_IDLE) {
        vpSetResult(hDlg, VP_LOADFAILED);
        ClipmarFreeVideoList((VIDEOLIST *)task->pAdv);
        task->pAdv = NULL;
        return;
    }
    if (state != LDBS_COMPLETE && state != LDBS_SETUP) return;
    if (state == LDBS_COMPLETE && LDBS_ISRUNNING(task->state)) {
        // The page asked for a further one, which is queued already.
        vpSetResult(hDlg, L"Затребована загрузка дополнительных данных...");
        return;
    }
    vpShowAnalysis(hDlg, task, showResult);
}

// Load (id 1) or Later (id 2) with an analysed record.
static void onLoad(HWND hDlg, LDB *task, int id)
{
    VIDEOLIST *v = (VIDEOLIST *)task->pAdv;
    if (!vlIsRecord(v) || v->status != 0 || !v->nItems) return;
    LRESULT i = SendDlgItemMessageW(hDlg, IDC_VQUALITY, CB_GETCURSEL, 0, 0);
    if (i < 0 || i >= v->nItems) i = 0;
    VIDEOITEM *it = VL_ITEM(v, &vlVideoItems, i);
    if (!it->pszUrl) return;
    wchar_t text[MAX_PATH + 1], name[MAX_PATH];
    GetDlgItemTextW(hDlg, IDC_VNAME, text, MAX_PATH + 1);
    if ((int)wcslen(text) >= MAX_PATH || !vpMakeFileName(text, NULL, it->pszUrl, name) ||
        !vpAppendToPath(task, name)) {
        vpSetResult(hDlg, VP_PATHTOOLONG);  // record, binding and buttons stay
        return;
    }
    HWND parent = GetParent(hDlg);
    if (v->bCloseHandles) {
        SendMessageW(parent, UM_RESETLDB, 1, (LPARAM)task);
    } else if (task->url) {
        LocalFree(task->url);
        task->url = NULL;
    }
    task->pAdv = NULL;
    task->IDplugin = -1;
    task->url = it->pszUrl;
    it->pszUrl = NULL;
    ClipmarFreeVideoList(v);
    task->nCWDs = vpPeers(hDlg);
    SendMessageW(parent, WM_CLOSE, id == IDC_VLATER ? ADDDLG_LATER : ADDDLG_LOAD, 0);
}

INT_PTR CALLBACK iddClipmarLoadProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    static const VIDEOPANELOPS ops = {onState, onLoad};
    return vpDialogProc(hDlg, msg, wParam, lParam, &ops);
}
