// Window procedure and registration of the grid control. One procedure serves both classes;
// each message goes to one small handler. The control's record sits in the window's extra
// bytes; it is freed only when no handler of it is on the stack any more, so a parent may
// destroy the control inside a notification.
#include "txcontrol.h"
#include <stdlib.h>
#include <string.h>

// Looks up the control's record for each message, counts the running call in it and lets dispatch
// pick the handler; the outermost call frees the record once WM_DESTROY has marked it dead. A
// handler that notifies the parent must therefore test fDead before it goes on, and must look its
// rows up again by handle, because the parent may have changed them. Edits to the rows mark the
// layout dirty, and the next paint then corrects the top row and the scroll bars. Columns exist
// twice, in the record and as items of the header control, and the column handlers keep both in
// step.
static const WCHAR kClassA[] = L"TreeControlEx";
// onCreate compares the window's class name with this one to decide whether texts are wide.
static const WCHAR kClassW[] = L"TreeControlExW";

// Asks for the module that contains the window procedure, which in a DLL is not the executable.
// The reference count stays unchanged, so the caller has nothing to release.
static HMODULE txModule(void)
{
    HMODULE m = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void *)&TreeControlExProc, &m);
    return m;
}

// Registers both names from one structure and returns the second atom; 0 means that one of the two
// registrations failed.
ATOM RegisterTreeControlEx(BYTE global)
{
    WNDCLASSEXW wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    // CS_DBLCLKS is needed for the double-click messages that dispatch handles.
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_PARENTDC | (global ? CS_GLOBALCLASS : 0);
    wc.lpfnWndProc = TreeControlExProc;
    wc.cbWndExtra = TX_WNDEXTRA;
    wc.hInstance = txModule();
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = kClassA;
    if (!RegisterClassExW(&wc)) return 0;
    wc.lpszClassName = kClassW;
    return RegisterClassExW(&wc);
}

// Returns how many of the two classes could not be unregistered, so 0 means success.
BYTE UnregisterTreeControlEx(void)
{
    HMODULE m = txModule();
    BYTE failed = 0;
    if (!UnregisterClassW(kClassA, m)) failed++;
    if (!UnregisterClassW(kClassW, m)) failed++;
    return failed;
}

// ---- header text helpers ----------------------------------------------------------------

// A terminated copy of a column title of cb bytes (whole characters in the wide class).
static void *titleCopy(TXCONTROL *c, const void *text, int cb)
{
    UINT cs = txWide(c) ? 2 : 1;
    if (cb < 0) cb = 0;
    // Half a character at the end is cut off: 7 bytes in the wide class give 3 characters. One
    // more zeroed unit terminates the copy, which the caller frees.
    size_t n = (size_t)cb / cs;
    BYTE *buf = (BYTE *)calloc(n + 1, cs);
    if (buf && n) memcpy(buf, text, n * cs);
    return buf;
}

// In the narrow class pszText holds a narrow string behind a cast; the choice of message tells the
// header how to read it.
static LRESULT headerItem(TXCONTROL *c, UINT msgW, UINT msgA, WPARAM index, HDITEMW *hi)
{
    // HDITEMA and HDITEMW have the same layout; only the text's character set differs.
    return SendMessageW(c->hwndHeader, txWide(c) ? msgW : msgA, index, (LPARAM)hi);
}

// ---- creation and destruction -----------------------------------------------------------

static void destroyRecord(HWND hwnd, TXCONTROL *c)
{
    // The record itself must outlive this call, because handlers further up the stack still read
    // fDead from it.
    c->fDead = TRUE;
    // From here on, messages for the window find no record and go to DefWindowProcW.
    SetWindowLongPtrW(hwnd, TX_WNDPTR, 0);
    if (c->himlState) ImageList_Destroy(c->himlState);
    c->himlState = NULL;
}

// Sets up the record, the font metrics, the state images and the header. Returning -1 makes the
// creation of the window fail; a missing header or icon does not.
static LRESULT onCreate(HWND hwnd, CREATESTRUCTW *cs)
{
    TXCONTROL *c = txAllocControl();
    if (!c) return -1;
    // SetWindowLongPtrW returns the previous value, which is 0 here even on success, so a cleared
    // last error is needed to tell failure apart.
    SetLastError(0);
    if (!SetWindowLongPtrW(hwnd, TX_WNDPTR, (LONG_PTR)c) && GetLastError()) {
        txFreeControl(c);
        return -1;
    }
    // Style bits and the control's own TXF_ flags share one field; the mask keeps them apart.
    c->dwFlags = (DWORD)GetWindowLongW(hwnd, GWL_STYLE) & TXF_STYLEMASK;
    // The longer class name has 14 characters and fits with its terminator.
    WCHAR name[16] = { 0 };
    GetClassNameW(hwnd, name, 16);
    if (!wcscmp(name, kClassW)) c->dwFlags |= TXF_UNICODE;
    c->dwFlags |= TXF_LAYOUTDIRTY;

    HDC dc = GetDC(hwnd);
    // The blocks below confine their variables, because C++ does not let a goto jump past an
    // initialisation into its scope.
    if (!dc) goto refuse;
    {
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW tm;
        memset(&tm, 0, sizeof tm);
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        int cy = tm.tmHeight + tm.tmInternalLeading + tm.tmExternalLeading;
        // At least 1, because painting divides by the row height; this also covers metrics left at
        // zero by a failed call.
        c->cyRow = (WORD)(cy < 1 ? 1 : cy > 0x7FFF ? 0x7FFF : cy);
        c->cxIndent = 17;
        c->pcxColumns[0] = tm.tmAveCharWidth * 20;
        c->crGrid = RGB(160, 160, 160);
    }
    {
        HINSTANCE mod = (HINSTANCE)GetClassLongPtrW(hwnd, GCLP_HMODULE);
        c->himlState = ImageList_Create(TX_STATEIMG, TX_STATEIMG, ILC_COLORDDB | ILC_MASK, 4, 1);
        if (!c->himlState) goto refuse;
        // Fixed indexes: 0 collapsed button, 1 expanded button, 2 check box off, 3 on.
        ImageList_SetImageCount(c->himlState, 4);
        static const WCHAR *const icons[4] = { L"icn+", L"icn-", L"icnU", L"icnS" };
        for (int k = 0; k < 4; k++) {
            HICON ic = (HICON)LoadImageW(mod, icons[k], IMAGE_ICON, TX_STATEIMG, TX_STATEIMG, 0);
            if (!ic) continue;
            ImageList_ReplaceIcon(c->himlState, k, ic);
            // The image list keeps its own copy of the icon.
            DestroyIcon(ic);
        }
        // Comes before the client area is measured for the header, since the bars take space from
        // it.
        ShowScrollBar(hwnd, SB_BOTH, TRUE);
        if (txWide(c))
            c->hwndHeader = CreateWindowExW(0, WC_HEADERW, NULL, WS_CHILD, 0, 0, 0, 0, hwnd, NULL, mod, NULL);
        else
            c->hwndHeader = CreateWindowExA(0, WC_HEADERA, NULL, WS_CHILD, 0, 0, 0, 0, hwnd, NULL, mod, NULL);
        if (c->hwndHeader) {
            RECT rc;
            WINDOWPOS wp;
            memset(&wp, 0, sizeof wp);
            GetClientRect(hwnd, &rc);
            HDLAYOUT hl = { &rc, &wp };
            // The header computes its own position and height for the given rectangle and returns
            // them in wp.
            SendMessageW(c->hwndHeader, HDM_LAYOUT, 0, (LPARAM)&hl);
            SetWindowPos(c->hwndHeader, wp.hwndInsertAfter, wp.x, wp.y, wp.cx, wp.cy, wp.flags | SWP_SHOWWINDOW);
            c->cyHeader = (short)wp.cy;
            static const WCHAR empty[1] = { 0 };
            HDITEMW hi;
            memset(&hi, 0, sizeof hi);
            hi.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT;
            hi.cxy = c->pcxColumns[0];
            hi.pszText = (LPWSTR)empty;
            hi.fmt = HDF_LEFT | HDF_STRING;
            // The record starts with one column, so the header needs one item to match.
            headerItem(c, HDM_INSERTITEMW, HDM_INSERTITEMA, 0, &hi);
        }
    }
    return 0;
refuse:
    // Detaches the record first, so that later messages of the failing window do not reach freed
    // memory. Creation is not counted in nBusy, hence the direct free afterwards.
    destroyRecord(hwnd, c);
    txFreeControl(c);
    return -1;
}

// Corrects the scroll position before painting and sets the scroll bar after it; both happen only
// when the layout was marked dirty.
static LRESULT onPaint(HWND hwnd, TXCONTROL *c)
{
    BOOL dirty = (c->dwFlags & TXF_LAYOUTDIRTY) != 0;
    if (dirty) {
        c->nVisible = txVisibleCount(c);
        int maxTop = txMaxTopRow(hwnd, c);
        if ((int)c->iTopRow > maxTop) {
            c->iTopRow = (UINT)maxTop;
            // Must precede BeginPaint, which takes over the update region; this way the same paint
            // covers the whole window when the top row moved.
            InvalidateRect(hwnd, NULL, TRUE);
        }
    }
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (dc) {
        RECT rc = ps.rcPaint;
        // An empty update rectangle is taken as a request to paint the whole client area.
        if (IsRectEmpty(&rc)) GetClientRect(hwnd, &rc);
        txPaint(hwnd, dc, &rc, c);
        EndPaint(hwnd, &ps);
    }
    if (dirty) {
        SCROLLINFO si = { sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0 };
        // The range is inclusive: 50 visible rows give 0 to 49.
        si.nMax = c->nVisible ? (int)c->nVisible - 1 : 0;
        si.nPage = (UINT)txPageRows(hwnd, c);
        si.nPos = (int)c->iTopRow;
        SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
        c->dwFlags &= ~TXF_LAYOUTDIRTY;
        txUpdateHScroll(hwnd, c);
    }
    return 0;
}

// Focus changes repaint the caret and the selected cells on screen (another highlight colour).
static LRESULT onFocus(HWND hwnd, TXCONTROL *c, BOOL gained)
{
    // The parent is told first and may destroy the control in the call, so nothing else is touched
    // before fDead is tested.
    NMHDR nm;
    txNotify(hwnd, &nm, gained ? NM_SETFOCUS : NM_KILLFOCUS);
    if (c->fDead) return 0;
    txFixCaret(c);
    RECT all, rc;
    SetRectEmpty(&all);
    txCellOrRowRect(hwnd, c, c->iCaretRow, c->iCaretCol, &all);
    if (c->dwFlags & TXF_SELECTION) {
        // One more than a page, for a row that is cut off at the bottom.
        int page = txPageRows(hwnd, c) + 1;
        for (int k = 0; k < page; k++) {
            int i = txNthVisible(c, c->iTopRow + k);
            if (i < 0) break;
            TXNODE *n = txRowAt(c, i);
            // The row's bit is set exactly when one of its cells is selected, so rows without it
            // need no look at their cells.
            if (!(n->wState & TXIS_SELECTED)) continue;
            if (c->dwFlags & TXS_FULLROWSELECT) {
                txCellOrRowRect(hwnd, c, i, -1, &rc);
                UnionRect(&all, &all, &rc);
                continue;
            }
            for (UINT col = 0; col < c->nColumns; col++)
                if (n->cells[col]->bState & TXIS_SELECTED) {
                    txCellOrRowRect(hwnd, c, i, (int)col, &rc);
                    UnionRect(&all, &all, &rc);
                }
        }
    }
    if (!IsRectEmpty(&all)) InvalidateRect(hwnd, &all, TRUE);
    return 0;
}

// Takes over a column width when the user has finished dragging a divider. Both character-set
// variants of the code are accepted, and notifications from other windows are ignored.
static LRESULT onHeaderNotify(HWND hwnd, TXCONTROL *c, NMHDR *h)
{
    if (h->hwndFrom != c->hwndHeader || (h->code != (UINT)HDN_ENDTRACKW && h->code != (UINT)HDN_ENDTRACKA))
        return 0;
    NMHEADERW *nh = (NMHEADERW *)h;
    if (nh->iItem < 0 || (UINT)nh->iItem >= c->nColumns) return 1;
    // The header fills in cxy only when the mask says so.
    if (nh->pitem && (nh->pitem->mask & HDI_WIDTH)) c->pcxColumns[nh->iItem] = nh->pitem->cxy;
    txUpdateHScroll(hwnd, c);
    InvalidateRect(hwnd, NULL, TRUE);
    return 0;
}

static LRESULT onStyleChanged(TXCONTROL *c, WPARAM which, STYLESTRUCT *ss)
{
    if (which != (WPARAM)GWL_STYLE || !ss) return 0;
    // A change of the check box style is not taken over, and neither are other style bits changed
    // in the same call.
    if ((ss->styleOld ^ ss->styleNew) & TXS_CHECKBOXES) return 1;
    // Replaces the style bits and keeps the control's internal flags.
    c->dwFlags = (c->dwFlags & ~TXF_STYLEMASK) | (ss->styleNew & TXF_STYLEMASK);
    return 0;
}

// ---- TXM_ handlers ----------------------------------------------------------------------

static LRESULT fail(DWORD code, LRESULT result)
{
    SetLastError(code);
    return result;
}

static LRESULT onInsertItem(TXCONTROL *c, TXINSERTSTRUCT *is)
{
    int err;
    // ERROR_OUTOFMEMORY leads to a retry after txResizeRows, which adds 16 slots when none is
    // free. Its own failure code is a different one, so a real shortage ends the loop.
    while ((err = txInsertItem(c, is)) == ERROR_OUTOFMEMORY)
        if ((err = txResizeRows(c)) != 0) break;
    SetLastError((DWORD)err);
    if (err) return 0;
    c->dwFlags |= TXF_LAYOUTDIRTY;
    return (LRESULT)is->item.hItem;
}

// Tells the parent before anything is freed, so that it can still use the param and child count
// passed along. A NULL handle empties the control. A subtree is announced once, by its top row,
// not row by row.
static LRESULT onDeleteItem(HWND hwnd, TXCONTROL *c, HTXITEM h)
{
    NMTXITEM nm;
    memset(&nm, 0, sizeof nm);
    if (h) {
        if (txFindItem(c, h) < 0) return fail(ERROR_BAD_ARGUMENTS, 0);
        nm.item.hItem = h;
        nm.item.mask = TXIF_PARAM | TXIF_CHILDREN;
        txGetItem(c, &nm.item);
    } else nm.item.mask = TXIF_PARAM | TXIF_CHILDREN;
    txNotify(hwnd, &nm.hdr, txWide(c) ? TXN_DELETEITEMW : TXN_DELETEITEMA);
    if (c->fDead) return 0;
    int err = 0;
    if (h) err = txDeleteItem(c, h, -1);     // found again: the parent may have changed the rows
    else txDeleteAll(c);
    // Gives back a block of 16 slots if that many are now free.
    if (!err) txResizeRows(c);
    SetLastError((DWORD)err);
    if (err) return 0;
    c->dwFlags |= TXF_LAYOUTDIRTY;
    return 1;
}

// Turns a relation into a row index and the index into a handle; an index of -1 comes out of
// txRowAt as NULL.
static LRESULT onGetNextItem(TXCONTROL *c, WPARAM code, LPARAM lParam)
{
    int i = -1;
    switch (code) {
    case TXGN_ROOT: i = c->nRows ? 0 : -1; break;
    case TXGN_NEXT: case TXGN_PREVIOUS: case TXGN_PARENT: case TXGN_CHILD: {
        // An unknown handle leaves i at -1. The first child needs no search, because it directly
        // follows its parent in display order.
        int j = txFindItem(c, (HTXITEM)lParam);
        if (j < 0) break;
        if (code == TXGN_NEXT) i = txGetNextSibling(c, j, FALSE);
        else if (code == TXGN_PREVIOUS) i = txGetPrevSibling(c, j);
        else if (code == TXGN_PARENT) i = txGetParent(c, j);
        else i = txRowAt(c, j)->nChildren ? j + 1 : -1;
        break;
    }
    case TXGN_CARET: txFixCaret(c); i = c->iCaretRow; break;
    case TXGN_BYPARAM: i = txFindByParam(c, lParam); break;
    default: break;
    }
    return (LRESULT)txRowAt(c, i);
}

static LRESULT onSetItem(HWND hwnd, TXCONTROL *c, TXITEM *it)
{
    BOOL expandChanged;
    int err = txSetItem(c, it, &expandChanged);
    SetLastError((DWORD)err);
    if (err) return 0;
    // Kept apart from the caller's structure, as the parent runs its own code in the notification
    // below.
    HTXITEM h = it->hItem;
    if (expandChanged) {
        txNotifyExpanded(c, txFindItem(c, h), hwnd);
        if (c->fDead) return 1;
    }
    RECT rc, client;
    int i = txFindItem(c, h);
    // txGetCellRect returns 0 on success. The repaint reaches from this row to the bottom of the
    // window, because expanding or collapsing moves the rows below.
    if (i >= 0 && !txGetCellRect(c, i, -1, &rc)) {
        GetClientRect(hwnd, &client);
        if (rc.top < client.bottom) {
            client.top = rc.top;
            InvalidateRect(hwnd, &client, TRUE);
        }
    }
    // The calls since the change may have left another error code behind.
    SetLastError(0);
    return 1;
}

// Moves the caret to a row, opens its collapsed ancestors and scrolls it into view. Rows are held
// as handles throughout, because expanding notifies the parent, which may insert or delete rows
// and so shift the indexes.
static LRESULT onSelectItem(HWND hwnd, TXCONTROL *c, WPARAM col, HTXITEM h)
{
    int i = h ? txFindItem(c, h) : -1;
    if (i < 0) return fail(ERROR_INVALID_HANDLE, 0);
    if (col >= c->nColumns) return fail(ERROR_BAD_ARGUMENTS, 0);
    txFixCaret(c);
    int oldRow = c->iCaretRow, oldCol = c->iCaretCol;
    HTXITEM hOld = txRowAt(c, oldRow);
    BOOL fullRow = (c->dwFlags & TXS_FULLROWSELECT) != 0;
    // In full-row mode the column is ignored, so choosing another column of the same row is no
    // move.
    BOOL moved = i != oldRow || (!fullRow && (int)col != oldCol);
    c->iCaretRow = i;
    if (!fullRow) c->iCaretCol = (int)col;

    // Expand the collapsed ancestors, outermost first.
    UINT depth = h->wLevel, n = 0;
    HTXITEM *chain = depth ? (HTXITEM *)malloc(depth * sizeof(HTXITEM)) : NULL;
    // Fills the chain from the parent outwards, so reading it from the end gives the outermost
    // ancestor first. A row at level 3 has 3 entries. If the allocation failed, nothing is
    // expanded, but the caret still moves.
    for (int a = txGetParent(c, i); chain && a >= 0 && n < depth; a = txGetParent(c, a)) chain[n++] = txRowAt(c, a);
    int firstOpened = -1;
    while (n-- > 0) {
        int a = txFindItem(c, chain[n]);
        // The test of the index comes first: it shows that the row still exists before its state
        // is read.
        if (a < 0 || (chain[n]->wState & TXIS_EXPANDED)) continue;
        txSetExpanded(c, a, TRUE);
        // The later ancestors lie below the first one opened, so its repaint already covers them.
        if (firstOpened < 0) {
            firstOpened = a;
            txInvalidateFrom(hwnd, c, a);
        }
        txNotifyExpanded(c, a, hwnd);
        if (c->fDead) { free(chain); return 1; }
    }
    free(chain);
    i = txFindItem(c, h);
    if (i < 0) return 1;
    // The index is written again, since the row may have moved meanwhile.
    c->iCaretRow = i;
    oldRow = hOld ? txFindItem(c, hOld) : -1;
    // Scrolling has to come before the rectangles are computed, as they depend on the scroll
    // position.
    txScrollIntoView(hwnd, c);
    if (c->fDead) return 1;
    RECT rc;
    txCellOrRowRect(hwnd, c, oldRow, oldCol, &rc);
    if (!IsRectEmpty(&rc)) InvalidateRect(hwnd, &rc, TRUE);
    txCellOrRowRect(hwnd, c, i, c->iCaretCol, &rc);
    if (!IsRectEmpty(&rc)) InvalidateRect(hwnd, &rc, TRUE);
    // Sent last, so the record is not used again after the parent's code has run.
    if (moved) txNotifySelChanged(c, i, c->iCaretCol, oldRow, oldCol, hwnd, TXC_UNKNOWN);
    return 1;
}

// Returns the index of the new column or -1. The title is copied before anything changes, so a
// shortage of memory there leaves the record and the header as they were.
static LRESULT onInsertColumn(HWND hwnd, TXCONTROL *c, WPARAM pos, TXCOLUMN *col)
{
    if (!col) return fail(ERROR_INVALID_HANDLE, -1);
    HDITEMW hi;
    memset(&hi, 0, sizeof hi);
    hi.mask = HDI_WIDTH | HDI_FORMAT;
    hi.cxy = col->cx;
    hi.fmt = HDF_STRING;
    void *title = NULL;
    if (col->pszText) {
        if (!(title = titleCopy(c, col->pszText, col->cchTextMax))) return fail(ERROR_NOT_ENOUGH_MEMORY, -1);
        hi.mask |= HDI_TEXT;
        hi.pszText = (LPWSTR)title;
    }
    int err = txAddColumn(c, col);
    if (err) {
        free(title);
        return fail((DWORD)err, -1);
    }
    UINT last = c->nColumns - 1;
    LRESULT r = (LRESULT)last;
    if (pos >= last) headerItem(c, HDM_INSERTITEMW, HDM_INSERTITEMA, last, &hi);
    else {
        headerItem(c, HDM_INSERTITEMW, HDM_INSERTITEMA, pos, &hi);
        // The record gained its column at the end, while the header item was inserted in place.
        // With 3 columns and pos 1, column 3 is moved to 1 to match.
        txMoveColumn(c, last, (UINT)pos);
        r = (LRESULT)pos;
    }
    free(title);
    txUpdateHScroll(hwnd, c);
    SetLastError(0);
    return r;
}

// The record can only drop its last column, so the wanted one is first moved to the end. An index
// past the end deletes the last column.
static LRESULT onDeleteColumn(HWND hwnd, TXCONTROL *c, WPARAM col)
{
    // With no columns, the subtraction below would wrap around.
    if (!c->nColumns) return fail(ERROR_OUTOFMEMORY, 0);
    UINT last = c->nColumns - 1;
    if (col < last) {
        int err = txMoveColumn(c, (UINT)col, last);
        if (err) return fail((DWORD)err, 0);
        // Waits until the move has succeeded, so that a failure leaves the header in step with the
        // record.
        SendMessageW(c->hwndHeader, HDM_DELETEITEM, col, 0);
    } else SendMessageW(c->hwndHeader, HDM_DELETEITEM, last, 0);
    int err = txRemoveLastColumn(c);
    if (err) return fail((DWORD)err, 0);
    txUpdateHScroll(hwnd, c);
    return 1;
}

// Widths come from the record and titles from the header, which writes straight into the caller's
// buffer.
static LRESULT onGetColumn(TXCONTROL *c, WPARAM col, TXCOLUMN *tc)
{
    if (col >= c->nColumns || !tc) return 0;
    if (tc->mask & TXCF_WIDTH) tc->cx = c->pcxColumns[col];
    if (!(tc->mask & TXCF_TEXT)) return 1;
    if (!tc->pszText || tc->cchTextMax <= 0) return 0;
    HDITEMW hi;
    memset(&hi, 0, sizeof hi);
    hi.mask = HDI_TEXT;
    hi.pszText = (LPWSTR)tc->pszText;
    // cchTextMax counts bytes: 7 bytes hold 3 wide characters, and a single byte holds none and is
    // refused below.
    hi.cchTextMax = txWide(c) ? tc->cchTextMax / 2 : tc->cchTextMax;
    if (hi.cchTextMax <= 0) return 0;
    return headerItem(c, HDM_GETITEMW, HDM_GETITEMA, col, &hi);
}

static LRESULT onSetColumn(HWND hwnd, TXCONTROL *c, WPARAM col, TXCOLUMN *tc)
{
    if (col >= c->nColumns || !tc) return 0;
    HDITEMW hi;
    memset(&hi, 0, sizeof hi);
    void *title = NULL;
    if (tc->mask & TXCF_WIDTH) {
        c->pcxColumns[col] = tc->cx;
        hi.mask |= HDI_WIDTH;
        hi.cxy = tc->cx;
        InvalidateRect(hwnd, NULL, TRUE);
    }
    if (tc->mask & TXCF_TEXT) {
        // Two zero bytes form an empty string in either character set.
        static const BYTE none[2] = { 0, 0 };
        title = titleCopy(c, tc->pszText ? tc->pszText : none, tc->pszText ? tc->cchTextMax : 0);
        // If the copy failed, the title stays as it is, but a new width is still passed on.
        if (title) {
            hi.mask |= HDI_TEXT;
            hi.pszText = (LPWSTR)title;
        }
    }
    LRESULT r = headerItem(c, HDM_SETITEMW, HDM_SETITEMA, col, &hi);
    free(title);
    return r;
}

// Repaints the cell or row named by the item; if it is missing, unknown or has no rectangle, the
// whole control is repainted.
static LRESULT onRedrawItem(HWND hwnd, TXCONTROL *c, TXITEM *it)
{
    RECT rc;
    int i = it ? txFindItem(c, it->hItem) : -1;
    if (i >= 0 && !txGetCellRect(c, i, it->column, &rc)) InvalidateRect(hwnd, &rc, TRUE);
    else InvalidateRect(hwnd, NULL, TRUE);
    return 1;
}

static LRESULT onGetItemRect(TXCONTROL *c, TXITEM *it, RECT *rc)
{
    if (!it || !rc) return fail(ERROR_INVALID_HANDLE, 0);
    int i = txFindItem(c, it->hItem);
    // An unknown item also empties the caller's rectangle.
    int err = i < 0 ? (SetRectEmpty(rc), ERROR_BAD_ARGUMENTS) : txGetCellRect(c, i, it->column, rc);
    SetLastError((DWORD)err);
    return !err;
}

static LRESULT onGetCaret(TXCONTROL *c, TXITEM *it)
{
    if (!it) return fail(ERROR_INVALID_HANDLE, 0);
    txFixCaret(c);
    it->hItem = txRowAt(c, c->iCaretRow);
    // Column -1 stands for the whole row.
    it->column = (c->dwFlags & TXS_FULLROWSELECT) ? -1 : c->iCaretCol;
    return 1;
}

// The previous list goes back to the caller, who owns it from then on. The list left in a slot is
// destroyed along with the control.
static LRESULT onSetImageList(TXCONTROL *c, WPARAM which, HIMAGELIST himl)
{
    HIMAGELIST *slot = which == TXSIL_NORMAL ? &c->himlNormal : which == TXSIL_STATE ? &c->himlState : NULL;
    if (!slot) return 0;
    HIMAGELIST old = *slot;
    *slot = himl;
    return (LRESULT)old;
}

static LRESULT dispatch(HWND hwnd, TXCONTROL *c, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_DESTROY: destroyRecord(hwnd, c); return 0;
    // The class styles cause a full repaint on a size change, and that paint then renews the page
    // size because of the flag.
    case WM_SIZE: c->dwFlags |= TXF_LAYOUTDIRTY; txUpdateHScroll(hwnd, c); return 1;
    case WM_PAINT: return onPaint(hwnd, c);
    case WM_SETFOCUS: return onFocus(hwnd, c, TRUE);
    case WM_KILLFOCUS: return onFocus(hwnd, c, FALSE);
    case WM_MOUSEACTIVATE: SetFocus(hwnd); return MA_ACTIVATE;
    case WM_NOTIFY: return lp ? onHeaderNotify(hwnd, c, (NMHDR *)lp) : 0;
    case WM_STYLECHANGED: return onStyleChanged(c, wp, (STYLESTRUCT *)lp);
    // Inside a dialog, the arrow keys then reach the control instead of moving the focus.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: return txOnKeyDown(hwnd, c, wp, lp);
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK:
        return txOnMouse(hwnd, c, msg, lp);
    case WM_MOUSEWHEEL:
        // The high word is signed; its sign gives the direction, and each message scrolls one line
        // whatever the distance.
        return txOnVScroll(hwnd, c, (short)HIWORD(wp) > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
    case WM_VSCROLL: return txOnVScroll(hwnd, c, LOWORD(wp), lp);
    case WM_HSCROLL: return txOnHScroll(hwnd, c, LOWORD(wp), lp);

    case TXM_INSERTITEM:
        if (!lp) return fail(ERROR_INVALID_HANDLE, 0);
        return onInsertItem(c, (TXINSERTSTRUCT *)lp);
    case TXM_DELETEITEM: return onDeleteItem(hwnd, c, (HTXITEM)lp);
    case TXM_SETITEMPOSITION: {
        int err = txMoveItem(c, (TXITEMPOSITION *)lp);
        if (err) return fail((DWORD)err, 0);
        c->dwFlags |= TXF_LAYOUTDIRTY;
        if (wp) InvalidateRect(hwnd, NULL, TRUE);
        return 1;
    }
    case TXM_GETITEM: {
        int err = txGetItem(c, (TXITEM *)lp);
        SetLastError((DWORD)err);
        return !err;
    }
    case TXM_SETITEM: return onSetItem(hwnd, c, (TXITEM *)lp);
    case TXM_GETNEXTITEM: return onGetNextItem(c, wp, lp);
    case TXM_GETITEMRECT: return onGetItemRect(c, (TXITEM *)wp, (RECT *)lp);
    case TXM_REDRAWITEM: return onRedrawItem(hwnd, c, (TXITEM *)wp);
    case TXM_GETCARET: return onGetCaret(c, (TXITEM *)wp);
    case TXM_SELECTITEM: return onSelectItem(hwnd, c, wp, (HTXITEM)lp);
    case TXM_GETCOUNT: return (LRESULT)c->nRows;
    case TXM_GETINDENT: return c->cxIndent;
    case TXM_SETINDENT: c->cxIndent = (int)wp; return 0;
    case TXM_GETIMAGELIST:
        return (LRESULT)(wp == TXSIL_NORMAL ? c->himlNormal : wp == TXSIL_STATE ? c->himlState : NULL);
    case TXM_SETIMAGELIST: return onSetImageList(c, wp, (HIMAGELIST)lp);
    case TXM_INSERTCOLUMN: return onInsertColumn(hwnd, c, wp, (TXCOLUMN *)lp);
    case TXM_DELETECOLUMN: return onDeleteColumn(hwnd, c, wp);
    case TXM_GETCOLUMN: return onGetColumn(c, wp, (TXCOLUMN *)lp);
    case TXM_SETCOLUMN: return onSetColumn(hwnd, c, wp, (TXCOLUMN *)lp);
    default: return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

// There is no record before WM_CREATE has succeeded or after WM_DESTROY, so those messages get
// default handling.
LRESULT CALLBACK TreeControlExProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    TXCONTROL *c = txFromWindow(hwnd);
    if (!c) {
        if (msg == WM_CREATE) return onCreate(hwnd, (CREATESTRUCTW *)lParam);
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    // Calls nest, because a parent may send messages from within a notification.
    c->nBusy++;
    LRESULT r = dispatch(hwnd, c, msg, wParam, lParam);
    // If the parent destroys the control while a click is handled, WM_DESTROY runs at depth 2 and
    // leaves the count at 1, so the record survives until the click handler has returned.
    if (--c->nBusy == 0 && c->fDead) txFreeControl(c);
    return r;
}
