// Geometry (row layout, cell rectangles, hit test, horizontal scroll range), the cell
// selection, the clipboard copy and the notifications that carry row data.
#include "txcontrol.h"
#include <stdlib.h>
#include <string.h>

// Converts between row and column numbers and client rectangles, keeps the selection, and builds
// what is copied or reported about rows. Row numbers are array indexes; txVisibleIndex and
// txNthVisible translate them to and from positions among the visible rows, which iTopRow and
// xOrigin then shift. Selection is held at three levels: cell bits, a row bit that is their union,
// and TXF_SELECTION on the control. Clearing and copying skip rows without the row bit, so cell
// bits must not change alone. Sums made in 64 bits are cut to 0x3FFFFFFF, so adding two results
// still fits an int.
static int clampInt(long long v)
{
    return v > 0x3FFFFFFF ? 0x3FFFFFFF : v < -0x3FFFFFFF ? -0x3FFFFFFF : (int)v;
}

// The one layout of column 0, shared by painting and hit testing (content coordinates).
void txRowLayout(TXCONTROL *c, TXNODE *n, TXROWLAYOUT *lay)
{
    BOOL atRoot = (c->dwFlags & TXS_LINESATROOT) != 0;
    // Without lines at the root every level sits one step further left: level 2 with cxIndent 16
    // gives 16 instead of 32. A root row then gets -16, which must be ignored because fButtonPlace
    // is false for it.
    lay->xIndent = clampInt((long long)n->wLevel * c->cxIndent - (atRoot ? 0 : c->cxIndent));
    lay->fButtonPlace = atRoot || n->wLevel > 0;
    int x = lay->fButtonPlace ? lay->xIndent + TX_BUTTONW : 0;
    lay->xCheck = x;
    if (c->dwFlags & TXS_CHECKBOXES) x += TX_CHECKW;
    lay->iImage = -1;
    lay->xImage = x;
    // With no image for the row, or when the icon size cannot be read, xText stays equal to xImage
    // and the text starts there.
    if (c->himlNormal) {
        lay->iImage = (n->wState & TXIS_EXPANDED) ? n->iExpandedImage : n->iImage;
        int cx = 0, cy = 0;
        if (lay->iImage != -1 && ImageList_GetIconSize(c->himlNormal, &cx, &cy)) x += cx;
    }
    lay->xText = x;
}

// A col at or past nColumns yields the sum of all columns, which is how txTotalWidth gets its
// result.
int txColumnLeft(TXCONTROL *c, UINT col)
{
    long long x = 0;
    for (UINT k = 0; k < col && k < c->nColumns; k++) x += c->pcxColumns[k];
    return clampInt(x);
}

int txTotalWidth(TXCONTROL *c) { return txColumnLeft(c, c->nColumns); }

// Gives client coordinates and returns 0 on success, so callers treat nonzero as "no rectangle". A
// col of -1 means the whole row. A row that exists but is not visible gives ERROR_NO_MATCH with an
// empty rectangle. Rows scrolled out of view still get real coordinates, which txScrollIntoView
// needs to measure the distance.
int txGetCellRect(TXCONTROL *c, int row, int col, RECT *rc)
{
    if (!rc) return ERROR_INVALID_HANDLE;
    if (row < 0 || (UINT)row >= c->nRows || col < -1 || (col >= 0 && (UINT)col >= c->nColumns)) {
        SetRectEmpty(rc);
        return ERROR_BAD_ARGUMENTS;
    }
    int k = txVisibleIndex(c, row);
    if (k < 0) {
        SetRectEmpty(rc);
        return ERROR_NO_MATCH;
    }
    if (col < 0) {
        rc->left = c->xOrigin;
        rc->right = clampInt((long long)c->xOrigin + txTotalWidth(c));
    } else {
        rc->left = clampInt((long long)c->xOrigin + txColumnLeft(c, (UINT)col));
        rc->right = clampInt((long long)rc->left + c->pcxColumns[col]);
    }
    // With cyHeader 20, cyRow 18, iTopRow 3 and k 5 the top is 20 + 2 * 18 = 56. A k below iTopRow
    // gives a top above the header's lower edge.
    rc->top = clampInt(c->cyHeader + ((long long)k - c->iTopRow) * c->cyRow);
    rc->bottom = clampInt((long long)rc->top + c->cyRow);
    return 0;
}

// On entry rc->left and rc->top hold the point; on a hit rc becomes the cell's rectangle. A point
// left of column 0 returns before row and col are written, so the caller's starting values
// survive.
int txHitTest(TXCONTROL *c, RECT *rc, int *row, int *col)
{
    int x = rc->left - c->xOrigin, y = rc->top - c->cyHeader;
    if (x < 0) return TXHT_NOWHERE;
    // A point inside the header makes y negative, and the cast turns it into a very large row
    // position that normally fails the count test below.
    unsigned long long k = (UINT)y / c->cyRow + (unsigned long long)c->iTopRow;
    if (k >= txVisibleCount(c)) {
        *row = -1;
        return TXHT_NOWHERE;
    }
    int i = txNthVisible(c, (UINT)k);
    rc->top = clampInt(c->cyHeader + ((long long)k - c->iTopRow) * c->cyRow);
    rc->bottom = rc->top + c->cyRow;
    long long right = 0;
    UINT hit = 0;
    for (; hit < c->nColumns; hit++) {
        right += c->pcxColumns[hit];
        if (right >= x) break;
    }
    *row = i;
    if (hit >= c->nColumns) {
        *col = -1;
        // Right of the last column the row is still reported, with col -1 and no width, so a
        // caller can treat the click as one on the row.
        rc->left = rc->right = 0;
        return TXHT_PASTCOLUMNS;
    }
    *col = (c->dwFlags & TXS_FULLROWSELECT) ? 0 : (int)hit;
    rc->right = clampInt(right + c->xOrigin);
    rc->left = rc->right - c->pcxColumns[hit];
    if (hit) return TXHT_ONLABEL;
    TXNODE *n = txRowAt(c, i);
    TXROWLAYOUT lay;
    txRowLayout(c, n, &lay);
    // The zones are tested from left to right, so each test only needs its right edge. A row
    // without children has an empty button place, which counts as indent.
    if (lay.fButtonPlace) {
        if (x < lay.xIndent) return TXHT_ONINDENT;
        if (x < lay.xIndent + TX_BUTTONW) return n->nChildren ? TXHT_ONBUTTON : TXHT_ONINDENT;
    }
    if ((c->dwFlags & TXS_CHECKBOXES) && x < lay.xCheck + TX_CHECKW) return TXHT_ONSTATEICON;
    if (lay.iImage != -1 && x < lay.xText) return TXHT_ONICON;
    return TXHT_ONLABEL;
}

void txUpdateHScroll(HWND hwnd, TXCONTROL *c)
{
    RECT rc;
    GetClientRect(hwnd, &rc);
    int sum = txTotalWidth(c);
    SCROLLINFO si = { sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0 };
    int headerWidth = rc.right;
    // When the columns fit, nMax and nPage stay 0 and Windows hides the bar. Otherwise the header
    // is made as wide as all columns so that it can scroll along with them.
    if (sum > rc.right) {
        si.nMax = sum;
        si.nPage = (UINT)rc.right;
        headerWidth = sum;
    }
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    if (c->hwndHeader)
        SetWindowPos(c->hwndHeader, NULL, 0, 0, headerWidth, c->cyHeader,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
    // The calls above can send messages synchronously, so the control's state is tested before it
    // is used for scrolling.
    if (!c->fDead) txClampScroll(hwnd, c);
}

// ---- selection --------------------------------------------------------------------------

void txSyncRowSelected(TXNODE *n, UINT nColumns)
{
    BYTE any = 0;
    for (UINT k = 0; k < nColumns; k++) any |= n->cells[k]->bState & TXIS_SELECTED;
    n->wState = (WORD)((n->wState & ~TXIS_SELECTED) | any);
}

// Returns the first cleared row, or -1 if there was none, and stores the final one in last. Only
// rows with the row bit are visited in detail, and the flag saves the whole walk when nothing was
// ever selected.
int txClearSelection(TXCONTROL *c, int *last)
{
    if (last) *last = 0;
    if (!(c->dwFlags & TXF_SELECTION)) return -1;
    c->dwFlags &= ~TXF_SELECTION;
    int first = -1, i = 0;
    txForEach(c->root, [&](TXNODE *n) {
        if (n->wState & TXIS_SELECTED) {
            if (first < 0) first = i;
            if (last) *last = i;
            n->wState &= ~TXIS_SELECTED;
            for (UINT k = 0; k < c->nColumns; k++) n->cells[k]->bState &= ~TXIS_SELECTED;
        }
        i++;
    });
    return first;
}

// Turns a column into the half-open range k0..k1. A negative col means all columns and one too
// large means the last. nColumns must not be 0, or the subtraction would wrap; callers test that
// first.
static void cellRange(TXCONTROL *c, int col, UINT *k0, UINT *k1)
{
    if (col < 0) { *k0 = 0; *k1 = c->nColumns; return; }
    *k0 = (UINT)col < c->nColumns ? (UINT)col : c->nColumns - 1;
    *k1 = *k0 + 1;
}

// With toggle FALSE this clears the cells rather than leaving them alone. TXF_SELECTION is only
// raised here, never lowered, so the flag may be set while no cell is selected.
void txToggleCell(TXCONTROL *c, int row, int col, BOOL toggle)
{
    TXNODE *n = txRowAt(c, row);
    if (!n || !c->nColumns) return;
    UINT k0, k1;
    cellRange(c, col, &k0, &k1);
    for (UINT k = k0; k < k1; k++) {
        if (toggle) n->cells[k]->bState ^= TXIS_SELECTED;
        else n->cells[k]->bState &= ~TXIS_SELECTED;
    }
    txSyncRowSelected(n, c->nColumns);
    if (n->wState & TXIS_SELECTED) c->dwFlags |= TXF_SELECTION;
}

void txSelectCell(TXCONTROL *c, int row, int col)
{
    TXNODE *n = txRowAt(c, row);
    c->dwFlags |= TXF_SELECTION;
    if (!n || !c->nColumns) return;
    UINT k0, k1;
    cellRange(c, col, &k0, &k1);
    for (UINT k = k0; k < k1; k++) n->cells[k]->bState |= TXIS_SELECTED;
    txSyncRowSelected(n, c->nColumns);
}

void txSelectRange(TXCONTROL *c, int r1, int r2, int c1, int c2, BOOL toggle)
{
    c->dwFlags |= TXF_SELECTION;
    if (!c->nColumns) return;
    if (r1 > r2) { int t = r1; r1 = r2; r2 = t; }
    UINT k0, k1;
    // Either column being negative widens the range to whole rows. Otherwise the order of c1 and
    // c2 does not matter: 3 and 1 give k0 = 1 and k1 = 4.
    if (c1 < 0 || c2 < 0) { k0 = 0; k1 = c->nColumns; }
    else {
        UINT a, b, t;
        cellRange(c, c1, &a, &t);
        cellRange(c, c2, &b, &t);
        k0 = a < b ? a : b;
        k1 = (a < b ? b : a) + 1;
    }
    TXNODE *n = txRowAt(c, r1);
    for (int i = r1; n && i <= r2; i++, n = txNextRow(n)) {
        for (UINT k = k0; k < k1; k++) {
            if (toggle) n->cells[k]->bState ^= TXIS_SELECTED;
            else n->cells[k]->bState |= TXIS_SELECTED;
        }
        txSyncRowSelected(n, c->nColumns);
    }
}

void txSelectAll(TXCONTROL *c)
{
    if (!c->nColumns || !c->nRows) return;
    c->dwFlags |= TXF_SELECTION;
    txForEach(c->root, [c](TXNODE *n) {
        for (UINT k = 0; k < c->nColumns; k++) n->cells[k]->bState |= TXIS_SELECTED;
        // Setting the row bit directly is correct because nColumns is not 0 here, so at least one
        // cell was just selected.
        n->wState |= TXIS_SELECTED;
    });
}

// ---- clipboard --------------------------------------------------------------------------

static int lastErrorOr(int fallback)
{
    DWORD e = GetLastError();
    return e ? (int)e : fallback;
}

int txCopyToClipboard(TXCONTROL *c, HWND hwnd)
{
    UINT cs = txWide(c) ? 2 : 1;
    BOOL fullRow = (c->dwFlags & TXS_FULLROWSELECT) != 0;
    unsigned long long total = 0;
    // First pass, measuring only. It must choose the same cells as the writing pass below. The 3
    // extra bytes per cell cover the separator, which takes 1 or 2 bytes.
    txForEach(c->root, [&](TXNODE *n) {
        if (!(n->wState & TXIS_SELECTED)) return;
        for (UINT k = 0; k < c->nColumns; k++)
            if (fullRow || (n->cells[k]->bState & TXIS_SELECTED)) total += txCellBytes(n->cells[k]) + 3;
    });
    if (!total) return 0;
    if (total > 0x7FFFFFFF) return ERROR_NOT_ENOUGH_MEMORY;
    HGLOBAL hText = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)total);
    if (!hText) return lastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
    BYTE *p = (BYTE *)GlobalLock(hText);
    if (!p) {
        int e = lastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
        GlobalFree(hText);
        return e;
    }
    static const BYTE tab[2] = { 9, 0 }, lf[2] = { 10, 0 };
    size_t pos = 0;
    txForEach(c->root, [&](TXNODE *n) {
        if (!(n->wState & TXIS_SELECTED)) return;
        size_t rowStart = pos;
        for (UINT k = 0; k < c->nColumns; k++) {
            TXCELL *cell = n->cells[k];
            if (!fullRow && !(cell->bState & TXIS_SELECTED)) continue;
            // Rounds wide text down to whole characters, so an odd byte count cannot shift
            // everything that follows.
            UINT bytes = txCellBytes(cell) & ~(cs - 1);
            memcpy(p + pos, cell->text, bytes);
            pos += bytes;
            memcpy(p + pos, tab, cs);
            pos += cs;
        }
        // The tab after the row's last cell is overwritten by the line feed. One row with "ab" and
        // "c" becomes ab, tab, c, line feed, and the final line feed is then zeroed.
        if (pos > rowStart) memcpy(p + pos - cs, lf, cs);
    });
    memset(p + pos - cs, 0, cs);          // the last separator becomes the terminator

    HGLOBAL hAnsi = NULL;
    int result = 0;
    if (cs == 2) {
        // pos includes the terminator, so the converted text is terminated too. The first
        // conversion only asks for the size. If the ANSI copy fails, the Unicode text is still
        // offered and the error is returned at the end.
        int chars = (int)(pos / 2);
        int bytes = WideCharToMultiByte(CP_ACP, 0, (LPCWSTR)p, chars, NULL, 0, NULL, NULL);
        if (bytes > 0 && (hAnsi = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)bytes))) {
            char *a = (char *)GlobalLock(hAnsi);
            if (!a || !WideCharToMultiByte(CP_ACP, 0, (LPCWSTR)p, chars, a, bytes, NULL, NULL)) {
                if (a) GlobalUnlock(hAnsi);
                GlobalFree(hAnsi);
                hAnsi = NULL;
            } else GlobalUnlock(hAnsi);
        }
        if (!hAnsi) result = lastErrorOr(ERROR_NOT_ENOUGH_MEMORY);
    }
    GlobalUnlock(hText);
    if (!OpenClipboard(hwnd)) {
        int e = lastErrorOr(ERROR_ACCESS_DENIED);
        GlobalFree(hText);
        if (hAnsi) GlobalFree(hAnsi);
        return e;
    }
    // Emptying makes hwnd the clipboard owner and must come before the data is set. After a
    // successful SetClipboardData the system owns the memory, so each block is freed only when its
    // call fails.
    EmptyClipboard();
    if (!SetClipboardData(cs == 2 ? CF_UNICODETEXT : CF_TEXT, hText)) {
        result = lastErrorOr(ERROR_ACCESS_DENIED);
        GlobalFree(hText);
    }
    if (hAnsi && !SetClipboardData(CF_TEXT, hAnsi)) {
        result = lastErrorOr(ERROR_ACCESS_DENIED);
        GlobalFree(hAnsi);
    }
    CloseClipboard();
    return result;
}

// ---- notifications ----------------------------------------------------------------------

LRESULT txNotify(HWND hwnd, NMHDR *hdr, int code)
{
    hdr->hwndFrom = hwnd;
    hdr->idFrom = (UINT_PTR)GetDlgCtrlID(hwnd);
    hdr->code = (UINT)code;
    // SendMessageW returns after the parent has handled the notification, so the parent may have
    // changed rows or destroyed the control by then. Its answer is passed back to the caller.
    return SendMessageW(GetParent(hwnd), WM_NOTIFY, hdr->idFrom, (LPARAM)hdr);
}

void txNotifyExpanded(TXCONTROL *c, int row, HWND hwnd)
{
    NMTXITEM nm;
    memset(&nm, 0, sizeof nm);
    nm.item.hItem = txRowAt(c, row);
    nm.item.mask = 0xFE;
    txGetItem(c, &nm.item);
    txNotify(hwnd, &nm.hdr, txWide(c) ? TXN_ITEMEXPANDEDW : TXN_ITEMEXPANDEDA);
}

void txNotifySelChanged(TXCONTROL *c, int newRow, int newCol, int oldRow, int oldCol, HWND hwnd, UINT action)
{
    NMTXSELCHANGE nm;
    memset(&nm, 0, sizeof nm);
    nm.action = action;
    nm.itemNew.hItem = txRowAt(c, newRow);
    nm.itemNew.column = newCol;
    // Without a usable old row, itemOld stays zeroed and the parent sees a null handle.
    if (oldRow >= 0 && txRowAt(c, oldRow)) {
        nm.itemOld.hItem = txRowAt(c, oldRow);
        nm.itemOld.column = oldCol;
    }
    txNotify(hwnd, &nm.hdr, txWide(c) ? TXN_SELCHANGEDW : TXN_SELCHANGEDA);
}

// ---- helpers of the window procedure ----------------------------------------------------

int txPageRows(HWND hwnd, TXCONTROL *c)
{
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Counts whole rows only: a client height of 210, a header of 20 and rows of 25 give 190 / 25
    // = 7. The minimum of 1 keeps paging moving in a tiny window.
    int page = (rc.bottom - c->cyHeader) / (int)c->cyRow;
    return page < 1 ? 1 : page;
}

void txFixCaret(TXCONTROL *c)
{
    // When the last row is gone this yields -1, the value for "no caret". A caret that is already
    // -1 is left alone.
    if (c->iCaretRow >= 0 && (UINT)c->iCaretRow >= c->nRows) c->iCaretRow = (int)c->nRows - 1;
}

// Rows first..last (array indexes) from column 0's left edge to the client's right edge.
void txInvalidateRows(HWND hwnd, TXCONTROL *c, int first, int last)
{
    if (first < 0 || !c->nRows) return;
    RECT client, a, b;
    GetClientRect(hwnd, &client);
    // A row hidden in a collapsed branch is replaced by the visible one at or before it, so a
    // range with hidden ends still repaints what is on screen.
    if (txGetCellRect(c, txVisibleAtOrBefore(c, first), -1, &a) ||
        txGetCellRect(c, txVisibleAtOrBefore(c, last), -1, &b))
        return;
    RECT rc = { c->xOrigin, a.top, client.right, b.bottom };
    if (rc.top < c->cyHeader) rc.top = c->cyHeader;
    if (rc.bottom > client.bottom) rc.bottom = client.bottom;
    if (rc.left < 0) rc.left = 0;
    if (rc.top < rc.bottom && rc.left < rc.right) InvalidateRect(hwnd, &rc, TRUE);
}

void txInvalidateFrom(HWND hwnd, TXCONTROL *c, int row)
{
    RECT client, rc;
    GetClientRect(hwnd, &client);
    // Used when rows below shift, as after expanding, so everything down to the client's bottom is
    // repainted and the header is spared.
    if (txGetCellRect(c, txVisibleAtOrBefore(c, row), -1, &rc)) return;
    if (rc.top >= client.bottom) return;
    client.top = rc.top > c->cyHeader ? rc.top : c->cyHeader;
    InvalidateRect(hwnd, &client, TRUE);
}

// The caret cell's (or a row's) area for repainting: in full-row mode the row across the
// client; empty when the row is not shown.
void txCellOrRowRect(HWND hwnd, TXCONTROL *c, int row, int col, RECT *rc)
{
    if (txGetCellRect(c, row, (c->dwFlags & TXS_FULLROWSELECT) ? -1 : col, rc)) {
        SetRectEmpty(rc);
        return;
    }
    if (c->dwFlags & TXS_FULLROWSELECT) {
        RECT client;
        GetClientRect(hwnd, &client);
        // The row rectangle moves with xOrigin and ends at the last column; the highlight must
        // span the client instead.
        rc->left = 0;
        rc->right = client.right;
    }
    // The highlight reaches 3 pixels left of the text and one pixel right of and below the cell.
    rc->left -= 3;
    rc->right++;
    rc->bottom++;
}
