// Clipmar's panel in the new-download dialog: Analyse, the quality list and the file name,
// then Load or Later.
#include "Clipmar.h"
#include "VideoPanel.h"
#include "PlugCommon.h"
#include "QavoShare.h"
#include <ctype.h>
#include <string.h>
#include <wctype.h>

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

// Item i's extension as the file name takes it (letters and digits), into out[16].
static int itemExt(VIDEOLIST *v, int i, char *out)
{
    memcpy(out, VL_ITEM(v, &vlVideoItems, i)->ext, 8);
    out[7] = 0;
    return pcCleanExtA(out, 16);
}

// The extension that ends name (behind its last '.', which is not its first character),
// or NULL.
static wchar_t *nameExt(wchar_t *name)
{
    wchar_t *dot = wcsrchr(name, L'.');
    return dot && dot > name ? dot + 1 : NULL;
}

static bool sameExt(const wchar_t *w, const char *a)
{
    for (; *w && *a; w++, a++)
        if (towlower(*w) != (wchar_t)tolower((unsigned char)*a)) return false;
    return !*w && !*a;
}

// The extension of the name in edit 100 follows the chosen item: a name that ends in the
// extension of one of the items (the one this panel proposed, unless the user typed
// another) takes item i's instead.
static void followChoice(HWND hDlg, VIDEOLIST *v, int i)
{
    wchar_t name[MAX_PATH + 1];
    GetDlgItemTextW(hDlg, IDC_VNAME, name, MAX_PATH + 1);
    wchar_t *ext = nameExt(name);
    char mine[16], e[16];
    if (!ext || i < 0 || i >= v->nItems) return;
    int ml = itemExt(v, i, mine);
    if (sameExt(ext, mine)) return;
    bool proposed = false;
    for (int k = 0; k < v->nItems && !proposed; k++) proposed = itemExt(v, k, e) && sameExt(ext, e);
    if (!proposed) return;
    if (!ml) ext--;  // an item without an extension: the name loses its dot too
    if (ext - name + ml >= MAX_PATH) return;
    for (int k = 0; k < ml; k++) ext[k] = (unsigned char)mine[k];
    ext[ml] = 0;
    SetDlgItemTextW(hDlg, IDC_VNAME, name);
}

static LRESULT chosenItem(HWND hDlg, VIDEOLIST *v)
{
    LRESULT i = SendDlgItemMessageW(hDlg, IDC_VQUALITY, CB_GETCURSEL, 0, 0);
    return i < 0 || i >= v->nItems ? 0 : i;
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
    // Every item's extension, so that the name can follow the item chosen.
    if (!(v->bDisplay & VLD_EXT))
        for (unsigned k = 0; k < v->nItems; k++) extFromUrl(VL_ITEM(v, &vlVideoItems, k));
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
        if (vpPending(hDlg) == task) vpSetPending(hDlg, NULL);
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
    if (vpPending(hDlg) == task) vpSetPending(hDlg, NULL);
    vpShowAnalysis(hDlg, task, showResult);
}

// A new entry chosen in the quality list: the name's extension follows it.
static void onSelect(HWND hDlg)
{
    LDB *task = vpListedTask(hDlg);
    VIDEOLIST *v = task && vlIsRecord(task->pAdv) ? (VIDEOLIST *)task->pAdv : NULL;
    if (v && v->status == 0) followChoice(hDlg, v, (int)chosenItem(hDlg, v));
}

// The dialog closes (or changes its mode) while an analysis is pending: it ends with the
// page under way, which is neither parsed nor followed by another.
static void onClose(HWND hDlg, LDB *pending)
{
    vpSetPending(hDlg, NULL);
    if (!pending || !vpIsListed(hDlg, pending) || pending->IDplugin == -1) return;
    ClipmarFreeVideoList((VIDEOLIST *)pending->pAdv);
    pending->pAdv = CLIPMAR_ENDED;
}

// Load (id 1) or Later (id 2) with an analysed record.
static void onLoad(HWND hDlg, LDB *task, int id)
{
    VIDEOLIST *v = (VIDEOLIST *)task->pAdv;
    if (!vlIsRecord(v) || v->status != 0 || !v->nItems) return;
    LRESULT i = chosenItem(hDlg, v);
    VIDEOITEM *it = VL_ITEM(v, &vlVideoItems, i);
    if (!it->pszUrl) return;
    followChoice(hDlg, v, (int)i);  // a choice the list did not report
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
    static const VIDEOPANELOPS ops = {onState, onLoad, onSelect, onClose};
    return vpDialogProc(hDlg, msg, wParam, lParam, &ops);
}
