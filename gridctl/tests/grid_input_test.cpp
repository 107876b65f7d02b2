// Keyboard, mouse, focus, clipboard, header and scrolling of real controls under Wine.
#include "txtest.h"
#include <string.h>

namespace {

// Rows A (collapsed: A1, A2), B, C (expanded: C1), D; columns 0..2.
struct Tree {
    Grid g;
    HTXITEM A, A1, A2, B, C, C1, D;
    // The two addColumn calls come after the rows, so the existing rows gain columns 1 and 2
    // beside the one a grid starts with. Parameters 1 to 7 follow insertion order; the mouse test
    // relies on A having 1.
    explicit Tree(DWORD style = TXS_LINESATROOT | TXS_HASLINES, bool wide = true) : g(wide, style) {
        A = g.insert(NULL, TXI_LAST, L"A", 1);
        A1 = g.insert(A, TXI_LAST, L"A1", 2);
        A2 = g.insert(A, TXI_LAST, L"A2", 3);
        B = g.insert(NULL, TXI_LAST, L"B", 4);
        C = g.insert(NULL, TXI_LAST, L"C", 5, TXIS_EXPANDED);
        C1 = g.insert(C, TXI_LAST, L"C1", 6);
        D = g.insert(NULL, TXI_LAST, L"D", 7);
        g.addColumn(L"one", 60);
        g.addColumn(L"two", 60);
        // Cell texts derive from column 0, so A1 holds "A1.1" in column 1 and "A1.2" in column 2.
        // The columns must already exist here.
        for (HTXITEM h : { A, A1, A2, B, C, C1, D }) {
            g.setText(h, 1, g.text(h) + L".1");
            g.setText(h, 2, g.text(h) + L".2");
        }
        UpdateWindow(g.hwnd);
    }
    // Test tables name rows by their column 0 text because handles exist only once a Tree is
    // built. An unknown name gives NULL.
    HTXITEM row(const wchar_t *name) {
        for (HTXITEM h : { A, A1, A2, B, C, C1, D }) if (g.text(h) == name) return h;
        return NULL;
    }
    // The walk covers collapsed rows too and uses a fixed order, so a whole selection can be
    // compared as one string. No selection gives an empty string.
    std::wstring selected() {              // "A:0 B:2" for every selected cell
        std::wstring s;
        for (HTXITEM h : { A, A1, A2, B, C, C1, D })
            for (int k = 0; k < 3; k++)
                if (g.state(h, k, TXIS_SELECTED)) s += (s.empty() ? L"" : L" ") + g.text(h) + L":" + std::to_wstring(k);
        return s;
    }
    // The request travels in wParam and the answer comes back through lParam. Column -1 asks for
    // the row across all its columns, which the mouse test uses to find the space to the right of
    // them.
    RECT rect(HTXITEM h, int col) {
        TXITEM it;
        memset(&it, 0, sizeof it);
        it.hItem = h; it.column = col;
        RECT rc = { 0, 0, 0, 0 };
        g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
        return rc;
    }
};

}  // namespace

TEST(GridKeys, Table)
{
    struct Key { UINT vk; bool ctrl, shift; };
    struct Case {
        const wchar_t *start; int startCol;   // caret before (NULL: none)
        std::vector<Key> keys;
        const wchar_t *caret; int caretCol;
        const wchar_t *selected;
        bool selChanged;                       // TXN_SELCHANGED after the last key
    };
    // Each prefix of keys has an effect of its own. From A:0 the first Right only expands A, and
    // the second moves to A:1. Shift marks the cells being covered but not the caret cell: from
    // B:1, Shift+Down gives "B:1" with the caret on C:1, then Shift+Right gives "B:1 C:1" with the
    // caret on C:2. Ctrl+Down would keep those marks, while a plain Down clears them.
    const Case cases[] = {
        { NULL, 0, { { VK_DOWN, false, false } }, L"A", 0, L"", true },
        { L"A", 0, { { VK_DOWN, false, false } }, L"B", 0, L"", true },       // over the collapsed children
        { L"B", 0, { { VK_UP, false, false } }, L"A", 0, L"", true },
        { L"A", 0, { { VK_UP, false, false } }, L"A", 0, L"", false },
        { L"A", 0, { { VK_RIGHT, false, false } }, L"A", 0, L"", false },     // expands, caret stays
        { L"A", 0, { { VK_RIGHT, false, false }, { VK_RIGHT, false, false } }, L"A", 1, L"", true },
        { L"A", 0, { { VK_RIGHT, true, false } }, L"A", 1, L"", true },       // Ctrl: no expansion
        { L"C1", 0, { { VK_LEFT, false, false } }, L"C", 0, L"", true },
        { L"C", 0, { { VK_LEFT, false, false } }, L"C", 0, L"", false },      // collapses
        { L"C", 0, { { VK_LEFT, false, false }, { VK_DOWN, false, false } }, L"D", 0, L"", true },
        { L"C", 0, { { VK_LEFT, true, false } }, L"C", 0, L"", false },       // top level: no parent
        { L"C", 2, { { VK_LEFT, false, false } }, L"C", 1, L"", true },
        { L"B", 1, { { VK_DOWN, false, true } }, L"C", 1, L"B:1", true },
        { L"B", 1, { { VK_DOWN, false, true }, { VK_RIGHT, false, true } }, L"C", 2, L"B:1 C:1", true },
        { L"B", 1, { { VK_DOWN, false, true }, { VK_DOWN, true, false } }, L"C1", 1, L"B:1", true },
        { L"B", 1, { { VK_DOWN, false, true }, { VK_DOWN, false, false } }, L"C1", 1, L"", true },
        { L"B", 1, { { VK_SPACE, true, false }, { VK_UP, true, false } }, L"A", 1, L"B:1", true },
        { L"B", 0, { { 'A', true, false } }, L"B", 0,
          L"A:0 A:1 A:2 A1:0 A1:1 A1:2 A2:0 A2:1 A2:2 B:0 B:1 B:2 C:0 C:1 C:2 C1:0 C1:1 C1:2 D:0 D:1 D:2", false },
        { L"B", 0, { { 'A', true, false }, { VK_HOME, false, false } }, L"A", 0, L"", true },
        { L"B", 0, { { VK_END, false, false } }, L"D", 0, L"", true },
        { L"D", 0, { { VK_HOME, false, false } }, L"A", 0, L"", true },
        { L"B", 0, { { VK_NEXT, false, false } }, L"D", 0, L"", true },
        { L"D", 0, { { VK_PRIOR, false, false } }, L"A", 0, L"", true },
        { L"B", 0, { { 'Q', false, false } }, L"B", 0, L"", false },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n++);
        // A fresh tree per case keeps expansion, selection and caret from leaking into the next
        // one.
        Tree t;
        // The column goes in wParam and the row in lParam. A NULL start skips this call, leaving
        // the grid without a caret for the first key to create.
        if (c.start) { ASSERT_EQ(t.g.send(TXM_SELECTITEM, c.startCol, (LPARAM)t.row(c.start)), 1); }
        for (const Key &k : c.keys) {
            // Clearing before each key means the checks below see only what the last key sent.
            t.g.clearNotes();
            t.g.key(k.vk, k.ctrl, k.shift);
        }
        int col;
        HTXITEM h = t.g.caret(&col);
        // The dash stands for a missing caret, so such a failure prints a readable mismatch
        // instead of asking for the text of a null row.
        EXPECT_EQ(h ? t.g.text(h) : L"-", c.caret);
        EXPECT_EQ(col, c.caretCol);
        EXPECT_EQ(t.selected(), c.selected);
        ASSERT_FALSE(t.g.notes.empty());
        // The key notification must come first, even for a key such as Q that changes nothing. The
        // assertion above guards this index.
        EXPECT_EQ(t.g.notes[0].code, TXN_KEYDOWN);
        bool sel = false;
        for (const Note &nt : t.g.notes) sel |= nt.code == TXN_SELCHANGEDW;
        EXPECT_EQ(sel, c.selChanged);
        // With no caret beforehand there is no old row to report. The selection change is expected
        // last, after the key notification, so back() reads the right record.
        if (!c.start && sel) { EXPECT_EQ(t.g.notes.back().sel.itemOld.hItem, nullptr); }
        if (sel) { EXPECT_EQ(t.g.notes.back().sel.action, (UINT)TXC_BYKEYBOARD); }
    }
}

TEST(GridKeys, SpaceConsumedAndEmpty)
{
    Tree t;
    ASSERT_EQ(t.g.send(TXM_SELECTITEM, 0, (LPARAM)t.B), 1);
    t.g.key(VK_SPACE);                                  // no check boxes: the bit still flips
    EXPECT_EQ(t.g.state(t.B, -1, TXIS_CHECKED), TXIS_CHECKED);
    // A nonzero answer to the key notification consumes the key, so the Down that follows must
    // leave the caret on B.
    t.g.onNotify = [](Grid &, NMHDR *h) -> LRESULT { return (int)h->code == TXN_KEYDOWN; };
    t.g.key(VK_DOWN);
    EXPECT_EQ(t.g.caret(), t.B);
    // The handler has to go before the next keys, or it would swallow them as well.
    t.g.onNotify = nullptr;
    // A collapse by key leaves the caret; Right on the expanded row moves to column 1.
    t.g.key(VK_UP);
    // The caret went from B up to A, which is still collapsed, so this Right expands it.
    t.g.key(VK_RIGHT);
    EXPECT_EQ(t.g.state(t.A, -1, TXIS_EXPANDED), TXIS_EXPANDED);
    Grid empty;
    empty.key(VK_DOWN);
    // With no rows, Down has nowhere to put a caret: the key is still announced, but no selection
    // change follows.
    EXPECT_EQ(empty.codes(), std::vector<int>{ TXN_KEYDOWN });
    // The value is DLGC_WANTARROWS (0x01) plus DLGC_WANTCHARS (0x80), so a dialog leaves arrow
    // keys and characters to the control.
    EXPECT_EQ(empty.send(WM_GETDLGCODE), 0x81);
}

TEST(GridMouse, Table)
{
    // Check boxes and lines at root: button 0..16, check box 17..31, text from 32.
    enum Where { Button, Check, Label, Col1, PastColumns, Below };
    struct Case {
        const wchar_t *start;
        std::vector<std::pair<UINT, Where>> clicks;   // on row B, or A for Button
        // The modifiers apply to each click of the case, not just the last.
        bool ctrl, shift;
        std::vector<int> codes;                       // notifications of the last click
        const wchar_t *caret; int caretCol;
        WORD aState;                                  // A's expanded and checked bits after
        const wchar_t *selected;
    };
    // With the check box style the table expects A to start checked: a click on the label leaves
    // this bit set, and a click on the box turns it off.
    const WORD X = TXIS_CHECKED;
    // Codes are compared in order: click, then expansion, then selection change. The double click
    // reports no selection change because the first press already put the caret on A:0. The Shift
    // click from D:0 to A:1 spans 7 rows by 2 columns, 14 cells, and lists 13 because the caret
    // cell A:1 stays unmarked.
    const Case cases[] = {
        { NULL, { { WM_LBUTTONDOWN, Label } }, false, false, { (int)NM_CLICK, TXN_SELCHANGEDW }, L"A", 0, X, L"" },
        { NULL, { { WM_LBUTTONDOWN, Button } }, false, false, { (int)NM_CLICK, TXN_ITEMEXPANDEDW, TXN_SELCHANGEDW }, L"A", 0, X | TXIS_EXPANDED, L"" },
        { NULL, { { WM_LBUTTONDOWN, Button }, { WM_LBUTTONDBLCLK, Button } }, false, false, { (int)NM_DBLCLK, TXN_ITEMEXPANDEDW }, L"A", 0, X, L"" },
        { NULL, { { WM_LBUTTONDOWN, Check } }, false, false, { (int)NM_CLICK, TXN_SELCHANGEDW }, L"A", 0, 0, L"" },
        { NULL, { { WM_RBUTTONDOWN, Check } }, false, false, { (int)NM_RCLICK, TXN_SELCHANGEDW }, L"A", 0, 0, L"" },
        { L"B", { { WM_LBUTTONDOWN, Col1 } }, true, false, { (int)NM_CLICK, TXN_SELCHANGEDW }, L"A", 1, X, L"B:0" },
        { L"B", { { WM_LBUTTONDOWN, Col1 }, { WM_LBUTTONDOWN, Label } }, false, false, { (int)NM_CLICK, TXN_SELCHANGEDW }, L"A", 0, X, L"" },
        { L"D", { { WM_LBUTTONDOWN, Col1 } }, false, true, { (int)NM_CLICK, TXN_SELCHANGEDW }, L"A", 1, X,
          L"A:0 A1:0 A1:1 A2:0 A2:1 B:0 B:1 C:0 C:1 C1:0 C1:1 D:0 D:1" },   // hidden rows included
        { L"B", { { WM_LBUTTONDOWN, Below } }, false, false, { (int)NM_CLICK }, L"B", 0, X, L"" },
        { L"B", { { WM_LBUTTONDOWN, PastColumns } }, false, false, { (int)NM_CLICK, TXN_SELCHANGEDW }, L"A", -1, X, L"" },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n++);
        Tree t(TXS_LINESATROOT | TXS_HASLINES | TXS_CHECKBOXES);
        if (c.start) { ASSERT_EQ(t.g.send(TXM_SELECTITEM, 0, (LPARAM)t.row(c.start)), 1); }
        // Both rectangles are measured before any click, since expanding A pushes the rows under
        // it down. A itself stays in place, so its coordinates hold for a second click.
        RECT a = t.rect(t.A, 0), last = t.rect(t.D, -1);
        for (auto &cl : c.clicks) {
            int x = cl.second == Button ? 8 : cl.second == Check ? 24 : cl.second == Label ? 50
                  : cl.second == Col1 ? a.right + 10 : last.right + 20;
            // Three pixels below the top edge is inside row A. The other branch lands 30 pixels
            // under D, the last row, where there is nothing to hit.
            int y = cl.second == Below ? last.bottom + 30 : a.top + 3;
            t.g.clearNotes();
            t.g.click(x, y, cl.first, c.ctrl, c.shift);
        }
        EXPECT_EQ(t.g.codes(), c.codes);
        int col;
        HTXITEM h = t.g.caret(&col);
        EXPECT_EQ(h ? t.g.text(h) : L"-", c.caret);
        EXPECT_EQ(col, c.caretCol);
        EXPECT_EQ(t.g.state(t.A, -1, TXIS_CHECKED | TXIS_EXPANDED), c.aState);
        EXPECT_EQ(t.selected(), c.selected);
        // The click notification comes first in the list, so its details can be read from index 0.
        const NMTXCLICK &ck = t.g.notes[0].click;
        if (c.clicks.back().second == Below) { EXPECT_EQ(ck.hItem, nullptr); }
        if (c.clicks.back().second == Button && c.clicks.size() == 1) {
            EXPECT_EQ(ck.hItem, t.A);
            EXPECT_EQ(ck.lParam, 1);
            // XOR leaves just the bits that differ between the old and the announced state, which
            // proves that a button click changes expansion and nothing else.
            EXPECT_EQ(ck.newState ^ ck.state, (UINT)TXIS_EXPANDED);
        }
    }
}

TEST(GridMouse, CancelledClickAndFocus)
{
    Tree t;
    ASSERT_EQ(t.g.send(TXM_SELECTITEM, 1, (LPARAM)t.B), 1);
    // Answering the click notification with nonzero cancels the control's own handling. The click
    // lands on A's button, so without the cancel it would both expand A and move the caret.
    t.g.onNotify = [](Grid &, NMHDR *h) -> LRESULT { return h->code == (UINT)NM_CLICK; };
    RECT a = t.rect(t.A, 0);
    t.g.click(8, a.top + 3);
    int col;
    EXPECT_EQ(t.g.caret(&col), t.B);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(t.g.state(t.A, -1, TXIS_EXPANDED), 0);
    t.g.onNotify = nullptr;
    t.g.clearNotes();
    SetFocus(t.g.hwnd);
    // Moving the focus on to the parent makes the grid lose it, which completes the pair of
    // notifications. It also leaves the focus elsewhere, so the GetFocus check below can succeed
    // only if WM_MOUSEACTIVATE took it back.
    SetFocus(t.g.parent);
    std::vector<int> want = { (int)NM_SETFOCUS, (int)NM_KILLFOCUS };
    EXPECT_EQ(t.g.codes(), want);
    t.g.send(WM_MOUSEACTIVATE, (WPARAM)t.g.parent, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
    EXPECT_EQ(GetFocus(), t.g.hwnd);
}

// Returns the raw bytes up to the terminator. The two bracketed words keep "could not open" and
// "no such format" apart from empty text.
static std::string clipboard(UINT format)
{
    std::string out = "<none>";
    if (!OpenClipboard(NULL)) return "<closed>";
    HANDLE h = GetClipboardData(format);
    if (h) {
        const char *p = (const char *)GlobalLock(h);
        size_t n = GlobalSize(h);
        // GlobalSize counts bytes and may exceed the text, so the scan stops at the terminator or
        // the block's end. Wide characters take two bytes each here, hence the division for the
        // limit and the multiplication for the length.
        if (format == CF_UNICODETEXT) out.assign(p, wcsnlen((const wchar_t *)p, n / 2) * 2);
        else out.assign(p, strnlen(p, n));
        // The handle still belongs to the clipboard, so it is unlocked but not freed.
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

static void putClipboard(const char *s)
{
    OpenClipboard(NULL);
    EmptyClipboard();
    // The clipboard needs a movable block, and the extra byte holds the terminator. Once
    // SetClipboardData accepts the block the system owns it, so there is no GlobalFree.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, strlen(s) + 1);
    strcpy((char *)GlobalLock(h), s);
    GlobalUnlock(h);
    SetClipboardData(CF_TEXT, h);
    CloseClipboard();
}

TEST(GridClipboard, SelectionAsTabbedText)
{
    for (bool wide : { true, false }) {
        SCOPED_TRACE(wide);
        Grid g(wide);
        g.addColumn(L"1", 50);
        HTXITEM r0 = g.insert(NULL, TXI_LAST, L"Привет");
        HTXITEM r1 = g.insert(NULL, TXI_LAST, L"ёлка");
        g.setText(r0, 1, L"мир");
        // A known text makes "untouched" testable: a copy with nothing to copy must not empty the
        // clipboard either.
        putClipboard("keep");
        g.key('C', true);                              // no selection, no caret: untouched
        EXPECT_EQ(clipboard(CF_TEXT), "keep");
        TXITEM it;
        memset(&it, 0, sizeof it);
        // Column -1 marks every cell of r0, while the second message marks only column 0 of r1.
        // The expected text therefore has a tab in its first line and none in its second.
        it.mask = TXIF_STATE; it.state = it.stateMask = TXIS_SELECTED; it.column = -1; it.hItem = r0;
        g.send(TXM_SETITEM, 0, (LPARAM)&it);
        it.column = 0; it.hItem = r1;
        g.send(TXM_SETITEM, 0, (LPARAM)&it);
        g.key('C', true);
        // Cells are joined by a tab and rows by a single newline, with nothing after the last row.
        // Both kinds of window must produce the same CF_TEXT bytes.
        std::string want1251 = "\xCF\xF0\xE8\xE2\xE5\xF2\t\xEC\xE8\xF0\n\xB8\xEB\xEA\xE0";
        EXPECT_EQ(clipboard(CF_TEXT), want1251);
        if (wide) { EXPECT_EQ(fromBytes(clipboard(CF_UNICODETEXT), true), L"Привет\tмир\nёлка"); }
        // The caret cell is copied alone when nothing is selected, and stays unselected.
        g.send(WM_KEYDOWN, VK_DOWN);                   // clears the selection (caret to row 0)
        // Column 1 is chosen so that copying the whole row, or its first cell, would give a
        // different text.
        g.send(TXM_SELECTITEM, 1, (LPARAM)r0);
        g.key('C', true);
        EXPECT_EQ(fromBytes(clipboard(CF_TEXT), false), L"мир");
        EXPECT_EQ(g.state(r0, 1, TXIS_SELECTED), 0);
    }
    // Full-row mode: the caret row goes in whole; its bits come back exactly.
    Grid g(true, TXS_FULLROWSELECT);
    g.addColumn(L"1", 50);
    HTXITEM r0 = g.insert(NULL, TXI_LAST, L"a");
    g.setText(r0, 1, L"b");
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_STATE; it.state = it.stateMask = TXIS_SELECTED; it.column = 1; it.hItem = r0;
    g.send(TXM_SETITEM, 0, (LPARAM)&it);
    g.click(300, 30);                                  // right of the last column: caret column -1
    it.column = 1;
    // The bit is set again after the click because a plain click clears the selection. Row r0 is
    // now half marked: column 1 on, column 0 off.
    g.send(TXM_SETITEM, 0, (LPARAM)&it);
    g.key('C', true);
    EXPECT_EQ(clipboard(CF_TEXT), "a\tb");
    // The copy took both cells, yet column 0 must be off and column 1 on afterwards. Simply
    // clearing or setting the entire row would fail one of these two checks.
    EXPECT_EQ(g.state(r0, 0, TXIS_SELECTED), 0);
    EXPECT_EQ(g.state(r0, 1, TXIS_SELECTED), TXIS_SELECTED);
}

TEST(GridHeader, DragEndsInOneRelayout)
{
    Grid g(true, 0);
    // The header is a child window of the grid and is driven directly with its own mouse messages.
    HWND header = FindWindowExW(g.hwnd, NULL, WC_HEADERW, NULL);
    ASSERT_NE(header, (HWND)NULL);
    TXCOLUMN col = { TXCF_WIDTH, 0, NULL, 0 };
    g.send(TXM_GETCOLUMN, 0, (LPARAM)&col);
    int w = col.cx;
    RECT hr;
    GetClientRect(header, &hr);
    int y = hr.bottom / 2;
    // With a single column, x = w is the divider at its right edge. Dragging from there by 40
    // pixels should make the width w + 40.
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(w, y));
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(w + 40, y));
    g.send(TXM_GETCOLUMN, 0, (LPARAM)&col);
    EXPECT_EQ(col.cx, w);                              // the columns follow only at the release
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(w + 40, y));
    g.send(TXM_GETCOLUMN, 0, (LPARAM)&col);
    EXPECT_EQ(col.cx, w + 40);
    // A header notification for a column the control does not have changes nothing.
    HDITEMW hi = { HDI_WIDTH };
    hi.cxy = 5;
    // Only column 0 exists, so index 3 is out of range. The width of 5 differs from w + 40 and
    // would show if it were applied to the wrong column.
    NMHEADERW nh = { { header, 0, (UINT)HDN_ENDTRACKW }, 3, 0, &hi };
    EXPECT_EQ(g.send(WM_NOTIFY, 0, (LPARAM)&nh), 1);
    g.send(TXM_GETCOLUMN, 0, (LPARAM)&col);
    EXPECT_EQ(col.cx, w + 40);
}

TEST(GridScroll, PagesWheelAndClamping)
{
    Grid g(true, 0, 300, 300);
    for (int i = 0; i < 100; i++) g.insert(NULL, TXI_LAST, std::to_wstring(i));
    HTXITEM first = g.next(TXGN_ROOT);
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.hItem = first; it.column = -1;
    RECT rc;
    g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
    // Nothing is scrolled yet, so the top of row 0 is also the height of the header.
    int cyHeader = rc.top, cyRow = rc.bottom - rc.top;
    // Size the control for exactly 20 rows below the header.
    RECT wr, cr;
    GetWindowRect(g.hwnd, &wr);
    GetClientRect(g.hwnd, &cr);
    // Window height minus client height is the non-client part; adding the header and 20 rows
    // gives a page of exactly 20.
    SetWindowPos(g.hwnd, NULL, 0, 0, wr.right - wr.left, (wr.bottom - wr.top) - cr.bottom + cyHeader + 20 * cyRow,
                 SWP_NOMOVE | SWP_NOZORDER);
    UpdateWindow(g.hwnd);
    // Scrolling by n rows lifts the first row to cyHeader - n * cyRow, and this solves for n. It
    // reads the shared item by reference, so that must name the current first row.
    auto top = [&]() {                                  // the visible index of the top row
        g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
        return (cyHeader - rc.top) / cyRow;
    };
    std::vector<int> seen;
    for (int k = 0; k < 6; k++) {
        g.send(WM_VSCROLL, SB_PAGEDOWN);
        seen.push_back(top());
    }
    // 100 rows with 20 on a page put the last position at 80, where further pages stop.
    EXPECT_EQ(seen, (std::vector<int>{ 20, 40, 60, 80, 80, 80 }));
    for (int k = 0; k < 3; k++) g.send(WM_MOUSEWHEEL, MAKEWPARAM(0, -120));
    EXPECT_EQ(top(), 80);
    g.send(WM_VSCROLL, TXSB_SETPOS, 5);
    // From 5, a page of 20 would reach -15, so the position stops at 0.
    g.send(WM_VSCROLL, SB_PAGEUP);
    EXPECT_EQ(top(), 0);
    g.send(WM_MOUSEWHEEL, MAKEWPARAM(0, 120));
    EXPECT_EQ(top(), 0);
    g.send(WM_VSCROLL, TXSB_SETPOS, 1000);              // clamped on set
    EXPECT_EQ(top(), 80);
    // Deleting rows: the next recount clamps the position.
    for (int i = 0; i < 50; i++) g.send(TXM_DELETEITEM, 0, (LPARAM)g.next(TXGN_ROOT));
    // The old first row has been deleted, so the probe moves to the new one, row "50". With 50
    // rows left the last position is 50 - 20 = 30.
    it.hItem = g.next(TXGN_ROOT);
    UpdateWindow(g.hwnd);
    EXPECT_EQ(top(), 30);
    // End then Page Up moves the caret and keeps it in view.
    g.key(VK_END);
    g.key(VK_END);
    // The remaining rows are named 50 to 99. From "99" a page up moves 19 rows to "80", index 30,
    // which is already the top row, so no scrolling is needed.
    g.key(VK_PRIOR);
    EXPECT_EQ(g.text(g.caret()), L"80");
    EXPECT_EQ(top(), 30);
    // Beyond 65,535 rows the position is not cut to 16 bits.
    Grid big(true, 0, 300, 300);
    for (int i = 0; i < 70000; i++) big.insert(NULL, TXI_LAST, L"");
    HTXITEM h = big.next(TXGN_ROOT);
    // Cut to 16 bits, 69000 would become 3464, so the check below tells the two apart.
    big.send(WM_VSCROLL, TXSB_SETPOS, 69000);
    it.hItem = h;
    big.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
    EXPECT_EQ((cyHeader - rc.top) / cyRow, 69000);
}

TEST(GridScroll, HorizontalClamping)
{
    Grid g(true, 0, 300, 200);
    g.insert(NULL, TXI_LAST, L"row");
    // Four columns of 250 exceed the client width many times over, which gives the horizontal
    // position room to move.
    for (int k = 0; k < 4; k++) g.addColumn(L"c", 250);
    UpdateWindow(g.hwnd);
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.hItem = g.next(TXGN_ROOT); it.column = -1;
    RECT rc, cr;
    GetClientRect(g.hwnd, &cr);
    g.send(WM_HSCROLL, SB_RIGHT);
    g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
    EXPECT_EQ(rc.right, cr.right);                      // scrolled to the right end exactly
    int left = rc.left;
    // At the right end neither a further step nor an oversized position may move the row.
    g.send(WM_HSCROLL, SB_LINERIGHT);
    g.send(WM_HSCROLL, TXSB_SETPOS, 100000);
    g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
    EXPECT_EQ(rc.left, left);
    // One line step is one pixel, so the left edge moves right by exactly 1.
    g.send(WM_HSCROLL, SB_LINELEFT);
    g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
    EXPECT_EQ(rc.left, left + 1);
    // An index of -1 removes the last column, so the four wide ones go and the original stays.
    // With everything fitting, the offset must return to 0.
    for (int k = 0; k < 4; k++) g.send(TXM_DELETECOLUMN, (WPARAM)-1);   // narrower than the client
    g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
    EXPECT_EQ(rc.left, 0);
}
