// Task deletion: the main window's delete command and the host's delete worker. Only stopped
// tasks are deleted; a group master goes with its children, a sub-group row or the master
// goes with its last child, and the owning plug-in may veto a task it holds data for.
#include "shell_internal.h"
#include "../host/QavoHost.h"
#include <stdlib.h>
#include <string.h>

// The plug-in's file name for the veto line, in the ANSI code page; "?" when it has none.
static void PluginFileName(const LDB *pLDB, char *out, int cap)
{
    strcpy(out, "?");
    const PLUGINLIB *lib = NULL;
    if (pPluginTable && pLDB->IDplugin >= 1 && (uint32_t)pLDB->IDplugin <= pPluginTable->nLibs)
        lib = &pPluginTable->pLibs[pLDB->IDplugin - 1];
    if (!lib || !lib->szFile) return;
    wchar_t wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_UTF8, 0, lib->szFile, -1, wide, MAX_PATH)) return;
    if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, out, cap, NULL, NULL)) strcpy(out, "?");
}

// What follows a task's leaving the engine list: the dialog is told, its row goes, and the
// record is queued for freeing.
static void Deleted(HWND tree, LDB *pLDB)
{
    iddTaskDeleted(pLDB);
    if (pLDB->item && tree) SendMessageW(tree, TXM_DELETEITEM, 0, (LPARAM)pLDB->item);
    pLDB->item = NULL;
    wmFreeLDBLater(pLDB);
}

uint8_t wmDeleteLDB(HWND hwnd, LDB *pLDB)
{
    if (LDBS_ISRUNNING(pLDB->state)) return 13;
    // The file-exists question works on its task until it closes.
    if (pLDB == iddFileExistsTask()) return 13;
    int offer = iddOfferRelease(pLDB);
    if (offer == 2) return 0;  // the plug-in deleted it itself
    if (offer == 1) {
        char name[MAX_PATH];
        PluginFileName(pLDB, name, MAX_PATH);
        cfLogPrintf(pLDB, "Ошибки в коде плагина %s не дают удалить эту загрузку!\n", name);
        return 14;
    }
    // The state is checked again under the list lock: the plug-in may have started the task.
    int r = cfRemoveLDB(&CommStruct, pLDB, 0);
    if (r == 13 || r == 22) return 13;
    Deleted(GetDlgItem(hwnd, IDC_TASKTREE), pLDB);
    return 0;
}

// How many of the list entries from index `from` on, at most limit, are children of master
// that wmDeleteLDB would take without a question: stopped, not the file-exists question's
// task, and none its plug-in is asked about. Their deletion calls nothing outside, so they
// may leave the list together.
static uint32_t QuietChildren(const LDB *master, uint32_t from, uint32_t limit)
{
    const LDB *asked = iddFileExistsTask();
    uint32_t m = 0;
    for (uint32_t i = from; m < limit && i < CommStruct.nLDBs; i++, m++) {
        LDB *child = CommStruct.ppLDBs[i];
        if (child->link != master || LDBS_ISRUNNING(child->state) || child == asked || iddAsksRelease(child)) break;
    }
    return m;
}

// Deletes a master's children from the list entries right behind it, then the master. Runs at
// most the children the master counted at the start, finds the master again on each pass, and
// stops at an entry that is not its child. *deleted counts what went. Children no plug-in is
// asked about leave the list a run at a time, as one by one they would.
static uint8_t DeleteGroup(HWND hwnd, LDB *master, int *deleted)
{
    int at = cfFindLDB(&CommStruct, master);
    if (at < 0) {
        cfLogPrintf(master, "wmUM_DELETEmsg: Сбой базы!\n");
        return 2;
    }
    HWND tree = GetDlgItem(hwnd, IDC_TASKTREE);
    LDB *few[256], **run = NULL;
    uint32_t count = master->nChilds;
    uint8_t r = 0;
    for (uint32_t k = 0; k < count && master->nChilds;) {
        at = cfFindLDB(&CommStruct, master);
        if (at < 0) break;  // the master went with a child's plug-in
        if ((uint32_t)at + 1 >= CommStruct.nLDBs) break;
        LDB *child = CommStruct.ppLDBs[at + 1];
        if (child->link != master) break;
        uint32_t limit = count - k < master->nChilds ? count - k : master->nChilds;
        uint32_t m = QuietChildren(master, (uint32_t)at + 1, limit), went = 0;
        if (m > 256 && !run) run = (LDB **)malloc((size_t)count * sizeof(LDB *));
        LDB **out = m > 256 && run ? run : few;
        if (m) went = cfRemoveLDBRun(&CommStruct, child, out == few && m > 256 ? 256 : m, out);
        if (!went) {
            // One at a time: a question, a refusal, or a child that started meanwhile.
            if ((r = wmDeleteLDB(hwnd, child)) != 0) break;
            went = 1;
        } else {
            for (uint32_t j = 0; j < went; j++) Deleted(tree, out[j]);
        }
        k += went;
        *deleted += (int)went;
    }
    free(run);
    if (r || wmTaskStatus(master) != WMTASK_LIVE) return r;
    // No child follows any more: a count left over cannot keep the master alive.
    cfLockList(&CommStruct);
    master->nChilds = 0;
    cfUnlockList(&CommStruct);
    r = wmDeleteLDB(hwnd, master);
    if (r == 0) ++*deleted;
    return r;
}

// Deletes a child and, when its row was the last under its parent row, that row: the master
// itself, or a sub-group row (the master's status is refreshed then, as it is when children
// are left).
static uint8_t DeleteChild(HWND hwnd, LDB *pLDB, int *deleted)
{
    LDB *master = pLDB->link;
    if (wmTaskStatus(master) != WMTASK_LIVE) master = NULL;
    if (master && LDBS_ISRUNNING(master->state)) return 13;
    HWND tree = GetDlgItem(hwnd, IDC_TASKTREE);
    HTXITEM parent = NULL, masterRow = master ? master->item : NULL;
    if (master && tree) parent = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_PARENT, (LPARAM)pLDB->item);
    uint8_t r = wmDeleteLDB(hwnd, pLDB);
    if (r) return r;
    ++*deleted;
    if (!master || !parent || wmTaskStatus(master) != WMTASK_LIVE) return 0;
    TXITEM it;
    memset(&it, 0, sizeof(it));
    it.mask = TXIF_CHILDREN;
    it.hItem = parent;
    if (!SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it)) return 0;
    if (it.cChildren == 0 && parent == masterRow) {
        // A refused master stays, without children.
        wmDeleteLDB(hwnd, master);
        return 0;
    }
    if (it.cChildren == 0) SendMessageW(tree, TXM_DELETEITEM, 0, (LPARAM)parent);
    if (wmTaskStatus(master) == WMTASK_LIVE) wmUM_LOADSTATEmsg(hwnd, master->state, master);
    return 0;
}

uint8_t wmUM_DELETEmsg(HWND hwnd, LDB *pLDB)
{
    if (!pLDB) pLDB = wmGetSelectedLDB(hwnd);
    if (!pLDB) return 19;
    if (!pLDB->item) return 22;
    if (LDBS_ISRUNNING(pLDB->state)) {
        cfLogPrintf(pLDB, "Нельзя удалить работающую загрузку! Сперва останови её!\n");
        return 13;
    }
    int deleted = 0;
    uint8_t r;
    if (pLDB->flags & LDBF_MASTER)
        r = DeleteGroup(hwnd, pLDB, &deleted);
    else if (pLDB->link)
        r = DeleteChild(hwnd, pLDB, &deleted);
    else
        deleted = (r = wmDeleteLDB(hwnd, pLDB)) == 0;
    // What went is shown gone, even when a group was refused part-way.
    if (deleted) {
        HWND tree = GetDlgItem(hwnd, IDC_TASKTREE);
        if (tree) SendMessageW(tree, TXM_REDRAWITEM, 0, 0);
        CommStruct.pCurLDB = wmGetSelectedLDB(hwnd);
        PostMessageW(GetDlgItem(hwnd, IDC_CONSOLE), UM_SHOWLOG, 0, (LPARAM)CommStruct.pCurLDB);
        PostMessageW(GetDlgItem(hwnd, IDC_TOOLBAR), UM_SHOWPROGRESS, 0, (LPARAM)CommStruct.pCurLDB);
    }
    return r;
}
