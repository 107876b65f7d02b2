// Internal records and operations of the grid control. Rows live in a balanced tree in
// display order (pre-order, each row carrying its level), so that lookups, insertions,
// deletions and moves cost O(log n) with 100,000 rows; row records stay at fixed addresses
// (the HTXITEM), and every incoming handle is checked against the control's own handle set
// before it is dereferenced.
#ifndef QAVO_TXCONTROL_H
#define QAVO_TXCONTROL_H

#include "TreeControlEx.h"

#define TXF_STYLEMASK   0x0000FFFF
#define TXF_SELECTION   0x00020000
#define TXF_LAYOUTDIRTY 0x00200000
#define TXF_UNICODE     0x10000000

#define TX_MAXLEVEL     65535
#define TX_BUTTONW      17
#define TX_CHECKW       15
#define TX_STATEIMG     13
#define TX_WNDEXTRA     30
#define TX_WNDPTR       12          // byte index of the TXCONTROL pointer in the extra bytes

// Hit codes.
#define TXHT_NOWHERE     0
#define TXHT_ONINDENT    1
#define TXHT_ONBUTTON    2
#define TXHT_ONSTATEICON 3
#define TXHT_ONICON      4
#define TXHT_ONLABEL     5
#define TXHT_PASTCOLUMNS 6          // right of the last column: a plain hit on the row

struct TXCELL {
    UINT   cbSize;                  // text bytes + 1 (the stored zero byte)
    BYTE   bState;
    LPARAM lParam;
    BYTE   text[1];
};

struct _TXNODE {
    UINT    cbSize;
    WORD    wLevel;
    WORD    wState;
    int     iImage;
    int     iExpandedImage;
    UINT    nChildren;
    TXCELL **cells;                 // nColumns cell pointers, a heap array of its own
    // Row store links: a treap ordered by display position.
    struct _TXNODE *left, *right, *up;
    UINT    prio;
    UINT    nSub;                   // rows in this tree node's subtree
    UINT    nSubVisible;            // of them, rows whose ancestors are all expanded
    WORD    wMinLevel, wMaxLevel;   // level range of the subtree
    BYTE    fHidden;                // some ancestor is collapsed
    UINT    iParamSlot;             // place in its param bucket
};
typedef struct _TXNODE TXNODE;

// Rows that share a column-0 param.
struct TXPBUCKET {
    LPARAM   key;
    UINT     n, cap;
    TXNODE **rows;
};

struct TXCONTROL {
    UINT    cbSize;
    DWORD   dwFlags;
    WORD    cyRow;
    short   cyHeader;
    int     cxIndent;
    int     iCaretRow;
    int     iCaretCol;
    COLORREF crGrid;
    UINT    iTopRow;
    int     xOrigin;
    UINT    nColumns;
    UINT    nRows;
    UINT    nSlots;                 // row slots in steps of 16, as the growth rule counts them
    UINT    nVisible;               // visible rows at the last recount
    HWND    hwndHeader;
    HIMAGELIST himlNormal;
    HIMAGELIST himlState;
    int    *pcxColumns;
    // Row store.
    TXNODE *root;
    UINT    seed;
    TXNODE **handles;               // open-addressed set of the rows' addresses
    UINT    handleCap;              // power of two
    TXPBUCKET **params;             // open-addressed map column-0 param -> rows
    UINT    paramCap, paramUsed;
    // Re-entrancy: handlers on the stack, and a destroyed window awaiting the last of them.
    int     nBusy;
    BOOL    fDead;
};

// ---- row store (txstore.cpp)
TXCONTROL *txAllocControl(void);
void   txFreeControl(TXCONTROL *c);
int    txResizeRows(TXCONTROL *c);
int    txFindItem(TXCONTROL *c, HTXITEM h);
TXNODE *txRowAt(TXCONTROL *c, int i);
int    txIndexOf(TXNODE *n);
int    txGetParent(TXCONTROL *c, int i);
int    txGetNthChild(TXCONTROL *c, int i, UINT n);
int    txGetNextSibling(TXCONTROL *c, int i, BOOL toEnd);
int    txGetPrevSibling(TXCONTROL *c, int i);
int    txGetNextVisible(TXCONTROL *c, int i);
int    txGetPrevVisible(TXCONTROL *c, int i);
int    txFirstAtOrBelow(TXCONTROL *c, UINT from, UINT level);   // first index >= from with level <= level, nRows if none
int    txLastAtOrBelow(TXCONTROL *c, int to, UINT level);       // last index <= to with level <= level, -1 if none
UINT   txVisibleCount(TXCONTROL *c);
int    txNthVisible(TXCONTROL *c, UINT k);                      // array index of visible row k, -1 beyond
int    txVisibleIndex(TXCONTROL *c, int i);                     // visible index of row i, -1 when hidden
int    txLastVisible(TXCONTROL *c);
int    txVisibleAtOrBefore(TXCONTROL *c, int i);                // the shown row that holds row i
TXNODE *txNextRow(TXNODE *n);                                   // next row in display order
int    txFindByParam(TXCONTROL *c, LPARAM v);
int    txDeleteItem(TXCONTROL *c, HTXITEM h, int i);
void   txDeleteAll(TXCONTROL *c);
// store primitives used by the editing operations
BOOL   txHandleAdd(TXCONTROL *c, TXNODE *n);
void   txParamAdd(TXCONTROL *c, TXNODE *n);
void   txParamRemove(TXCONTROL *c, TXNODE *n);
void   txParamRebuild(TXCONTROL *c);
BOOL   txReserve(TXCONTROL *c, UINT extraRows);                  // room in the sets for more rows
void   txStoreInsert(TXCONTROL *c, UINT pos, TXNODE *n);
TXNODE *txStoreCut(TXCONTROL *c, UINT pos, UINT count);          // takes a run out as a subtree
void   txStorePaste(TXCONTROL *c, UINT pos, TXNODE *run);
void   txRelabel(TXCONTROL *c, UINT from, UINT count, BOOL hiddenBase);  // hidden bits of a run
void   txSetExpanded(TXCONTROL *c, int i, BOOL on);              // changes the bit, the layout follows
void   txShiftLevels(TXNODE *run, int delta);
void   txFreeNode(TXCONTROL *c, TXNODE *n);
template <class F> void txForEach(TXNODE *t, F f) {                // in display order
    if (!t) return;
    txForEach(t->left, f); f(t); txForEach(t->right, f);
}
const char *txCheckStore(TXCONTROL *c);                          // NULL when every invariant holds

// ---- editing (txedit.cpp)
int txInsertItem(TXCONTROL *c, TXINSERTSTRUCT *is);
int txMoveItem(TXCONTROL *c, TXITEMPOSITION *ip);
int txAddColumn(TXCONTROL *c, TXCOLUMN *col);
int txRemoveLastColumn(TXCONTROL *c);
int txMoveColumn(TXCONTROL *c, UINT from, UINT to);
int txGetItem(TXCONTROL *c, TXITEM *it);
int txSetItem(TXCONTROL *c, TXITEM *it, BOOL *expandChanged);
TXCELL *txNewCell(const void *text, int cb, BOOL wide, LPARAM lParam, int *err);

// ---- geometry, selection, clipboard, notifications (txgeom.cpp)
struct TXROWLAYOUT {
    int  xIndent;        // content x of the button place (the indent ends here)
    BOOL fButtonPlace;   // the row has a button place
    int  xCheck;         // check box, when the control has them
    int  xImage;         // row image, when iImage >= 0
    int  iImage;
    int  xText;          // text of column 0
};
void txRowLayout(TXCONTROL *c, TXNODE *n, TXROWLAYOUT *lay);
int  txColumnLeft(TXCONTROL *c, UINT col);
int  txTotalWidth(TXCONTROL *c);
int  txGetCellRect(TXCONTROL *c, int row, int col, RECT *rc);
int  txHitTest(TXCONTROL *c, RECT *rc, int *row, int *col);
void txUpdateHScroll(HWND hwnd, TXCONTROL *c);
int  txClearSelection(TXCONTROL *c, int *last);
void txToggleCell(TXCONTROL *c, int row, int col, BOOL toggle);
void txSelectCell(TXCONTROL *c, int row, int col);
void txSelectRange(TXCONTROL *c, int r1, int r2, int c1, int c2, BOOL toggle);
void txSelectAll(TXCONTROL *c);
void txSyncRowSelected(TXNODE *n, UINT nColumns);
int  txCopyToClipboard(TXCONTROL *c, HWND hwnd);
void txNotifyExpanded(TXCONTROL *c, int row, HWND hwnd);
void txNotifySelChanged(TXCONTROL *c, int newRow, int newCol, int oldRow, int oldCol, HWND hwnd, UINT action);
LRESULT txNotify(HWND hwnd, NMHDR *hdr, int code);
int  txPageRows(HWND hwnd, TXCONTROL *c);
void txFixCaret(TXCONTROL *c);
void txInvalidateRows(HWND hwnd, TXCONTROL *c, int first, int last);
void txInvalidateFrom(HWND hwnd, TXCONTROL *c, int row);
void txCellOrRowRect(HWND hwnd, TXCONTROL *c, int row, int col, RECT *rc);

// ---- painting (txpaint.cpp)
UINT txPaint(HWND hwnd, HDC hdc, const RECT *rcPaint, TXCONTROL *c);

// ---- keyboard, mouse, scrolling (txinput.cpp)
LRESULT txOnKeyDown(HWND hwnd, TXCONTROL *c, WPARAM wParam, LPARAM lParam);
LRESULT txOnMouse(HWND hwnd, TXCONTROL *c, UINT msg, LPARAM lParam);
LRESULT txOnVScroll(HWND hwnd, TXCONTROL *c, int code, LPARAM lParam);
LRESULT txOnHScroll(HWND hwnd, TXCONTROL *c, int code, LPARAM lParam);
void    txScrollIntoView(HWND hwnd, TXCONTROL *c);
void    txClampScroll(HWND hwnd, TXCONTROL *c);
int     txMaxTopRow(HWND hwnd, TXCONTROL *c);

inline TXCONTROL *txFromWindow(HWND hwnd) { return (TXCONTROL *)GetWindowLongPtrW(hwnd, TX_WNDPTR); }
inline BOOL txWide(const TXCONTROL *c) { return (c->dwFlags & TXF_UNICODE) != 0; }
inline UINT txCellBytes(const TXCELL *cell) { return cell->cbSize - 1; }

#endif
