// The chapter tree: one checked row per chapter after the series page, and under it one
// checked row per page image once that chapter's page is parsed.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "PlugCommon.h"
#include "panel.h"

namespace {

// Turns the parsed series record into rows of the tree control. iddPagrimFillTree takes a step
// number k: step 0 adds the chapter rows through FillChapters, step k hangs the pages of chapter k
// - 1 under its row through FillPages. A chapter row carries its index as parameter and FillPages
// finds it by that, so step 0 must come first. A page row carries the address of its page entry,
// so the record must not move or free its pages while the rows are in use.
HTXITEM InsertRow(HWND tree, HTXITEM parent, const wchar_t *text, LPARAM param)
{
    TXINSERTSTRUCT ins = {};
    ins.hParent = parent;
    ins.hInsertAfter = TXI_LAST;
    ins.item.mask = TXIF_TEXT | TXIF_PARAM | TXIF_STATE;
    ins.item.state = TXIS_CHECKED;
    // The mask names the expanded bit but the state leaves it out, so a row starts checked and
    // collapsed.
    ins.item.stateMask = TXIS_CHECKED | TXIS_EXPANDED;
    ins.item.pszText = (void *)text;
    // Counted in bytes without the terminator, despite the field's name: L"Hello" gives 10.
    ins.item.cchTextMax = (int)(wcslen(text) * sizeof(wchar_t));
    ins.item.lParam = param;
    return (HTXITEM)SendMessageW(tree, TXM_INSERTITEM, 0, (LPARAM)&ins);
}

void SetCell(HWND tree, HTXITEM row, int column, const wchar_t *text)
{
    if (!*text)
        return;
    TXITEM it = {};
    it.mask = TXIF_TEXT;
    it.hItem = row;
    it.column = column;
    it.pszText = (void *)text;
    it.cchTextMax = (int)(wcslen(text) * sizeof(wchar_t));
    SendMessageW(tree, TXM_SETITEM, 0, (LPARAM)&it);
}

// The series was parsed: its name into edit 100 and one row per chapter. false when its
// parse failed (the result line then says why).
bool FillChapters(HWND panel, HWND tree, SERIESSTRUCT *s)
{
    if (s->bParseCode) {
        const char *why = PagrimParseErrorText(s->bParseCode);
        PagrimShowText(panel, why ? why : "");
        return false;
    }
    // The first name present wins, in this order; with none the edit keeps its text.
    const wchar_t *name = s->wszName ? s->wszName : s->wszEngName ? s->wszEngName : s->wszJpName;
    if (name)
        SetDlgItemTextW(panel, IDC_PGNAME, name);
    wchar_t format[64] = L"";
    LoadStringW(PagrimModule(), IDS_PGCHAPTER, format, 64);
    for (uint32_t i = 0; i < s->nChapters; i++) {
        const CHAPTERSTRUCT *ch = &s->pChapters[i];
        wchar_t text[96];
        _snwprintf(text, 96, format, (int)ch->nVolume, (int)ch->nChapter);
        // _snwprintf writes no terminator when the text fills the buffer.
        text[95] = 0;
        HTXITEM row = InsertRow(tree, 0, text, (LPARAM)i);
        if (!row)
            break;
        if (ch->wszTitle)
            SetCell(tree, row, 1, ch->wszTitle);
    }
    return true;
}

// Chapter k - 1 was parsed: its page count and one row per page. false when its row is
// not there.
bool FillPages(HWND panel, HWND tree, SERIESSTRUCT *s, uint32_t k)
{
    HTXITEM row = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_BYPARAM, (LPARAM)(k - 1));
    if (!row)
        return false;
    const CHAPTERSTRUCT *ch = &s->pChapters[k - 1];
    wchar_t text[2 * PAGRIM_COMPONENTMAX + 2];
    // 16 is enough: a 32-bit count has at most 10 digits.
    _snwprintf(text, 16, L"%u", (unsigned)ch->nPages);
    SetCell(tree, row, 2, text);
    for (uint32_t p = 0; p < ch->nPages; p++) {
        const char *url = ch->pPages[p].pszUrl;
        // An address without a slash gets no row, though it still counts in nPages and the total.
        if (!strchr(url, '/'))
            continue;
        int n;
        const char *tail = pcUrlTail(url, &n);
        // A name that cannot be converted still gets a row, shown as "?", so its page can be
        // checked or unchecked.
        if (!pcUtf8ToWide(tail, n, text, (int)(sizeof text / sizeof text[0])))
            wcscpy(text, L"?");
        if (!InsertRow(tree, row, text, (LPARAM)&ch->pPages[p]))
            break;
    }
    s->nPagesShown += (int32_t)ch->nPages;
    wchar_t format[96] = L"", line[160];
    LoadStringW(PagrimModule(), IDS_PGPROGRESS, format, 96);
    _snwprintf(line, 160, format, (int)k, (int)s->nChapters, (int)s->nPagesShown);
    line[159] = 0;
    SetDlgItemTextW(panel, IDC_PGRESULT, line);
    return true;
}

} // namespace

void iddPagrimFillTree(HWND panel, LDB *task, int state, BOOL all)
{
    SERIESSTRUCT *s = PagrimSeriesOf(task);
    HWND tree = GetDlgItem(panel, IDC_PGTREE);
    if (!s || !tree)
        return;
    uint32_t k = all ? 0 : PagrimChaptersParsed(task);
    if (!s->pChapters) {
        // The series page gave no chapter: say why instead of keeping the prompt.
        if (k == 0 && state == LDBS_COMPLETE) {
            const char *why = PagrimParseErrorText(s->bParseCode);
            if (why)
                PagrimShowText(panel, why);
            else
                PagrimShowString(panel, IDS_PGPARSEFAILED);
        }
        return;
    }
    // FillPages adds to this total, so a full refill has to start from zero or pages would be
    // counted twice.
    if (all)
        s->nPagesShown = 0;
    bool ok = true;
    for (;;) {
        if (k > s->nChapters)
            break;
        ok = k == 0 ? FillChapters(panel, tree, s) : FillPages(panel, tree, s, k);
        if (!ok || !all)
            break;
        k++;
        // The index is tested before the entry is read. With three chapters of which two have
        // pages, steps 0, 1 and 2 run and k = 3 stops at the null pPages.
        if (k - 1 >= s->nChapters || !s->pChapters[k - 1].pPages)
            break;
    }
    SendMessageW(tree, TXM_REDRAWITEM, 0, 0);
    // The buttons are released only in the setup state and after a successful step, so a failed
    // parse leaves them and its message alone.
    if (ok && state == LDBS_SETUP) {
        wchar_t text[64] = L"";
        LoadStringW(PagrimModule(), IDS_PGLOAD, text, 64);
        SetDlgItemTextW(panel, IDOK, text);
        PagrimShowString(panel, IDS_PGDONE);
        EnableWindow(GetDlgItem(panel, IDOK), TRUE);
        EnableWindow(GetDlgItem(panel, IDCANCEL), TRUE);
    }
}
