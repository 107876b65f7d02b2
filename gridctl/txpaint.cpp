// Painting of the grid control: grid lines, tree lines, +/- buttons, check boxes, row images,
// the highlight of the caret and of selected cells, and the cell texts. Only the rows that
// meet the paint rectangle are visited.
#include "txcontrol.h"
#include <stdlib.h>

// Paints back to front: txPaint draws the grid lines, then hands the rows from top to bottom to
// paintRow, whose highlights and texts cover them. A bit set with one bit for each level tells
// whether the branch at that level goes on below the current row. txPaint fills it for the first
// row and its ancestors, and paintRow renews the bit of its own level, so the rows must be painted
// in display order.
static void vline(HDC hdc, int x, int y0, int y1) { MoveToEx(hdc, x, y0, NULL); LineTo(hdc, x, y1); }
static void hline(HDC hdc, int x0, int x1, int y) { MoveToEx(hdc, x0, y, NULL); LineTo(hdc, x1, y); }

static BOOL hasNextSibling(TXCONTROL *c, int i) { return txGetNextSibling(c, i, FALSE) >= 0; }

static void setBit(BYTE *bits, UINT level, BOOL on)
{
    // Level 10, for example, is bit 2 of byte 1.
    if (on) bits[level >> 3] |= (BYTE)(1 << (level & 7));
    else bits[level >> 3] &= (BYTE)~(1 << (level & 7));
}

static BOOL getBit(const BYTE *bits, UINT level) { return (bits[level >> 3] >> (level & 7)) & 1; }

static void paintRow(HWND hwnd, HDC hdc, const RECT *rcPaint, TXCONTROL *c, int i, TXNODE *n,
                     int top, BYTE *bits, BOOL focus)
{
    int bottom = top + c->cyRow;
    TXROWLAYOUT lay;
    txRowLayout(c, n, &lay);

    // The bit set is NULL when its allocation failed; the row is then painted without tree lines.
    // A childless row at level 0 has nothing to connect.
    if ((c->dwFlags & TXS_HASLINES) && bits && (n->wLevel > 0 || n->nChildren)) {
        int x = lay.xIndent + c->xOrigin + 6, mid = top + c->cyRow / 2;
        // With an image list or check boxes the branch spans a full indent; otherwise it stops
        // short, at 17 - 8 = 9 pixels for an indent of 17.
        int len = (c->himlNormal || (c->dwFlags & TXS_CHECKBOXES)) ? c->cxIndent : c->cxIndent - c->cxIndent / 2;
        hline(hdc, x, x + len, mid);
        if (n->wLevel > 0) {
            BOOL next = hasNextSibling(c, i);
            vline(hdc, x, top, next ? bottom : mid);
            // Deeper rows of this branch read the bit to decide whether the line runs through
            // them. A bit left by an earlier branch is overwritten here before such a row reads
            // it.
            setBit(bits, n->wLevel, next);
            // lv is unsigned, so the loop must end at 1; level 0 has no vertical line.
            for (UINT lv = n->wLevel - 1u; lv >= 1; lv--) {
                x -= c->cxIndent;
                if (x < rcPaint->left - c->cxIndent) break;   // the rest lies left of the paint area
                if (getBit(bits, lv)) vline(hdc, x, top, bottom);
            }
        }
    }
    int mid = top + c->cyRow / 2;
    if (n->nChildren && lay.fButtonPlace)
        ImageList_Draw(c->himlState, (n->wState & TXIS_EXPANDED) ? 1 : 0, hdc,
                       lay.xIndent + c->xOrigin, mid - 6, ILD_TRANSPARENT);
    if (c->dwFlags & TXS_CHECKBOXES)
        ImageList_Draw(c->himlState, (n->wState & TXIS_CHECKED) ? 3 : 2, hdc,
                       lay.xCheck + c->xOrigin, bottom - TX_STATEIMG, ILD_TRANSPARENT);
    if (lay.iImage != -1) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(c->himlNormal, &cx, &cy);
        ImageList_Draw(c->himlNormal, lay.iImage, hdc, lay.xImage + c->xOrigin, mid - cy / 2, ILD_TRANSPARENT);
    }

    BOOL fullRow = (c->dwFlags & TXS_FULLROWSELECT) != 0;
    BOOL caretRow = i == c->iCaretRow;
    int left = c->xOrigin;
    HBRUSH brush = GetSysColorBrush(focus ? COLOR_HIGHLIGHT : COLOR_APPWORKSPACE);
    for (UINT k = 0; k < c->nColumns; k++) {
        int right = left + c->pcxColumns[k];
        int textX = k == 0 ? lay.xText + c->xOrigin : left + 3;
        if (left > rcPaint->right) break;
        if (right + 1 >= rcPaint->left) {
            TXCELL *cell = n->cells[k];
            BOOL lit = (caretRow && (fullRow || (int)k == c->iCaretCol)) || (cell->bState & TXIS_SELECTED) ||
                       (fullRow && (n->wState & TXIS_SELECTED));
            if (lit) {
                // FillRect leaves out the right and bottom edges, so the extra pixel lets the
                // highlight cover the grid lines there.
                RECT rc = { textX - 3, top, right + 1, bottom + 1 };
                FillRect(hdc, &rc, brush);
                DrawFocusRect(hdc, &rc);
            }
            UINT bytes = txCellBytes(cell);
            if (bytes) {
                RECT rc = { textX, top, right, bottom };
                if (txWide(c)) ExtTextOutW(hdc, textX, top, ETO_CLIPPED, &rc, (LPCWSTR)cell->text, bytes / 2, NULL);
                else ExtTextOutA(hdc, textX, top, ETO_CLIPPED, &rc, (LPCSTR)cell->text, bytes, NULL);
            }
        }
        left = right;
    }
}

UINT txPaint(HWND hwnd, HDC hdc, const RECT *rcPaint, TXCONTROL *c)
{
    // 8192 bytes hold 65536 bits, one for each value of a 16-bit level.
    BYTE *bits = (BYTE *)calloc(8192, 1);
    IntersectClipRect(hdc, rcPaint->left, rcPaint->top, rcPaint->right, rcPaint->bottom);
    HGDIOBJ oldFont = SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(hdc, TRANSPARENT);

    HGDIOBJ oldPen = SelectObject(hdc, GetStockObject(BLACK_PEN));
    if (c->dwFlags & TXS_GRIDLINES) {
        HPEN pen = CreatePen(PS_SOLID, 1, c->crGrid);
        if (pen) SelectObject(hdc, pen);
        int y = c->cyHeader + c->cyRow;
        // Skips whole rows: with a header of 20 and rows of 16 the first line is at 36, and a
        // paint top of 105 gives 36 + 69 / 16 * 16 = 100, the last line at or above it.
        if (rcPaint->top > y) y += (rcPaint->top - y) / c->cyRow * c->cyRow;
        for (;; y += c->cyRow) {
            hline(hdc, 0, rcPaint->right, y);
            if (y >= rcPaint->bottom) break;
        }
        // Summed in 64 bits so that very wide columns cannot overflow the position.
        long long x = c->xOrigin;
        for (UINT k = 0; k < c->nColumns && x <= rcPaint->right; k++) {
            x += c->pcxColumns[k];
            if (x >= rcPaint->left && x <= rcPaint->right) vline(hdc, (int)x, 0, rcPaint->bottom);
        }
        // A pen must be deselected before it is deleted, and the tree lines are drawn with the
        // black one.
        SelectObject(hdc, GetStockObject(BLACK_PEN));
        if (pen) DeleteObject(pen);
    }

    // The first row that meets the paint rectangle.
    UINT skip = rcPaint->top > c->cyHeader ? (UINT)(rcPaint->top - c->cyHeader) / c->cyRow : 0;
    int top = c->cyHeader + (int)(skip * c->cyRow);
    int i = txNthVisible(c, c->iTopRow + skip);
    // The rows above are not painted, so paintRow has not set these bits; without them, lines from
    // further up would break off at the paint edge.
    if (i >= 0 && bits && (c->dwFlags & TXS_HASLINES)) {
        // Continuation bits of the first row's ancestors.
        for (int a = i; a >= 0; a = txGetParent(c, a)) {
            TXNODE *n = txRowAt(c, a);
            if (n->wLevel == 0) break;
            setBit(bits, n->wLevel, hasNextSibling(c, a));
        }
    }
    BOOL focus = GetFocus() == hwnd;
    while (i >= 0 && top < rcPaint->bottom) {
        paintRow(hwnd, hdc, rcPaint, c, i, txRowAt(c, i), top, bits, focus);
        top += c->cyRow;
        i = txGetNextVisible(c, i);
    }
    SelectObject(hdc, oldPen);
    SelectObject(hdc, oldFont);
    free(bits);
    return txVisibleCount(c);
}
