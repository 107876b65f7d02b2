// The comic plug-in's panel: its two tab pages (the chapter tree, the load options), the
// start of an analysis, the progress it shows, and the buttons.
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <commctrl.h>

#include "../../share/QavoShare.h"
#include "panel.h"

namespace {

const int OPTION_IDS[5] = {IDC_PGTITLES, IDC_PGRENUMBER, IDC_PGFORWARD, IDC_PGLOADSLABEL, IDC_PGLOADS};

INT_PTR CALLBACK OptionsContainerProc(HWND, UINT msg, WPARAM, LPARAM)
{
    return msg == WM_INITDIALOG;
}

void InsertTab(HWND tab, int index, UINT textId, LPARAM param)
{
    wchar_t text[64] = L"";
    LoadStringW(PagrimModule(), textId, text, 64);
    TCITEMW item = {};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = text;
    item.lParam = param;
    SendMessageW(tab, TCM_INSERTITEMW, index, (LPARAM)&item);
}

// The page area of the tab control (below its headers, as wide as the control), in the
// panel's coordinates.
RECT PageArea(HWND panel, HWND tab)
{
    RECT rc, inner;
    GetWindowRect(tab, &rc);
    MapWindowPoints(NULL, panel, (POINT *)&rc, 2);
    GetClientRect(tab, &inner);
    SendMessageW(tab, TCM_ADJUSTRECT, FALSE, (LPARAM)&inner);
    rc.top += inner.top;
    return rc;
}

// Analyse: a task with room for the series, the URL and folder from the dialog, the
// site's parsers, and the series page loaded into memory at once.
void Analyse(HWND panel)
{
    HWND parent = GetParent(panel);
    HWND button = GetDlgItem(panel, IDOK);
    EnableWindow(button, FALSE);
    LDB *task = (LDB *)SendMessageW(parent, UM_GETLDB, sizeof(SERIESSTRUCT), 0);
    SERIESSTRUCT *s = PagrimSeriesOf(task);
    if (!s || LDBS_ISRUNNING(task->state)) {
        EnableWindow(button, TRUE);
        return;
    }
    task->pAdv = NULL;
    memset(s, 0, sizeof(*s));
    if (!SendMessageW(parent, UM_PREPARELOAD, 0, 0)) {
        EnableWindow(button, TRUE);
        return;
    }
    const COMICSITE *site = NULL;
    for (const COMICSITE &c : PagrimSites) {
        if (task->url && IsThisSite(task->url, c.szHost)) {
            site = &c;
            break;
        }
    }
    if (!site) {
        PagrimShowText(panel, "Этот сайт не поддерживаетс!");
        return;
    }
    s->pfnSeries = site->pfnSeries;
    s->pfnChapter = site->pfnChapter;
    task->flags |= LDBF_INMEMORY;
    PostMessageW(parent, UM_ADD, 1, (LPARAM)task);
}

void OnInitDialog(HWND panel, LDB *edited)
{
    iddPagrimInitTabs(panel);
    HWND loads = GetDlgItem(panel, IDC_PGLOADS);
    for (int i = 1; i <= 7; i++) {
        wchar_t n[4] = {(wchar_t)(L'0' + i), 0};
        SendMessageW(loads, CB_ADDSTRING, 0, (LPARAM)n);
    }
    SendMessageW(loads, CB_SETCURSEL, 4, 0);
    CheckDlgButton(panel, IDC_PGTITLES, BST_CHECKED);
    PagrimShowString(panel, IDS_PGPROMPT);
    if (edited) {
        EnableWindow(GetDlgItem(panel, IDOK), FALSE);
        SERIESSTRUCT *s = PagrimSeriesOf(edited);
        if (s && s->pChapters)
            iddPagrimFillTree(panel, edited, edited->state, TRUE);
    }
}

// Buttons 1 and 2 (Enter reaches the panel as IDOK whatever the buttons show): only an
// enabled button acts.
void OnButton(HWND panel, int id)
{
    HWND button = GetDlgItem(panel, id);
    if (!button || !IsWindowEnabled(button))
        return;
    LDBLIST *list = (LDBLIST *)SendMessageW(GetParent(panel), UM_GETLDBLIST, 0, 0);
    if (!list || !list->nCount)
        Analyse(panel);
    else
        iddPagrimLoad(panel, id);
}

} // namespace

LDB *PagrimPanelTask(HWND panel)
{
    LDBLIST *list = (LDBLIST *)SendMessageW(GetParent(panel), UM_GETLDBLIST, 0, 0);
    return list && list->nCount ? list->pItems[0] : NULL;
}

void PagrimShowText(HWND panel, const char *text1251)
{
    wchar_t w[512];
    if (!MultiByteToWideChar(1251, 0, text1251, -1, w, 512))
        w[0] = 0;
    SetDlgItemTextW(panel, IDC_PGRESULT, w);
}

void PagrimShowString(HWND panel, UINT id)
{
    wchar_t w[256] = L"";
    LoadStringW(PagrimModule(), id, w, 256);
    SetDlgItemTextW(panel, IDC_PGRESULT, w);
}

void iddPagrimInitColumns(HWND tree)
{
    static const struct {
        UINT text;
        int width;
    } cols[3] = {{IDS_PGCOLCHAPTERS, 300}, {IDS_PGCOLTITLE, 300}, {IDS_PGCOLPAGES, 75}};
    for (int i = 0; i < 3; i++) {
        wchar_t text[64] = L"";
        int n = LoadStringW(PagrimModule(), cols[i].text, text, 64);
        TXCOLUMN col = {};
        col.mask = TXCF_WIDTH | TXCF_TEXT;
        col.cx = cols[i].width;
        col.pszText = text;
        col.cchTextMax = n * (int)sizeof(wchar_t);
        SendMessageW(tree, i ? TXM_INSERTCOLUMN : TXM_SETCOLUMN, i, (LPARAM)&col);
    }
}

void iddPagrimInitTabs(HWND panel)
{
    HWND tab = GetDlgItem(panel, IDC_PGTABS);
    InsertTab(tab, 0, IDS_PGTABCOMIC, 0);
    RECT page = PageArea(panel, tab);
    HWND tree = CreateWindowExW(0, WC_TREECONTROLEXW, L"",
                                WS_CHILD | WS_BORDER | WS_TABSTOP | TXS_HASLINES | TXS_LINESATROOT |
                                    TXS_CHECKBOXES | TXS_FULLROWSELECT | TXS_GRIDLINES,
                                page.left, page.top, page.right - page.left, page.bottom - page.top, panel,
                                (HMENU)(INT_PTR)IDC_PGTREE, PagrimModule(), NULL);
    if (tree) {
        SetWindowPos(tree, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        iddPagrimInitColumns(tree);
        TCITEMW item = {};
        item.mask = TCIF_PARAM;
        item.lParam = (LPARAM)tree;
        SendMessageW(tab, TCM_SETITEMW, 0, (LPARAM)&item);
    }
    // The option controls move from their container onto the panel, each at its offset
    // from the page area's corner.
    HWND box = CreateDialogParamW(PagrimModule(), MAKEINTRESOURCEW(IDD_PAGRIM_OPTIONS), panel,
                                  OptionsContainerProc, 0);
    for (int id : OPTION_IDS) {
        HWND c = box ? GetDlgItem(box, id) : NULL;
        if (!c)
            continue;
        RECT r;
        GetWindowRect(c, &r);
        MapWindowPoints(NULL, box, (POINT *)&r, 2);
        ShowWindow(c, SW_HIDE);
        SetParent(c, panel);
        SetWindowPos(c, HWND_TOP, page.left + r.left, page.top + r.top, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    }
    InsertTab(tab, 1, IDS_PGTABOPTIONS, (LPARAM)box);
    iddPagrimShowOptionsPage(panel, FALSE);
    iddPagrimShowTreePage(panel, FALSE);
    SetWindowLongPtrW(tab, GWLP_USERDATA, 0);
    iddPagrimSwitchTab(panel);
}

void iddPagrimShowTreePage(HWND panel, BOOL show)
{
    ShowWindow(GetDlgItem(panel, IDC_PGTREE), show ? SW_SHOW : SW_HIDE);
}

void iddPagrimShowOptionsPage(HWND panel, BOOL show)
{
    for (int id : OPTION_IDS)
        ShowWindow(GetDlgItem(panel, id), show ? SW_SHOW : SW_HIDE);
}

void iddPagrimSwitchTab(HWND panel)
{
    HWND tab = GetDlgItem(panel, IDC_PGTABS);
    LONG_PTR shown = GetWindowLongPtrW(tab, GWLP_USERDATA);
    if (shown == 1)
        iddPagrimShowOptionsPage(panel, FALSE);
    else
        iddPagrimShowTreePage(panel, FALSE);
    LRESULT sel = SendMessageW(tab, TCM_GETCURSEL, 0, 0);
    if (sel == 1)
        iddPagrimShowOptionsPage(panel, TRUE);
    else
        iddPagrimShowTreePage(panel, TRUE);
    SetWindowLongPtrW(tab, GWLP_USERDATA, sel == 1 ? 1 : 0);
}

INT_PTR CALLBACK iddPagrimLoadProc(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        OnInitDialog(panel, (LDB *)lParam);
        return TRUE;
    case WM_COMMAND:
        if ((LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) && HIWORD(wParam) == BN_CLICKED)
            OnButton(panel, LOWORD(wParam));
        return TRUE;
    case WM_NOTIFY: {
        const NMHDR *hdr = (const NMHDR *)lParam;
        if (hdr->idFrom == IDC_PGTABS && hdr->code == (UINT)TCN_SELCHANGE)
            iddPagrimSwitchTab(panel);
        return FALSE;
    }
    case UM_LOADSTATE: {
        LDB *task = (LDB *)lParam;
        if (task != PagrimPanelTask(panel))
            return TRUE;
        int state = (int)(INT_PTR)wParam;
        if (state == 0)
            PagrimShowString(panel, IDS_PGLOADFAILED);
        else if (state == LDBS_COMPLETE || state == LDBS_SETUP)
            iddPagrimFillTree(panel, task, state, FALSE);
        return TRUE;
    }
    case WM_CLOSE:
        EndDialog(panel, 0);
        return TRUE;
    }
    return FALSE;
}
