// Load and Later: every checked page of every checked chapter becomes a child task under
// the analysed task, which becomes the group's master.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "PlugCommon.h"
#include "panel.h"

namespace {

struct LoadOptions {
    uint8_t titles, renumber, forward;
};

// The check boxes of the tree into bSkip. The tree is walked once (rows by their
// parameters: a chapter's index, a page record's address). false when a chapter has no row.
bool ReadChecks(HWND tree, SERIESSTRUCT *s)
{
    for (uint32_t i = 0; i < s->nChapters; i++) {
        s->pChapters[i].bSkip = 2;      // not seen yet
        for (uint32_t p = 0; p < s->pChapters[i].nPages; p++)
            s->pChapters[i].pPages[p].bSkip = 0;
    }
    TXITEM it = {};
    it.mask = TXIF_PARAM | TXIF_STATE;
    it.stateMask = TXIS_CHECKED;
    for (HTXITEM row = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_ROOT, 0); row;
         row = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)row)) {
        it.hItem = row;
        it.column = 0;
        if (!SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it) || (uint32_t)it.lParam >= s->nChapters)
            continue;
        CHAPTERSTRUCT *ch = &s->pChapters[it.lParam];
        if (ch->bSkip != 2)
            continue;       // a later row with the same parameter
        ch->bSkip = !(it.state & TXIS_CHECKED);
        if (ch->bSkip || !ch->nPages)
            continue;
        for (HTXITEM page = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_CHILD, (LPARAM)row); page;
             page = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)page)) {
            it.hItem = page;
            if (!SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it))
                continue;
            PAGESTRUCT *pg = (PAGESTRUCT *)it.lParam;
            if (pg >= ch->pPages && pg < ch->pPages + ch->nPages)
                pg->bSkip = !(it.state & TXIS_CHECKED);
        }
    }
    for (uint32_t i = 0; i < s->nChapters; i++)
        if (s->pChapters[i].bSkip == 2)
            return false;
    return true;
}

// The chapters in the order of loading.
uint32_t ChapterAt(const SERIESSTRUCT *s, const LoadOptions &o, uint32_t n)
{
    return o.forward ? n : s->nChapters - 1 - n;
}

// Every page to load must have a target that fits. Counts them into *count.
bool CheckPaths(const SERIESSTRUCT *s, const wchar_t *folder, const wchar_t *name, const LoadOptions &o,
                uint32_t *count)
{
    wchar_t path[MAX_PATH];
    *count = 0;
    for (uint32_t c = 0; c < s->nChapters; c++) {
        const CHAPTERSTRUCT *ch = &s->pChapters[c];
        for (uint32_t p = 0; !ch->bSkip && p < ch->nPages; p++) {
            if (ch->pPages[p].bSkip)
                continue;
            if (PagrimPagePath(folder, name, ch, p, o.titles, o.renumber, path, MAX_PATH) < 0)
                return false;
            ++*count;
        }
    }
    return true;
}

wchar_t *LocalCopyW(const wchar_t *s)
{
    size_t n = (wcslen(s) + 1) * sizeof(wchar_t);
    wchar_t *c = (wchar_t *)LocalAlloc(LMEM_FIXED, n);
    if (c)
        memcpy(c, s, n);
    return c;
}

char *LocalCopyA(const char *s)
{
    size_t n = strlen(s) + 1;
    char *c = (char *)LocalAlloc(LMEM_FIXED, n);
    if (c)
        memcpy(c, s, n);
    return c;
}

// One child task for a page, linked under the master. false when it could not be made
// (what was made of it is freed).
bool MakeChild(HWND parent, LDB *master, RGM_LINKTOMASTERLDBFN link, const wchar_t *path, const char *url)
{
    LDB *child = (LDB *)SendMessageW(parent, UM_GETLDB, 0, 0);
    if (!child)
        return false;
    child->IDplugin = -1;
    child->pAdv = NULL;
    child->url = LocalCopyA(url);
    child->sPath = child->url ? LocalCopyW(path) : NULL;
    if (!child->sPath || link(master, child, 0) != 0) {
        SendMessageW(parent, UM_FREELDB, 0, (LPARAM)child);
        return false;
    }
    return true;
}

} // namespace

void iddPagrimLoad(HWND panel, int id)
{
    HWND parent = GetParent(panel);
    LDB *master = PagrimPanelTask(panel);
    SERIESSTRUCT *s = PagrimSeriesOf(master);
    if (!s || !s->pChapters || LDBS_ISRUNNING(master->state) ||
        PagrimChaptersParsed(master) < s->nChapters)
        return;
    void **host = (void **)SendMessageW(parent, UM_GETHOSTIFACE, 0, 0);
    void **groups = NULL;
    if (!host || !host[UK_QUERY] ||
        ((QUERYFN)host[UK_QUERY])((const IFACEID *)IID_RGoupMaker, (void **)&groups) != 0 || !groups)
        return;
    RGM_LINKTOMASTERLDBFN link = (RGM_LINKTOMASTERLDBFN)groups[RGM_LINKTOMASTERLDB];

    if (!ReadChecks(GetDlgItem(panel, IDC_PGTREE), s)) {
        PagrimShowText(panel, "TreeControlEx ответил что элемент ненайден!");
        return;
    }
    LoadOptions o;
    o.titles = IsDlgButtonChecked(panel, IDC_PGTITLES) == BST_CHECKED;
    o.renumber = IsDlgButtonChecked(panel, IDC_PGRENUMBER) == BST_CHECKED;
    o.forward = IsDlgButtonChecked(panel, IDC_PGFORWARD) == BST_CHECKED;
    wchar_t name[PAGRIM_COMPONENTMAX + 1] = L"";
    GetDlgItemTextW(panel, IDC_PGNAME, name, PAGRIM_COMPONENTMAX + 1);
    const wchar_t *folder = master->sPath ? master->sPath : L"";
    uint32_t count;
    if (!CheckPaths(s, folder, name, o, &count)) {
        PagrimShowText(panel, "Длинна пути сохранения не может превышать 260 символов!");
        return;
    }
    if (!count) {
        PagrimShowText(panel, "Не выбрано ни одной страницы!");
        return;
    }
    // Every page or none: pages that cannot fit as tasks are refused before anything changes.
    unsigned most;
    if (!pcRoomForTasks(count, &most)) {
        char text[160];
        pcNoRoomText(text, sizeof text, count, most);
        PagrimShowText(panel, text);
        return;
    }
    if (!SendMessageW(parent, UM_RESETLDB, 0, (LPARAM)master))
        return;
    master->pAdv = NULL;
    master->IDplugin = -1;
    int loads = (int)SendDlgItemMessageW(panel, IDC_PGLOADS, CB_GETCURSEL, 0, 0) + 1;
    master->nCWDs = (uint8_t)(loads < 1 ? 1 : loads > 7 ? 7 : loads);

    wchar_t path[MAX_PATH];
    uint32_t step = 0;
    for (uint32_t n = 0; n < s->nChapters; n++) {
        const CHAPTERSTRUCT *ch = &s->pChapters[ChapterAt(s, o, n)];
        for (uint32_t p = 0; !ch->bSkip && p < ch->nPages; p++) {
            if (ch->pPages[p].bSkip)
                continue;
            step++;
            if (PagrimPagePath(folder, name, ch, p, o.titles, o.renumber, path, MAX_PATH) < 0 ||
                !MakeChild(parent, master, link, path, ch->pPages[p].pszUrl)) {
                if (master->pLogStream)
                    fprintf(master->pLogStream, "Pagrim: ситема отказала в создании новой загрузки на шаге %i\n",
                            (int)step);
                n = s->nChapters;
                break;
            }
        }
    }
    PagrimFreeSeries(s);
    master->pAdv = NULL;
    master->IDplugin = -1;
    SendMessageW(parent, WM_CLOSE, id == IDCANCEL ? 2 : 1, 0);
}
