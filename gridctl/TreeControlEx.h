/* Grid tree control: window classes "TreeControlExW" (UTF-16 texts) and "TreeControlEx"
 * (8-bit texts in the system code page). A multi-column tree list with a header bar, driven
 * by the TXM_ messages below; it tells its parent about clicks, keys, caret moves, expansions
 * and deletions with WM_NOTIFY. Every text size given to or read from the control is counted
 * in bytes in both classes. Messages are sent, never posted, on the thread that made the
 * control. C-compatible; shared by the main program and the plug-ins. */
#ifndef QAVO_TREECONTROLEX_H
#define QAVO_TREECONTROLEX_H

#include <windows.h>
#include <commctrl.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WC_TREECONTROLEXW L"TreeControlExW"
#define WC_TREECONTROLEXA "TreeControlEx"

/* A row: the address of the control's row record; 0 = no row. */
typedef struct _TXNODE *HTXITEM;

/* Styles: the low 16 bits of the window style, read at creation. */
#define TXS_HASLINES       0x0002
#define TXS_LINESATROOT    0x0004
#define TXS_CHECKBOXES     0x0100
#define TXS_FULLROWSELECT  0x1000
#define TXS_GRIDLINES      0x8000

/* Row and cell state bits. */
#define TXIS_SELECTED      0x0002
#define TXIS_EXPANDED      0x0020
#define TXIS_CHECKED       0x1000

/* TXITEM mask bits. */
#define TXIF_TEXT          0x01
#define TXIF_IMAGE         0x02
#define TXIF_PARAM         0x04
#define TXIF_STATE         0x08
#define TXIF_SELECTEDIMAGE 0x20
#define TXIF_CHILDREN      0x40

#define TXI_FIRST ((HTXITEM)(ULONG_PTR)0xFFFF0001)
#define TXI_LAST  ((HTXITEM)(ULONG_PTR)0xFFFF0002)

/* Navigation codes of TXM_GETNEXTITEM. */
#define TXGN_ROOT      0
#define TXGN_NEXT      1
#define TXGN_PREVIOUS  2
#define TXGN_PARENT    3
#define TXGN_CHILD     4
#define TXGN_CARET     9
#define TXGN_BYPARAM   11

/* TXCOLUMN mask bits. */
#define TXCF_WIDTH  0x1
#define TXCF_TEXT   0x2

/* NMTXSELCHANGE actions. */
#define TXC_UNKNOWN    0
#define TXC_BYMOUSE    1
#define TXC_BYKEYBOARD 2

/* The control's own scroll code for WM_VSCROLL / WM_HSCROLL: scroll to lParam. */
#define TXSB_SETPOS 10

/* Messages. */
#define TXM_DELETEITEM       0x1001
#define TXM_GETITEMRECT      0x1004
#define TXM_GETCOUNT         0x1005
#define TXM_GETINDENT        0x1006
#define TXM_SETINDENT        0x1007
#define TXM_GETIMAGELIST     0x1008
#define TXM_SETIMAGELIST     0x1009
#define TXM_GETNEXTITEM      0x100A
#define TXM_SETITEMPOSITION  0x100F
#define TXM_GETCOLUMN        0x1019
#define TXM_SETCOLUMN        0x101A
#define TXM_INSERTCOLUMN     0x101B
#define TXM_DELETECOLUMN     0x101C
#define TXM_REDRAWITEM       0x102A
#define TXM_INSERTITEM       0x1033
#define TXM_GETITEM          0x1034
#define TXM_SETITEM          0x1035
#define TXM_GETCARET         0x1042
#define TXM_SELECTITEM       0x1043

/* Image lists of TXM_GETIMAGELIST / TXM_SETIMAGELIST. */
#define TXSIL_NORMAL 0
#define TXSIL_STATE  2

/* Notifications (WM_NOTIFY to the parent). The click and focus codes are the common
 * controls' NM_CLICK, NM_DBLCLK, NM_RCLICK, NM_RDBLCLK, NM_SETFOCUS and NM_KILLFOCUS. */
#define TXN_KEYDOWN         (-412)
#define TXN_SELCHANGEDA     (-402)
#define TXN_ITEMEXPANDEDA   (-406)
#define TXN_DELETEITEMA     (-409)
#define TXN_SELCHANGEDW     (-451)
#define TXN_ITEMEXPANDEDW   (-455)
#define TXN_DELETEITEMW     (-458)
#define TXN_SELCHANGED      TXN_SELCHANGEDW
#define TXN_ITEMEXPANDED    TXN_ITEMEXPANDEDW
#define TXN_DELETEITEM      TXN_DELETEITEMW

typedef struct tagTXITEM {
    UINT    mask;           /* TXIF_ bits; only the low byte is read */
    HTXITEM hItem;
    int     column;         /* 0 .. columns - 1, or -1 for the row as a whole */
    WORD    state;
    WORD    stateMask;
    void   *pszText;        /* 8-bit or UTF-16 by class */
    int     cchTextMax;     /* a size in BYTES in both classes */
    int     iImage;
    int     iSelectedImage; /* image shown while the row is expanded */
    UINT    cChildren;      /* read only */
    LPARAM  lParam;
} TXITEM, *LPTXITEM;

typedef struct tagTXINSERTSTRUCT {
    HTXITEM hParent;        /* 0 = top level */
    HTXITEM hInsertAfter;   /* TXI_FIRST, TXI_LAST or a sibling */
    TXITEM  item;           /* the new handle comes back in item.hItem */
} TXINSERTSTRUCT, *LPTXINSERTSTRUCT;

typedef struct tagTXITEMPOSITION {
    HTXITEM hParent;
    HTXITEM hInsertAfter;
    HTXITEM hItem;          /* the row that moves with its subtree */
} TXITEMPOSITION, *LPTXITEMPOSITION;

typedef struct tagTXCOLUMN {
    UINT  mask;             /* TXCF_ bits */
    int   cx;
    void *pszText;          /* 8-bit or UTF-16 by class */
    int   cchTextMax;       /* bytes */
} TXCOLUMN, *LPTXCOLUMN;

typedef struct tagNMTXCLICK {
    NMHDR   hdr;
    HTXITEM hItem;
    int     column;
    UINT    state;
    UINT    newState;
    UINT    x, y;
    LPARAM  lParam;
} NMTXCLICK, *LPNMTXCLICK;

typedef struct tagNMTXKEYDOWN {
    NMHDR hdr;
    WORD  wVKey;
    UINT  flags;
} NMTXKEYDOWN, *LPNMTXKEYDOWN;

typedef struct tagNMTXITEM {
    NMHDR  hdr;
    TXITEM item;
} NMTXITEM, *LPNMTXITEM;

typedef struct tagNMTXSELCHANGE {
    NMHDR  hdr;
    UINT   action;
    TXITEM itemOld;
    TXITEM itemNew;
} NMTXSELCHANGE, *LPNMTXSELCHANGE;

/* Registers "TreeControlEx" and "TreeControlExW" (CS_GLOBALCLASS when global is nonzero).
 * Returns the second class's atom; 0 when the first registration fails. */
ATOM RegisterTreeControlEx(BYTE global);
/* Removes both classes; returns how many of the two could not be removed. */
BYTE UnregisterTreeControlEx(void);
/* The one window procedure of both classes. */
LRESULT CALLBACK TreeControlExProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

#if defined(_M_IX86) || defined(__i386__)
#ifdef __cplusplus
#define TX_ASSERT(c, m) static_assert(c, m)
#else
#define TX_ASSERT(c, m) _Static_assert(c, m)
#endif
TX_ASSERT(sizeof(TXITEM) == 40 && offsetof(TXITEM, state) == 12 && offsetof(TXITEM, pszText) == 16
          && offsetof(TXITEM, lParam) == 36, "TXITEM layout");
TX_ASSERT(sizeof(TXINSERTSTRUCT) == 48 && offsetof(TXINSERTSTRUCT, item) == 8, "TXINSERTSTRUCT layout");
TX_ASSERT(sizeof(TXITEMPOSITION) == 12, "TXITEMPOSITION layout");
TX_ASSERT(sizeof(TXCOLUMN) == 16, "TXCOLUMN layout");
TX_ASSERT(sizeof(NMTXCLICK) == 40 && offsetof(NMTXCLICK, x) == 28, "NMTXCLICK layout");
TX_ASSERT(sizeof(NMTXKEYDOWN) == 20 && offsetof(NMTXKEYDOWN, flags) == 16, "NMTXKEYDOWN layout");
TX_ASSERT(sizeof(NMTXITEM) == 52, "NMTXITEM layout");
TX_ASSERT(sizeof(NMTXSELCHANGE) == 96 && offsetof(NMTXSELCHANGE, itemNew) == 56, "NMTXSELCHANGE layout");
#undef TX_ASSERT
#endif

#ifdef __cplusplus
}
#endif
#endif
