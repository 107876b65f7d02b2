// Content changes of the grid control: row insertion and moving, columns, item get and set.
// Each operation returns 0 or a Windows error code; the window procedure turns it into the
// message result and the last error.
#include "txcontrol.h"
#include <stdlib.h>
#include <string.h>

// A cell holding cb bytes of text (none for a NULL text or a size of 0 or less; whole
// characters only in the wide class). NULL with *err 8 when memory runs out.
TXCELL *txNewCell(const void *text, int cb, BOOL wide, LPARAM lParam, int *err)
{
    if (!text || cb <= 0) cb = 0;
    // Clearing the lowest bit drops half a character: 5 bytes become 4.
    if (wide) cb &= ~1;
    size_t size = offsetof(TXCELL, text) + (size_t)cb + 1;
    if (size < (size_t)cb) { *err = ERROR_NOT_ENOUGH_MEMORY; return NULL; }
    TXCELL *cell = (TXCELL *)malloc(size);
    if (!cell) { *err = ERROR_NOT_ENOUGH_MEMORY; return NULL; }
    // The stored size counts one zero byte even for wide text, so 4 bytes of text give 5. Code
    // that hands out wide text has to add the full two-byte terminator itself, as txGetItem does.
    cell->cbSize = (UINT)cb + 1;
    cell->bState = 0;
    cell->lParam = lParam;
    if (cb) memcpy(cell->text, text, (size_t)cb);
    cell->text[cb] = 0;
    return cell;
}

// Column -1 stands for the row as a whole. Column 0 passes even when the control has no columns,
// so callers must check nColumns before they touch cells[0].
static BOOL validColumn(TXCONTROL *c, int col)
{
    return col == -1 || col == 0 || (col > 0 && (UINT)col < c->nColumns);
}

// Works out the display index first, then builds the complete row, and links it into the store
// last. Everything that reports failure comes before txStoreInsert, so an error leaves the
// existing rows and counts as they were.
int txInsertItem(TXCONTROL *c, TXINSERTSTRUCT *is)
{
    if (!c || !is || !is->hInsertAfter) return ERROR_INVALID_HANDLE;
    // Slots are not added here; a caller has to make room before inserting.
    if (c->nRows >= c->nSlots) return ERROR_OUTOFMEMORY;
    HTXITEM after = is->hInsertAfter;
    UINT level = 0, pos;
    TXNODE *parent = NULL;
    if (!is->hParent) {
        if (after == TXI_FIRST) pos = 0;
        else if (after == TXI_LAST) pos = c->nRows;
        else {
            int j = txFindItem(c, after);
            if (j < 0 || txRowAt(c, j)->wLevel != 0) return ERROR_BAD_ARGUMENTS;
            // With TRUE, txGetNextSibling gives the index just past the row's whole subtree. If
            // the row is at 0 and has two descendants at 1 and 2, the new row goes to 3.
            pos = (UINT)txGetNextSibling(c, j, TRUE);
        }
    } else {
        int p = txFindItem(c, is->hParent);
        if (p < 0) return ERROR_BAD_ARGUMENTS;
        parent = txRowAt(c, p);
        level = parent->wLevel + 1u;
        // The level is computed as UINT and checked before it is narrowed to a WORD, where 65536
        // would wrap to 0.
        if (level > TX_MAXLEVEL) return ERROR_BAD_ARGUMENTS;
        if (after == TXI_FIRST) pos = (UINT)p + 1;
        else if (after == TXI_LAST) pos = (UINT)txGetNextSibling(c, p, TRUE);
        else {
            int j = txFindItem(c, after);
            // The row to insert after must be a direct child of the given parent; a deeper
            // descendant is refused.
            if (j < 0 || txGetParent(c, j) != p) return ERROR_BAD_ARGUMENTS;
            pos = (UINT)txGetNextSibling(c, j, TRUE);
        }
    }

    TXNODE *n = (TXNODE *)calloc(1, sizeof(TXNODE));
    int err = ERROR_NOT_ENOUGH_MEMORY;
    if (!n) return err;
    // With no columns the row gets no cell array, and its text and param are not kept.
    if (c->nColumns) {
        n->cells = (TXCELL **)calloc(c->nColumns, sizeof(TXCELL *));
        if (!n->cells) { free(n); return err; }
        BOOL ok = (n->cells[0] = txNewCell(is->item.pszText, is->item.cchTextMax, txWide(c),
                                           is->item.lParam, &err)) != NULL;
        for (UINT k = 1; ok && k < c->nColumns; k++)
            ok = (n->cells[k] = txNewCell(NULL, 0, FALSE, 0, &err)) != NULL;
        if (!ok) {
            // calloc left the pointers that were not reached at NULL, so freeing all of them is
            // correct wherever the loop stopped.
            for (UINT k = 0; k < c->nColumns; k++) free(n->cells[k]);
            free(n->cells);
            free(n);
            return err;
        }
    }
    if (!txHandleAdd(c, n)) {
        for (UINT k = 0; k < c->nColumns; k++) free(n->cells[k]);
        free(n->cells);
        free(n);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    n->cbSize = sizeof(TXNODE);
    n->wLevel = (WORD)level;
    // The mask lets through bits 4, 5 and 8 to 15 of the caller's state. In a check box grid a new
    // row starts checked whatever the caller passed.
    n->wState = (WORD)((is->item.state & 0xFF30) | ((c->dwFlags & TXS_CHECKBOXES) ? TXIS_CHECKED : 0));
    n->iImage = is->item.iImage;
    n->iExpandedImage = is->item.iSelectedImage;
    // A row is hidden when its parent is hidden or collapsed. This is set before txStoreInsert, as
    // the store counts visible rows per subtree.
    n->fHidden = parent && (parent->fHidden || !(parent->wState & TXIS_EXPANDED));
    txStoreInsert(c, pos, n);
    if (parent) parent->nChildren++;
    txParamAdd(c, n);
    is->item.hItem = n;
    return 0;
}

// Moves a row with all its descendants as one run: find the target index, cut the run out, adjust
// levels and child counts, paste it and recompute the hidden bits. Until the cut, all indices
// refer to the old order.
int txMoveItem(TXCONTROL *c, TXITEMPOSITION *ip)
{
    if (!c || !ip || !ip->hInsertAfter) return ERROR_INVALID_HANDLE;
    int i = txFindItem(c, ip->hItem);
    if (i < 0) return ERROR_BAD_ARGUMENTS;
    int dest, np = -1;
    if ((ULONG_PTR)ip->hInsertAfter <= 0xFFFF0000u) {
        int j = txFindItem(c, ip->hInsertAfter);
        if (j < 0) return ERROR_BAD_ARGUMENTS;
        np = txGetParent(c, j);
        dest = txGetNextSibling(c, j, TRUE);
    } else if (ip->hParent) {
        np = txFindItem(c, ip->hParent);
        if (np < 0) return ERROR_BAD_ARGUMENTS;
        if (ip->hInsertAfter == TXI_FIRST) dest = np + 1;
        else if (ip->hInsertAfter == TXI_LAST) dest = txGetNextSibling(c, np, TRUE);
        else return ERROR_BAD_ARGUMENTS;
    } else {
        dest = ip->hInsertAfter == TXI_FIRST ? 0 : (int)c->nRows;
    }
    // The run length includes the row itself: if the row is at 4 and its subtree ends before 7, n
    // is 3.
    int n = txGetNextSibling(c, i, TRUE) - i;
    // For that run the targets 5, 6 and 7 are refused. This also rules out a new parent inside the
    // run, since any place below the moved row falls in this range.
    if (dest > i && dest - i <= n) return ERROR_DIRECTORY;

    // Rows are held by pointer from here on, because the cut shifts the indices while the records
    // keep their addresses.
    TXNODE *row = txRowAt(c, i);
    TXNODE *oldParent = row->wLevel ? txRowAt(c, txGetParent(c, i)) : NULL;
    TXNODE *newParent = np >= 0 ? txRowAt(c, np) : NULL;
    int newLevel = newParent ? newParent->wLevel + 1 : 0;
    int delta = newLevel - (int)row->wLevel;
    TXNODE *run = txStoreCut(c, (UINT)i, (UINT)n);
    // The deepest level of the run can be read from its root only once it is cut out. On overflow
    // it goes back to its old index, and nothing else has been changed yet.
    if ((int)run->wMaxLevel + delta > TX_MAXLEVEL) {
        txStorePaste(c, (UINT)i, run);
        return ERROR_BAD_ARGUMENTS;
    }
    if (oldParent != newParent) {
        if (oldParent) oldParent->nChildren--;
        if (newParent) newParent->nChildren++;
    }
    txShiftLevels(run, delta);
    // The cut moved everything behind the run forward by n: moving 3 rows from 2 to a target of 8
    // means pasting at 5.
    if (dest > i) dest -= n;
    txStorePaste(c, (UINT)dest, run);
    txRelabel(c, (UINT)dest, (UINT)n,
              newParent && (newParent->fHidden || !(newParent->wState & TXIS_EXPANDED)));
    return 0;
}

// Adds an empty cell at the end of every row. nColumns is raised only after all rows have theirs,
// so after a failure the longer arrays do no harm: the extra entry lies beyond the count.
int txAddColumn(TXCONTROL *c, TXCOLUMN *col)
{
    int *w = (int *)realloc(c->pcxColumns, (c->nColumns + 1) * sizeof(int));
    if (!w) return ERROR_NOT_ENOUGH_MEMORY;
    c->pcxColumns = w;
    w[c->nColumns] = col->cx;
    UINT k = c->nColumns, done = 0;
    BOOL ok = TRUE;
    int err = 0;
    txForEach(c->root, [&](TXNODE *n) {
        if (!ok) return;
        TXCELL **cells = (TXCELL **)realloc(n->cells, (k + 1) * sizeof(TXCELL *));
        if (!cells) { ok = FALSE; return; }
        n->cells = cells;
        if (!(cells[k] = txNewCell(NULL, 0, FALSE, 0, &err))) { ok = FALSE; return; }
        done++;
    });
    if (!ok) {
        UINT undo = 0;
        txForEach(c->root, [&](TXNODE *n) {
            // Both passes go in display order, so the first done rows are exactly those that got a
            // cell. The row that failed may still have its shorter array, so its entry k must not
            // be touched.
            if (undo++ < done) { free(n->cells[k]); n->cells[k] = NULL; }
        });
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    c->nColumns++;
    // The param map is built from column 0, so it has to be made anew when the first column
    // appears.
    if (k == 0) txParamRebuild(c);
    return 0;
}

int txRemoveLastColumn(TXCONTROL *c)
{
    if (!c->nColumns) return ERROR_OUTOFMEMORY;
    // After the decrement k is both the index of the cell to remove and the number of columns that
    // remain.
    UINT k = --c->nColumns;
    if (k == 0) txParamRebuild(c);       // no column 0 left: the map goes
    txForEach(c->root, [k](TXNODE *n) {
        free(n->cells[k]);
        n->cells[k] = NULL;
        if (k == 0) {
            free(n->cells);
            n->cells = NULL;
        } else {
            TXCELL **cells = (TXCELL **)realloc(n->cells, k * sizeof(TXCELL *));
            // If shrinking fails, the old block is still valid and merely larger than needed, so
            // it is kept.
            if (cells) n->cells = cells;
        }
        // The removed cell may have been the one that was selected, so the row's own selection
        // state is worked out again from the remaining cells.
        txSyncRowSelected(n, k);
    });
    return 0;
}

// Takes one entry out and closes the gap towards its new place. Moving 0 to 2 turns A B C into B C
// A; moving 2 to 0 turns it into C A B. The value is saved first because memmove overwrites it in
// the first case.
template <class T> static void moveEntry(T *a, UINT from, UINT to)
{
    T v = a[from];
    if (from < to) memmove(a + from, a + from + 1, (to - from) * sizeof(T));
    else memmove(a + to + 1, a + to, (from - to) * sizeof(T));
    a[to] = v;
}

int txMoveColumn(TXCONTROL *c, UINT from, UINT to)
{
    if (from == to || from >= c->nColumns || to >= c->nColumns) return ERROR_BAD_ARGUMENTS;
    moveEntry(c->pcxColumns, from, to);
    txForEach(c->root, [=](TXNODE *n) { moveEntry(n->cells, from, to); });
    // A move to or from position 0 gives the rows a different column 0, and with it different
    // params to look up.
    if (from == 0 || to == 0) txParamRebuild(c);
    return 0;
}

// Fills only the fields named in the mask. Without a cell, for column -1 or a control with no
// columns, text requests fail or give an empty string and the param reads as 0.
int txGetItem(TXCONTROL *c, TXITEM *it)
{
    if (!it) return ERROR_INVALID_HANDLE;
    int i = txFindItem(c, it->hItem);
    if (i < 0 || !validColumn(c, it->column)) return ERROR_BAD_ARGUMENTS;
    TXNODE *n = txRowAt(c, i);
    int col = it->column;
    TXCELL *cell = (col >= 0 && c->nColumns) ? n->cells[col] : NULL;
    UINT mask = it->mask & 0xFF;
    if (mask & TXIF_TEXT) {
        if (col < 0) return ERROR_BAD_ARGUMENTS;
        UINT cs = txWide(c) ? 2 : 1;
        if (!cell) {
            if (!it->pszText || it->cchTextMax <= 0) return ERROR_BAD_ARGUMENTS;
            if ((UINT)it->cchTextMax >= cs) memset(it->pszText, 0, cs);
        } else if (!it->pszText) {
            // A NULL buffer asks for the size: the text bytes plus one.
            it->cchTextMax = (int)cell->cbSize;
        } else if (it->cchTextMax > 0) {
            // Whole characters and a full terminator, never past the buffer.
            UINT cap = (UINT)it->cchTextMax & ~(cs - 1);
            if (cap >= cs) {
                UINT n = txCellBytes(cell) & ~(cs - 1);
                if (n > cap - cs) n = cap - cs;
                memcpy(it->pszText, cell->text, n);
                memset((BYTE *)it->pszText + n, 0, cs);
            }
        }
    }
    if (mask & TXIF_IMAGE) it->iImage = n->iImage;
    if (mask & TXIF_SELECTEDIMAGE) it->iSelectedImage = n->iExpandedImage;
    if (mask & TXIF_CHILDREN) it->cChildren = n->nChildren;
    if (mask & TXIF_PARAM) it->lParam = cell ? cell->lParam : 0;
    if (mask & TXIF_STATE) {
        // A cell's state is put together from two places: the low five bits come from the cell,
        // the others from the row. Column -1 reads the row's word alone.
        if (col < 0) it->state = n->wState & it->stateMask;
        else it->state = (WORD)(((n->wState & 0xFFE0) | (cell ? cell->bState & 0x1F : 0)) & it->stateMask);
    }
    return 0;
}

int txSetItem(TXCONTROL *c, TXITEM *it, BOOL *expandChanged)
{
    *expandChanged = FALSE;
    if (!it) return ERROR_INVALID_HANDLE;
    int i = txFindItem(c, it->hItem);
    UINT mask = it->mask & 0xFF;
    int col = it->column;
    // These checks come before any change. The child count follows from the tree and cannot be
    // set, and a param belongs to a cell, so it needs a column.
    if (i < 0 || !validColumn(c, col) || (mask & TXIF_CHILDREN) || ((mask & TXIF_PARAM) && col < 0))
        return ERROR_BAD_ARGUMENTS;
    TXNODE *n = txRowAt(c, i);
    if (mask & TXIF_TEXT) {
        if (col < 0 || !c->nColumns) return ERROR_BAD_ARGUMENTS;
        int err = 0;
        TXCELL *old = n->cells[col];
        // Text is handled first because it is the step that can run out of memory; the row is then
        // still unchanged. The old param and state are carried over, so the param map needs no
        // update.
        TXCELL *cell = txNewCell(it->pszText, it->cchTextMax, txWide(c), old->lParam, &err);
        if (!cell) return err;
        cell->bState = old->bState;
        n->cells[col] = cell;
        free(old);
    }
    if (mask & TXIF_IMAGE) n->iImage = it->iImage;
    if (mask & TXIF_SELECTEDIMAGE) n->iExpandedImage = it->iSelectedImage;
    if ((mask & TXIF_PARAM) && c->nColumns) {
        // The row is filed under its present param, so it must leave the map before the value
        // changes and enter it again afterwards.
        if (col == 0) txParamRemove(c, n);
        n->cells[col]->lParam = it->lParam;
        if (col == 0) txParamAdd(c, n);
    }
    if (mask & TXIF_STATE) {
        WORD set = it->state & it->stateMask;
        BOOL wasExpanded = (n->wState & TXIS_EXPANDED) != 0;
        // The expanded bit is deliberately kept as it was. Visible row counts depend on it, so a
        // change has to go through txSetExpanded below, which needs to find the old value.
        n->wState = (WORD)((n->wState & 0xFF80) | (set & 0x7F & ~TXIS_EXPANDED) | (n->wState & TXIS_EXPANDED));
        if (!(set & TXIS_EXPANDED) != !wasExpanded) {
            txSetExpanded(c, i, (set & TXIS_EXPANDED) != 0);
            *expandChanged = TRUE;
        }
        if (col >= 0 && c->nColumns) n->cells[col]->bState = (BYTE)set;
        else if (col < 0 && (it->stateMask & TXIS_SELECTED))
            for (UINT k = 0; k < c->nColumns; k++) n->cells[k]->bState = (BYTE)(it->state & TXIS_SELECTED);
        // The flag is only ever switched on here; deselecting a row does not clear it, since other
        // cells may still be selected.
        if (it->stateMask & it->state & TXIS_SELECTED) c->dwFlags |= TXF_SELECTION;
        txSyncRowSelected(n, c->nColumns);
    }
    return 0;
}
