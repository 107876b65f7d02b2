// Keyboard, mouse, wheel and scrolling of the grid control. After every notification sent to
// the parent, rows are found again by handle and a destroyed control stops at once.
#include "txcontrol.h"
#include <stdlib.h>
#include <string.h>

// Moves the caret, the selection and the scroll position in answer to keys, clicks and scroll
// messages. A key or click is first offered to the parent, which can cancel it; then the new cell
// is worked out, selection and expansion are updated, the affected areas are invalidated and the
// change is reported. Scroll requests end in scrollVTo or scrollHTo, which clamp the target.
// iTopRow counts visible rows, not array indexes, and xOrigin is the horizontal position negated.
// The largest top row is the visible count less one page, or 0 if all rows fit.
int txMaxTopRow(HWND hwnd, TXCONTROL *c)
{
    int top = (int)txVisibleCount(c) - txPageRows(hwnd, c);
    return top > 0 ? top : 0;
}

static int maxHPos(HWND hwnd, TXCONTROL *c)
{
    RECT rc;
    GetClientRect(hwnd, &rc);
    int m = txTotalWidth(c) - rc.right;
    return m > 0 ? m : 0;
}

// Moves the top row, scrolls the rows below the header and invalidates what was uncovered.
static void scrollVTo(HWND hwnd, TXCONTROL *c, long long top)
{
    int maxTop = txMaxTopRow(hwnd, c);
    // The upper limit is applied before the lower one, and a target equal to the present position
    // ends here without any painting.
    if (top > maxTop) top = maxTop;
    if (top < 0) top = 0;
    long long k = top - (long long)c->iTopRow;
    if (!k) return;
    c->iTopRow = (UINT)top;
    SetScrollPos(hwnd, SB_VERT, (int)c->iTopRow, TRUE);
    RECT rc;
    GetClientRect(hwnd, &rc);
    rc.top = c->cyHeader;
    if (rc.top >= rc.bottom) return;
    long long dy = k * c->cyRow;
    // A jump of at least the visible height leaves no pixels to reuse, so the whole area is
    // repainted. Testing in 64 bits also keeps the later casts to int in range.
    if (dy >= rc.bottom - rc.top || -dy >= rc.bottom - rc.top) {
        InvalidateRect(hwnd, &rc, TRUE);
        return;
    }
    // Using rc as both scroll and clip area keeps the header still. With flags 0 nothing is
    // invalidated, so the strip is done by hand: going from top row 3 to 5 with cyRow 20 moves the
    // picture up 40 and exposes the bottom 40 pixels.
    ScrollWindowEx(hwnd, 0, (int)-dy, &rc, &rc, NULL, NULL, 0);
    RECT strip = rc;
    if (dy > 0) strip.top = rc.bottom - (int)dy;
    else strip.bottom = rc.top + (int)-dy;
    InvalidateRect(hwnd, &strip, TRUE);
}

static void scrollHTo(HWND hwnd, TXCONTROL *c, long long pos)
{
    int maxPos = maxHPos(hwnd, c);
    if (pos > maxPos) pos = maxPos;
    if (pos < 0) pos = 0;
    // xOrigin is minus the old position, so adding it subtracts: old 30 and new 50 give 50 - 30 =
    // 20.
    int delta = (int)pos + c->xOrigin;   // new position minus old
    if (!delta) return;
    c->xOrigin = -(int)pos;
    SetScrollPos(hwnd, SB_HORZ, (int)pos, TRUE);
    RECT rc;
    GetClientRect(hwnd, &rc);
    if (delta >= rc.right || -delta >= rc.right) {
        // Even though everything is repainted, the scroll call is still needed because it moves
        // the child windows.
        ScrollWindowEx(hwnd, -delta, 0, NULL, NULL, NULL, NULL, SW_SCROLLCHILDREN);
        InvalidateRect(hwnd, NULL, TRUE);
        return;
    }
    ScrollWindowEx(hwnd, -delta, 0, NULL, NULL, NULL, NULL, SW_SCROLLCHILDREN);
    RECT strip = rc;
    if (delta > 0) strip.left = rc.right - delta;
    else strip.right = -delta;
    InvalidateRect(hwnd, &strip, TRUE);
}

// Brings the view back into range when rows or columns have gone or the window has grown. A
// position still in range is not touched.
void txClampScroll(HWND hwnd, TXCONTROL *c)
{
    if ((int)c->iTopRow > txMaxTopRow(hwnd, c)) scrollVTo(hwnd, c, txMaxTopRow(hwnd, c));
    if (-c->xOrigin > maxHPos(hwnd, c) || c->xOrigin > 0) scrollHTo(hwnd, c, maxHPos(hwnd, c));
}

// Returns 0 when the request was carried out and 1 when it was ignored, for example at either end.
LRESULT txOnVScroll(HWND hwnd, TXCONTROL *c, int code, LPARAM lParam)
{
    int page = txPageRows(hwnd, c);
    int nv = (int)txVisibleCount(c), top = (int)c->iTopRow;
    long long to;
    switch (code) {
    case SB_LINEUP:
        if (top == 0) return 1;
        to = top - 1;
        break;
    case SB_LINEDOWN:
        if (top >= nv - page) return 1;
        to = top + 1;
        break;
    case SB_PAGEUP:
        if (top == 0) return 1;
        to = top > page ? top - page : 0;
        break;
    case SB_PAGEDOWN:
        if (top >= nv - page) return 1;
        // With 25 visible rows and a page of 10, top 3 goes to 13, while top 8 is within two pages
        // of the end and goes straight to 15.
        to = top < nv - 2 * page ? top + page : nv - page;
        break;
    case SB_THUMBTRACK: {
        // The thumb position is read from the scroll bar because only the code is passed in;
        // nTrackPos holds the full 32-bit value.
        SCROLLINFO si = { sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0 };
        if (!GetScrollInfo(hwnd, SB_VERT, &si)) return 1;
        to = si.nTrackPos;
        break;
    }
    case TXSB_SETPOS:
        to = (long long)lParam;
        break;
    default:
        return 1;
    }
    scrollVTo(hwnd, c, to);
    return 0;
}

LRESULT txOnHScroll(HWND hwnd, TXCONTROL *c, int code, LPARAM lParam)
{
    SCROLLINFO si = { sizeof si, SIF_RANGE | SIF_PAGE | SIF_TRACKPOS, 0, 0, 0, 0, 0 };
    GetScrollInfo(hwnd, SB_HORZ, &si);
    int page = (int)si.nPage, max = maxHPos(hwnd, c), pos = -c->xOrigin;
    // An unknown code or a move at the end leaves the target at the present position, and
    // scrollHTo then does nothing.
    long long to = pos;
    switch (code) {
    case SB_LINERIGHT: if (pos < max) to = pos + 1; break;
    case SB_LINELEFT: if (pos > 0) to = pos - 1; break;
    case SB_PAGERIGHT:
        // The step is cut at the end: position 80, page 200 and maximum 250 give 250, not 280.
        if (pos + page < max) to = pos + page;
        else if (pos < max) to = max;
        break;
    case SB_PAGELEFT: to = pos > page ? pos - page : 0; break;
    case SB_THUMBTRACK: to = si.nTrackPos; break;
    case SB_LEFT: to = 0; break;
    case SB_RIGHT: to = max; break;
    case TXSB_SETPOS: to = (long long)lParam; break;
    default: break;
    }
    scrollHTo(hwnd, c, to);
    return 0;
}

void txScrollIntoView(HWND hwnd, TXCONTROL *c)
{
    RECT rc, client;
    int col = c->iCaretCol;
    if (txGetCellRect(c, c->iCaretRow, col, &rc)) return;
    GetClientRect(hwnd, &client);
    int d = 0;
    // The cast matters: cyRow is used unsigned elsewhere, and a negative distance must stay
    // negative to scroll up. Downwards the division rounds up, so a row hanging 15 pixels below
    // the client with cyRow 20 scrolls by one whole row.
    if (rc.top < c->cyHeader) d = (rc.top - c->cyHeader) / (int)c->cyRow;
    else if (rc.bottom > client.bottom) d = (rc.bottom - client.bottom + c->cyRow - 1) / c->cyRow;
    if (d) SendMessageW(hwnd, WM_VSCROLL, TXSB_SETPOS, (LPARAM)((long long)c->iTopRow + d));
    // The scroll message goes through the window procedure, so the control is tested again. A
    // whole-row caret has no column to bring into view.
    if (c->fDead || col < 0) return;
    // The left edge has priority. With xOrigin -50 and a cell starting at -20 the new position is
    // 50 - 20 = 30, which puts the cell at the client's left edge.
    if (rc.left < 0) SendMessageW(hwnd, WM_HSCROLL, TXSB_SETPOS, (LPARAM)(-c->xOrigin + rc.left));
    else if (rc.right > client.right) SendMessageW(hwnd, WM_HSCROLL, TXSB_SETPOS, (LPARAM)(-c->xOrigin + rc.right - client.right));
}

static void invalidateCaret(HWND hwnd, TXCONTROL *c, int row, int col)
{
    RECT rc;
    txCellOrRowRect(hwnd, c, row, col, &rc);
    if (!IsRectEmpty(&rc)) InvalidateRect(hwnd, &rc, TRUE);
}

// Ctrl+C: the selection, with the caret cell taken in for the copy; the caret row's bits
// and the selection flag come back exactly as they were.
static void copyWithCaret(HWND hwnd, TXCONTROL *c)
{
    TXNODE *n = txRowAt(c, c->iCaretRow);
    if (!n || !c->nColumns) {
        txCopyToClipboard(c, hwnd);
        return;
    }
    // Up to 64 columns need no allocation. If a larger buffer cannot be had, the copy is dropped
    // before any bit has changed.
    BYTE local[64], *saved = c->nColumns <= sizeof local ? local : (BYTE *)malloc(c->nColumns);
    if (!saved) return;
    WORD rowState = n->wState;
    DWORD flag = c->dwFlags & TXF_SELECTION;
    for (UINT k = 0; k < c->nColumns; k++) saved[k] = n->cells[k]->bState;
    // This changes the cell bits, the row bit and the control flag, which is why all three were
    // saved.
    txSelectCell(c, c->iCaretRow, c->iCaretCol);
    txCopyToClipboard(c, hwnd);
    for (UINT k = 0; k < c->nColumns; k++) n->cells[k]->bState = saved[k];
    n->wState = rowState;
    c->dwFlags = (c->dwFlags & ~TXF_SELECTION) | flag;
    if (saved != local) free(saved);
}

LRESULT txOnKeyDown(HWND hwnd, TXCONTROL *c, WPARAM wParam, LPARAM lParam)
{
    NMTXKEYDOWN nm;
    memset(&nm, 0, sizeof nm);
    nm.wVKey = LOWORD(wParam);
    nm.flags = (UINT)lParam;
    // A nonzero answer cancels the key. The row count is tested after the call because the parent
    // may have removed rows meanwhile.
    if (txNotify(hwnd, &nm.hdr, TXN_KEYDOWN) || c->fDead || !c->nRows) return 0;
    txFixCaret(c);
    BOOL ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
    BOOL fullRow = (c->dwFlags & TXS_FULLROWSELECT) != 0;
    int oldRow = c->iCaretRow, oldCol = c->iCaretCol;
    int row = oldRow, col = oldCol, expanded = -1;
    BOOL nav = FALSE, checked = FALSE;
    // Without a caret, the key only places it on row 0, whatever key it was.
    if (oldRow < 0) {
        row = 0;
    } else {
        TXNODE *n = txRowAt(c, row);
        // Paging moves one row less than a page, so one row stays in view for orientation; with 10
        // rows the step is 9.
        int step = txPageRows(hwnd, c) - 1;
        if (step < 1) step = 1;
        switch (wParam) {
        case VK_DOWN: nav = TRUE; if (txGetNextVisible(c, row) >= 0) row = txGetNextVisible(c, row); break;
        case VK_UP: nav = TRUE; if (txGetPrevVisible(c, row) >= 0) row = txGetPrevVisible(c, row); break;
        case VK_NEXT:
            nav = TRUE;
            for (int j; step-- > 0 && (j = txGetNextVisible(c, row)) >= 0;) row = j;
            break;
        case VK_PRIOR:
            nav = TRUE;
            for (int j; step-- > 0 && (j = txGetPrevVisible(c, row)) >= 0;) row = j;
            break;
        case VK_HOME: nav = TRUE; row = 0; break;
        case VK_END: nav = TRUE; row = txLastVisible(c); if (row < 0) row = oldRow; break;
        case VK_RIGHT:
            nav = TRUE;
            // Right expands only from the tree column, or from a whole-row caret. With Ctrl held,
            // or when there is nothing to expand, it moves one column instead.
            if (!ctrl && (col == 0 || (fullRow && col < 0)) && n->nChildren && !(n->wState & TXIS_EXPANDED)) {
                txSetExpanded(c, row, TRUE);
                expanded = row;
            } else if (!fullRow && (UINT)(col + 1) < c->nColumns) col++;
            break;
        case VK_LEFT:
            nav = TRUE;
            if (col == 0 || (fullRow && col < 0)) {
                // Left first collapses an open row; on a closed or childless one it moves to the
                // parent. Ctrl skips the collapse.
                if (!ctrl && n->nChildren && (n->wState & TXIS_EXPANDED)) {
                    txSetExpanded(c, row, FALSE);
                    expanded = row;
                } else if (txGetParent(c, row) >= 0) row = txGetParent(c, row);
            } else if (!fullRow && col > 0) col--;
            break;
        case VK_SPACE:
            if (ctrl) txSelectCell(c, row, col);
            else { n->wState ^= TXIS_CHECKED; checked = TRUE; }
            break;
        case 'A':
            if (!ctrl) break;
            txSelectAll(c);
            InvalidateRect(hwnd, NULL, TRUE);
            return 0;
        case 'C':
            if (ctrl) copyWithCaret(hwnd, c);
            return 0;
        default:
            return 0;
        }
    }
    c->iCaretRow = row;
    c->iCaretCol = col;
    HTXITEM hRow = txRowAt(c, row);
    BOOL moved = row != oldRow || (!fullRow && col != oldCol);

    // Scrolling comes before the invalidation below, because cell rectangles depend on iTopRow and
    // xOrigin.
    txScrollIntoView(hwnd, c);
    if (c->fDead) return 0;
    if (nav) {
        if (shift) {
            if (oldRow >= 0) {
                // The caret cell is left out of the selection bits, and copyWithCaret adds it when
                // copying. Going down from row 2 to 3 selects both and clears 3; the next step
                // selects 3 and 4 and clears 4.
                txSelectRange(c, oldRow, row, oldCol, col, FALSE);
                txToggleCell(c, row, col, FALSE);
                txInvalidateRows(hwnd, c, oldRow < row ? oldRow : row, oldRow < row ? row : oldRow);
            }
        } else if (!ctrl) {
            // Ctrl with a navigation key keeps the selection. If nothing was selected, first is -1
            // and the repaint does nothing.
            int last, first = txClearSelection(c, &last);
            txInvalidateRows(hwnd, c, first, last);
        }
    }
    invalidateCaret(hwnd, c, oldRow, oldCol);
    invalidateCaret(hwnd, c, row, col);
    if (checked) txInvalidateRows(hwnd, c, row, row);
    if (oldRow < 0 || expanded >= 0) txInvalidateFrom(hwnd, c, row);
    if (expanded >= 0) {
        txNotifyExpanded(c, expanded, hwnd);
        if (c->fDead) return 0;
        // The parent may have inserted or deleted rows during the notification, so the index is
        // looked up again from the handle.
        row = txFindItem(c, hRow);
        if (row < 0) return 0;
    }
    if (moved) txNotifySelChanged(c, row, col, oldRow, oldCol, hwnd, TXC_BYKEYBOARD);
    return 0;
}

static int clickCode(UINT msg)
{
    switch (msg) {
    case WM_LBUTTONDOWN: return NM_CLICK;
    case WM_LBUTTONDBLCLK: return NM_DBLCLK;
    case WM_RBUTTONDOWN: return NM_RCLICK;
    default: return NM_RDBLCLK;
    }
}

LRESULT txOnMouse(HWND hwnd, TXCONTROL *c, UINT msg, LPARAM lParam)
{
    txFixCaret(c);
    int oldRow = c->iCaretRow, oldCol = c->iCaretCol;
    HTXITEM hOld = txRowAt(c, oldRow);
    BOOL fullRow = (c->dwFlags & TXS_FULLROWSELECT) != 0;
    RECT rc = { (LONG)LOWORD(lParam), (LONG)HIWORD(lParam), 0, 0 };
    int row = oldRow, col = oldCol;
    int ht = txHitTest(c, &rc, &row, &col);
    // The caret moves before the parent is asked, so the parent already finds the new position; a
    // cancel puts the old one back.
    c->iCaretRow = row;
    c->iCaretCol = col;
    BOOL hitRow = ht != TXHT_NOWHERE && row >= 0;
    HTXITEM hRow = hitRow ? txRowAt(c, row) : NULL;

    NMTXCLICK nm;
    memset(&nm, 0, sizeof nm);
    nm.hItem = hRow;
    nm.column = c->iCaretCol;
    nm.x = LOWORD(lParam);
    nm.y = HIWORD(lParam);
    if (hitRow && col >= 0 && c->nColumns) {
        TXCELL *cell = hRow->cells[col];
        nm.lParam = cell->lParam;
        nm.state = hRow->wState | cell->bState;
        // newState is what the click would lead to: on a closed row's button it is state with
        // TXIS_EXPANDED added. Nothing has changed yet.
        nm.newState = nm.state ^ (ht == TXHT_ONBUTTON ? TXIS_EXPANDED : 0) ^ (ht == TXHT_ONSTATEICON ? TXIS_CHECKED : 0);
    }
    BOOL moved = hitRow && (row != oldRow || (!fullRow && col != oldCol));
    LRESULT cancel = txNotify(hwnd, &nm.hdr, clickCode(msg));
    if (c->fDead) return 0;
    // The old row may have moved or been deleted during the call; -1 means it no longer exists.
    oldRow = hOld ? txFindItem(c, hOld) : -1;
    if (cancel) {
        c->iCaretRow = oldRow;
        c->iCaretCol = oldCol;
        return 0;
    }
    if (hitRow) {
        row = txFindItem(c, hRow);
        if (row < 0) return 0;
        c->iCaretRow = row;
    }

    BOOL ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
    int first = -1, last = -1;
    // Ctrl puts the cell the caret is leaving into the selection, as it had no bit of its own
    // while it was the caret cell.
    if (ctrl && oldRow >= 0) txSelectCell(c, oldRow, oldCol);
    else if (shift && oldRow >= 0 && hitRow) {
        txSelectRange(c, oldRow, row, oldCol, col, FALSE);
        txToggleCell(c, row, col, FALSE);
        first = oldRow < row ? oldRow : row;
        last = oldRow < row ? row : oldRow;
    } else if (c->dwFlags & TXF_SELECTION) first = txClearSelection(c, &last);

    if (!hitRow) {
        // A click below the rows set the caret row to -1, so the old caret is restored. A click
        // left of column 0 never changed it.
        if (c->iCaretRow < 0) {
            c->iCaretRow = oldRow;
            c->iCaretCol = oldCol;
        }
        txInvalidateRows(hwnd, c, first, last);
        return 0;
    }
    invalidateCaret(hwnd, c, row, col);
    invalidateCaret(hwnd, c, oldRow, oldCol);
    txInvalidateRows(hwnd, c, first, last);
    if (ht == TXHT_ONBUTTON) {
        // Reads the state afresh instead of using newState, since the parent may have expanded or
        // collapsed the row itself.
        txSetExpanded(c, row, !(hRow->wState & TXIS_EXPANDED));
        txInvalidateFrom(hwnd, c, row);
        txNotifyExpanded(c, row, hwnd);
        if (c->fDead) return 0;
        row = txFindItem(c, hRow);
        if (row < 0) return 0;
        oldRow = hOld ? txFindItem(c, hOld) : -1;
    } else if (ht == TXHT_ONSTATEICON) {
        // The cell was invalidated above, but painting happens later, so the new check state is
        // what gets drawn.
        hRow->wState ^= TXIS_CHECKED;
    }
    if (moved) txNotifySelChanged(c, row, c->iCaretCol, oldRow, oldCol, hwnd, TXC_BYMOUSE);
    return 0;
}
