// The main window's handling of the engine's state, progress and size messages: the texts of
// a task's row, and the calls of the owning plug-in's HasAction.
#include "shell_internal.h"
#include "../host/QavoHost.h"

static uint64_t Load64(const uint64_t *p)
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

static void PostToToolbar(UINT msg, LDB *pLDB)
{
    HWND toolbar = hMainWnd ? GetDlgItem(hMainWnd, IDC_TOOLBAR) : NULL;
    if (toolbar) PostMessageW(toolbar, msg, 0, (LPARAM)pLDB);
}

static int IsCaretRow(const LDB *pLDB)
{
    HWND tree = GetTaskTree();
    if (!tree || !pLDB->item) return 0;
    return (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_CARET, 0) == pLDB->item;
}

void wmUM_LOADPROGRESSmsg(HWND hwnd, UINT msg, LDB *pLDB)
{
    wchar_t text[TEXTBUF];
    uint64_t all = Load64(&pLDB->dat_all);
    if (msg == UM_LOADSIZE) {
        FormatSizeText(all, text, TEXTBUF);
        SetTaskCell(pLDB->item, 2, text);
    } else {
        uint64_t recv = Load64(&pLDB->dat_recv);
        DWORD now = GetTickCount();
        if (pLDB->LastTime == 0) {
            // The first sample: no speed yet; later speeds count from here.
            pLDB->LastTime = now;
            pLDB->LastRecv = recv;
        } else {
            DWORD elapsed = now - pLDB->LastTime;  // unsigned: a tick-count wrap is harmless
            if (elapsed <= 1000) return;
            uint64_t bytes = recv >= pLDB->LastRecv ? recv - pLDB->LastRecv : 0;
            FormatSpeedText(bytes, elapsed, text, TEXTBUF);
            SetTaskCell(pLDB->item, 4, text);
            pLDB->LastTime = now;
            pLDB->LastRecv = recv;
        }
        if (all) {
            FormatPercentText(PercentOf(recv, all), text, TEXTBUF);
            SetTaskCell(pLDB->item, 1, text);
        }
        FormatSizeText(recv, text, TEXTBUF);
        SetTaskCell(pLDB->item, 3, text);
    }
    if (IsCaretRow(pLDB)) PostToToolbar(UM_PROGRESSCHANGED, pLDB);
    iddRelayToAddDlg(msg, 0, pLDB);
}

void RefreshFinalColumns(LDB *pLDB, int state)
{
    if (!(pLDB->flags & LDBF_MASTER)) {
        wchar_t text[TEXTBUF];
        uint64_t all = Load64(&pLDB->dat_all), recv = Load64(&pLDB->dat_recv);
        if (all) {
            FormatSizeText(all, text, TEXTBUF);
            SetTaskCell(pLDB->item, 2, text);
        }
        if (all || recv) {
            FormatSizeText(recv, text, TEXTBUF);
            SetTaskCell(pLDB->item, 3, text);
        } else if (state == LDBS_IDLE) {
            // A stopped task that holds nothing (the parts of a file that changed on the
            // server were discarded): no size or count of another version stays shown.
            SetTaskCell(pLDB->item, 2, L"");
            SetTaskCell(pLDB->item, 3, L"");
        }
        SetTaskCell(pLDB->item, 4, L"");
    }
    // The last progress message is usually throttled away: repaint the strip from scratch.
    if (CommStruct.pCurLDB == pLDB) PostToToolbar(UM_SHOWPROGRESS, pLDB);
}

// The result code of the first failed allocated peer, or 0 when none failed.
static int32_t FirstFailedPeer(LDB *pLDB)
{
    int32_t hr = 0;
    cfLockList(&CommStruct);
    if (!(pLDB->flags & LDBF_MASTER) && pLDB->pPeers) {
        for (unsigned i = 0; i < pLDB->nCWRalloc; i++) {
            if (IsFailedPeer(pLDB->pPeers[i].hr)) {
                hr = pLDB->pPeers[i].hr;
                break;
            }
        }
    }
    cfUnlockList(&CommStruct);
    return hr;
}

static uint32_t CallHasAction(PLUGINOPS *ops, LDB *pLDB, int action)
{
    return (uint32_t)ops->HasAction(pLDB, action, plcQueryInterface);
}

void wmUM_LOADSTATEmsg(HWND hwnd, int state, LDB *pLDB)
{
    // A start begins the speed samples afresh: the first speed after a restart is measured
    // from the restart, not over the time the task stood stopped.
    if (state == LDBS_QUEUED || state == LDBS_RUNNING || state == LDBS_STARTNOW) pLDB->LastTime = 0;
    PLUGINOPS *ops = GetLDBPluginOps(pLDB);
    if (ops && !ops->HasAction) ops = NULL;
    uint32_t reply = 0;
    int called = 0;
    for (;;) {
        // Status text (a failed peer may first be offered to the plug-in).
        int failed = 0;
        if (state == 0) {
            int32_t hr = FirstFailedPeer(pLDB);
            if (hr) {
                failed = 1;
                if (ops) {
                    reply = CallHasAction(ops, pLDB, hr);
                    called = 1;
                    // The plug-in may have deleted the task while it ran.
                    if (!wmIsLiveLDB(pLDB)) return;
                    if ((reply & HAR_HANDLED) && (reply & 0xFF) == HAR_SHOWSTOPPED) failed = 0;
                }
                if (!(reply & HAR_HANDLED) && !hModelessDlg && hr == HR_FILEEXISTS) {
                    hModelessDlg = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(IDD_FILEEXISTS),
                                                      hwnd, iddFileExistsProc, (LPARAM)pLDB);
                }
            }
        }
        wchar_t text[TEXTBUF];
        int master = (pLDB->flags & LDBF_MASTER) != 0;
        FormatStatusText(state, master, failed, master ? pLDB->nRdyChilds : 0,
                         master ? pLDB->nChilds : 0, text, TEXTBUF);
        SetTaskCell(pLDB->item, 1, text);
        if (state == 0 || state == LDBS_COMPLETE || state == LDBS_SETUP) RefreshFinalColumns(pLDB, state);

        if (ops && !called && state <= 0) {
            reply = CallHasAction(ops, pLDB, (uint8_t)pLDB->state);
            called = 1;
            if (!wmIsLiveLDB(pLDB)) return;
        }
        while ((reply & HAR_AGAINMASK) == HAR_AGAIN) {
            if (!pLDB->pAdv) {
                pLDB->IDplugin = -1;  // the task leaves its plug-in for good
                break;
            }
            reply = CallHasAction(ops, pLDB, HA_CONTINUE);
            if (!wmIsLiveLDB(pLDB)) return;
        }
        if ((reply & 0xFF) == HAR_RESTART) {
            cfStartLDB(&CommStruct, pLDB, 0);
        } else if ((reply & 0xFF) == HAR_SETUP) {
            cfLockList(&CommStruct);
            pLDB->state = LDBS_SETUP;
            cfUnlockList(&CommStruct);
            state = LDBS_SETUP;
            reply = 0;
            called = 1;  // "Настрой!" is shown without a further call
            continue;
        }
        break;
    }
    iddRelayToAddDlg(UM_LOADSTATE, (WPARAM)(INT_PTR)state, pLDB);
}
