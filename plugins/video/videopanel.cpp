// The panel steps both video plug-ins share.
#include "VideoPanel.h"
#include "PlugCommon.h"
#include "QavoShare.h"
#include <string.h>

LDB *vpListedTask(HWND hDlg)
{
    LDBLIST *list = (LDBLIST *)SendMessageW(GetParent(hDlg), UM_GETLDBLIST, 0, 0);
    return list && list->nCount ? list->pItems[0] : NULL;
}

LDB *vpPanelTask(HWND hDlg)
{
    LDB *task = vpListedTask(hDlg);
    return task ? task : (LDB *)SendMessageW(GetParent(hDlg), UM_GETLDB, 0, 0);
}

// Compares addresses without reading through task, so it can be asked about a pointer whose task
// may be gone. NULL gives 0.
int vpIsListed(HWND hDlg, const LDB *task)
{
    LDBLIST *list = (LDBLIST *)SendMessageW(GetParent(hDlg), UM_GETLDBLIST, 0, 0);
    for (uint32_t i = 0; task && list && i < list->nCount; i++)
        if (list->pItems[i] == task) return 1;
    return 0;
}

LDB *vpPending(HWND hDlg)
{
    return (LDB *)GetWindowLongPtrW(hDlg, DWLP_USER);
}

void vpSetPending(HWND hDlg, LDB *task)
{
    SetWindowLongPtrW(hDlg, DWLP_USER, (LONG_PTR)task);
}

void vpInit(HWND hDlg)
{
    HWND peers = GetDlgItem(hDlg, IDC_VPEERS);
    for (int i = 1; i <= 7; i++) {
        wchar_t n[2] = {(wchar_t)(L'0' + i), 0};
        SendMessageW(peers, CB_ADDSTRING, 0, (LPARAM)n);
    }
    // Index 4 is the fifth entry, "5".
    SendMessageW(peers, CB_SETCURSEL, 4, 0);
    vpSetResult(hDlg, L"Нажми \"Анализ\"");
}

void vpSetResult(HWND hDlg, const wchar_t *text)
{
    SetDlgItemTextW(hDlg, IDC_VRESULT, text);
}

int vpButtonEnabled(HWND hDlg, int id)
{
    HWND b = GetDlgItem(hDlg, id);
    return b && IsWindowEnabled(b);
}

uint8_t vpPeers(HWND hDlg)
{
    LRESULT i = SendDlgItemMessageW(hDlg, IDC_VPEERS, CB_GETCURSEL, 0, 0);
    // Without a selection CB_GETCURSEL gives -1, which falls back to 1; index 4 gives 5.
    return (i >= 0 && i < 7) ? (uint8_t)(i + 1) : 1;
}

int vpAnalyse(HWND hDlg, LDB *task)
{
    HWND parent = GetParent(hDlg);
    if (!SendMessageW(parent, UM_PREPARELOAD, 0, 0)) return 0;
    // vpDialogProc ignores a disabled button, so this also keeps a second Enter from starting the
    // same analysis again.
    EnableWindow(GetDlgItem(hDlg, IDC_VANALYSE), FALSE);
    task->flags |= LDBF_INMEMORY;
    PostMessageW(parent, UM_ADD, 1, (LPARAM)task);
    return 1;
}

void vpShowFailure(HWND hDlg, int32_t status)
{
    // 0x80000002 is reduced to 2 and shows the parse failure; VLS_MORE becomes 0xFFFF, matches no
    // case and leaves the line alone.
    switch (status & 0xFFFF) {
    case VLR_NOTFOUND: vpSetResult(hDlg, VP_PARSEFAILED); break;
    case VLR_NOMEM: vpSetResult(hDlg, L"Ошибка выделения памяти!"); break;
    case VLR_NOPARSER: vpSetResult(hDlg, L"Внутренняя ошибка, не вышло подобрать парсер"); break;
    default: break;
    }
}

void vpShowReady(HWND hDlg)
{
    vpSetResult(hDlg, L"Всё готово. Нажми Загрузить...");
    // The same button serves Analyse and Load. Only its text changes here; vpDialogProc chooses
    // the action by the task's pAdv.
    SetDlgItemTextW(hDlg, IDC_VANALYSE, L"Загрузить");
    EnableWindow(GetDlgItem(hDlg, IDC_VANALYSE), TRUE);
    EnableWindow(GetDlgItem(hDlg, IDC_VLATER), TRUE);
}

int vpFillList(HWND hDlg, int id, const VIDEOLIST *v, const VIDEOITEMKIND *kind, uint8_t kindMask)
{
    HWND list = GetDlgItem(hDlg, id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    int n = 0;
    for (unsigned i = 0; i < v->nItems; i++) {
        // A mask other than 0 needs MEDIAITEM items, since VIDEOITEM has no bKind. Skipped items
        // shift the entries: with MIK_VIDEO, a video, a sound and a video give entries 0 and 1 for
        // items 0 and 2, so an entry number is not an item index.
        if (kindMask && !(((const MEDIAITEM *)VL_ITEM(v, kind, i))->bKind & kindMask)) continue;
        wchar_t label[64];
        vlItemLabel(v, kind, (int)i, label, 64);
        SendMessageW(list, CB_ADDSTRING, 0, (LPARAM)label);
        n++;
    }
    SendMessageW(list, CB_SETCURSEL, 0, 0);
    return n;
}

// The URL's file name, widened from the ANSI code page, its extension dropped on request.
static int urlName(const char *url, bool dropExt, wchar_t *out)
{
    out[0] = 0;
    if (!url) return 0;
    // The length is 16 bits wide, so it is capped first: 65536 would otherwise wrap to 0.
    unsigned short len = (unsigned short)(strlen(url) > 0xFFFF ? 0xFFFF : strlen(url));
    const char *name = GetNameInUrl(url, &len);
    if (!name) return 0;
    int n = MultiByteToWideChar(CP_ACP, 0, name, len > MAX_PATH - 1 ? MAX_PATH - 1 : len, out, MAX_PATH - 1);
    if (n < 0) n = 0;
    out[n] = 0;
    if (dropExt) {
        wchar_t *dot = wcsrchr(out, L'.');
        // A dot in first place is kept, so that a name such as ".mp4" does not become empty.
        if (dot && dot > out) *dot = 0;
    }
    return pcCleanComponentW(out, MAX_PATH - 1, 0);
}

int vpMakeFileName(const wchar_t *name, const char *ext, const char *url, wchar_t *out)
{
    wcsncpy(out, name ? name : L"", MAX_PATH - 1);
    out[MAX_PATH - 1] = 0;
    int n = pcCleanComponentW(out, MAX_PATH - 1, 0);
    // The URL's own extension is dropped only when ext will replace it.
    if (!n) n = urlName(url, ext && *ext, out);
    if (!n) {
        wcscpy(out, L"video");
        n = 5;
    }
    if (ext && *ext) {
        char e[16];
        strncpy(e, ext, 15);
        e[15] = 0;
        int el = pcCleanExtA(e, 15);
        // The dot, the extension and the zero must all fit, or the extension is left out whole.
        // With "mp4", a name of 255 characters still takes it (255 + 1 + 3 = 259), one of 256 does
        // not.
        if (el && n + 1 + el < MAX_PATH) {
            out[n++] = L'.';
            for (int i = 0; i < el; i++) out[n++] = (unsigned char)e[i];
            out[n] = 0;
        }
    }
    // Once more as a whole: "CON" with an extension is still a device name.
    return pcCleanComponentW(out, MAX_PATH - 1, PCC_NONEMPTY);
}

int vpAppendToPath(LDB *task, const wchar_t *fileName)
{
    if (!task || !task->sPath || !fileName || !*fileName) return 0;
    size_t n = wcslen(task->sPath), t = wcslen(fileName);
    // The room is the real size of the block, so sPath has to be a local-heap block of its own; it
    // is not grown here.
    size_t room = LocalSize(task->sPath) / sizeof(wchar_t);
    // A folder of 250 characters takes a name of 9 (259) but not of 10 (260). The second test
    // counts the terminating zero.
    if (n + t >= MAX_PATH || n + t + 1 > room) return 0;
    // The joined path is built and checked in a copy, so a refusal leaves sPath as it was. An
    // empty folder has nothing to be a child of and skips the check.
    if (n) {
        wchar_t full[MAX_PATH];
        memcpy(full, task->sPath, n * sizeof(wchar_t));
        memcpy(full + n, fileName, (t + 1) * sizeof(wchar_t));
        if (!pcIsChildPathW(task->sPath, full)) return 0;
    }
    memcpy(task->sPath + n, fileName, (t + 1) * sizeof(wchar_t));
    return 1;
}

void vpShowAnalysis(HWND hDlg, LDB *task, void (*show)(HWND hDlg, LDB *task, VIDEOLIST *v))
{
    if (!task->pAdv) {
        vpSetResult(hDlg, VP_PARSEFAILED);
    } else if (task->pAdv == (void *)(intptr_t)-1) {
        vpSetResult(hDlg, VP_LOADFAILED);
        // With the mark cleared, vpDialogProc takes the next accepted press as a new analysis
        // instead of calling ops->load.
        task->pAdv = NULL;
    } else if (vlIsRecord(task->pAdv)) {  // another mark changes nothing
        VIDEOLIST *v = (VIDEOLIST *)task->pAdv;
        // Status 0 is shown and a negative one goes to vpShowFailure; a positive stage number
        // passes both tests and changes nothing.
        if (v->status == 0)
            show(hDlg, task, v);
        else if (v->status < 0)
            vpShowFailure(hDlg, v->status);
    }
}

INT_PTR vpDialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam, const VIDEOPANELOPS *ops)
{
    switch (msg) {
    case WM_INITDIALOG: {
        vpInit(hDlg);
        LDB *task = (LDB *)lParam;
        if (task) {
            // A task handed in for editing starts with this button off; vpShowReady turns it on
            // again.
            EnableWindow(GetDlgItem(hDlg, IDC_VANALYSE), FALSE);
            if (task->pAdv == (void *)(intptr_t)-1)
                ops->state(hDlg, task, LDBS_IDLE);
            else if (vlIsRecord(task->pAdv))
                ops->state(hDlg, task, LDBS_SETUP);
        }
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        // This comes before the id filter below, which would turn the quality list away.
        if (id == IDC_VQUALITY && HIWORD(wParam) == CBN_SELCHANGE && ops->select) {
            ops->select(hDlg);
            return TRUE;
        }
        if (id != IDC_VANALYSE && id != IDC_VLATER) return FALSE;
        if (!vpButtonEnabled(hDlg, id)) return TRUE;  // Enter arrives whatever the buttons show
        LDB *task = vpPanelTask(hDlg);
        if (!task) return FALSE;
        // An empty pAdv means there is nothing to load yet, so either button starts the analysis;
        // any other value, markers included, goes to ops->load.
        if (!task->pAdv) {
            // A refused start leaves the pending task unchanged.
            if (vpAnalyse(hDlg, task)) vpSetPending(hDlg, task);
        } else {
            ops->load(hDlg, task, id);
        }
        return TRUE;
    }
    case UM_LOADSTATE:
        // The pending task is not cleared here, so an ops->state that sees the analysis end has to
        // do that through vpSetPending.
        ops->state(hDlg, (LDB *)lParam, (int)wParam);
        return TRUE;
    case WM_CLOSE:
        // Runs before EndDialog, while the window and its pending task can still be read. The task
        // passed is NULL when no analysis is pending.
        if (ops->close) ops->close(hDlg, vpPending(hDlg));
        EndDialog(hDlg, 0);
        return TRUE;
    default:
        return FALSE;
    }
}
