// Painting facts read back from a real window under Xvfb, and a separate module that
// creates the control by its global class name.
#include "txtest.h"
#include <string.h>

namespace {

// Holds a copy of a window's client area, row by row from the top, so pixel (x, y) sits at index y
// * w + x. There is no range check, so callers must stay inside w and h.
struct Shot {
    int w = 0, h = 0;
    std::vector<DWORD> px;
    COLORREF at(int x, int y) const {
        // A 32-bit DIB pixel is 0x00RRGGBB while a COLORREF is 0x00BBGGRR, so the channels are
        // picked apart and rebuilt: 0x00102030 becomes RGB(0x10, 0x20, 0x30).
        DWORD v = px[(size_t)y * w + x];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
    bool operator==(const Shot &o) const { return w == o.w && h == o.h && px == o.px; }
};

// Copies what the window shows now. UpdateWindow paints only an area that is already invalid, so a
// test that wants a complete repaint has to call InvalidateRect first.
Shot shoot(HWND hwnd)
{
    UpdateWindow(hwnd);
    Shot s;
    RECT rc;
    GetClientRect(hwnd, &rc);
    s.w = rc.right;
    s.h = rc.bottom;
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = s.w;
    // A negative height makes the bitmap top-down, which is what the indexing in Shot::at relies
    // on.
    bi.bmiHeader.biHeight = -s.h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void *bits = NULL;
    HDC wdc = GetDC(hwnd), mdc = CreateCompatibleDC(wdc);
    HBITMAP bmp = CreateDIBSection(wdc, &bi, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ old = SelectObject(mdc, bmp);
    BitBlt(mdc, 0, 0, s.w, s.h, wdc, 0, 0, SRCCOPY);
    // GDI may batch drawing calls, so the blit has to be flushed before the bitmap's memory is
    // read directly.
    GdiFlush();
    // The pixels belong to the bitmap and vanish with DeleteObject, so they are copied out first.
    s.px.assign((DWORD *)bits, (DWORD *)bits + (size_t)s.w * s.h);
    SelectObject(mdc, old);
    DeleteObject(bmp);
    DeleteDC(mdc);
    ReleaseDC(hwnd, wdc);
    return s;
}

// Asks the grid for a rectangle in client coordinates; column -1 means the whole row. The result
// stays all zero if the message writes nothing.
RECT rowRect(Grid &g, HTXITEM h, int col = -1)
{
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.hItem = h;
    it.column = col;
    RECT rc = { 0, 0, 0, 0 };
    g.send(TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc);
    return rc;
}

const COLORREF kWhite = RGB(255, 255, 255), kGrid = RGB(160, 160, 160), kBlack = 0;

}  // namespace

TEST(GridPaint, CaretColourFollowsFocus)
{
    Grid g(true, 0, 300, 200);
    HTXITEM r = g.insert(NULL, TXI_LAST, L"x");
    g.send(TXM_SELECTITEM, 0, (LPARAM)r);
    RECT rc = rowRect(g, r, 0);
    // The probe is 8 pixels in from the right edge of the cell, clear of the short text at its
    // left, so it reads the background and not a glyph.
    int x = rc.right - 8, y = (rc.top + rc.bottom) / 2;
    SetFocus(g.hwnd);
    EXPECT_EQ(shoot(g.hwnd).at(x, y), GetSysColor(COLOR_HIGHLIGHT));
    SetFocus(g.parent);
    Shot s = shoot(g.hwnd);
    EXPECT_EQ(s.at(x, y), GetSysColor(COLOR_APPWORKSPACE));
    EXPECT_EQ(s.at(x, rc.bottom + 3), kWhite);          // the row below is not highlighted
}

// The row serves only to measure the top and height of a row. The lines are then expected to
// continue at the same spacing in the empty area.
TEST(GridPaint, GridLinesWithoutRows)
{
    Grid g(true, TXS_GRIDLINES, 300, 200);
    RECT rc = rowRect(g, g.insert(NULL, TXI_LAST, L""));
    g.send(TXM_DELETEITEM, 0, 0);
    InvalidateRect(g.hwnd, NULL, TRUE);
    Shot s = shoot(g.hwnd);
    int cy = rc.bottom - rc.top;
    for (int k = 1; k <= 3; k++) {
        // With a top of 0 and a height of 20, the lines are looked for at y 20, 40 and 60, and
        // plain white halfway between them at 10, 30 and 50.
        EXPECT_EQ(s.at(5, rc.top + k * cy), kGrid) << k;
        EXPECT_EQ(s.at(5, rc.top + k * cy - cy / 2), kWhite) << k;
    }
    TXCOLUMN col = { TXCF_WIDTH, 0, NULL, 0 };
    g.send(TXM_GETCOLUMN, 0, (LPARAM)&col);
    // The height used here is the middle of the fourth row place (y 70 in the example above), away
    // from the horizontal lines, so grid colour at x = cx can only be the column's vertical line.
    EXPECT_EQ(s.at(col.cx, rc.top + 3 * cy + cy / 2), kGrid);
    EXPECT_EQ(s.at(col.cx - 2, rc.top + 3 * cy + cy / 2), kWhite);
}

// Both rows have empty text, so the pixels probed are boxes, lines or background. Row a is
// inserted expanded because its child b has to be on show for its lines to be checked.
TEST(GridPaint, CheckBoxesAndTreeLines)
{
    Grid g(true, TXS_CHECKBOXES | TXS_LINESATROOT | TXS_HASLINES, 300, 200);
    HTXITEM a = g.insert(NULL, TXI_LAST, L"", 0, TXIS_EXPANDED);
    HTXITEM b = g.insert(a, TXI_LAST, L"");
    g.send(TXM_REDRAWITEM);                                   // insertions do not repaint
    Shot s = shoot(g.hwnd);
    RECT ra = rowRect(g, a), rb = rowRect(g, b);
    // Top-level check box: its frame starts at x 17 (the button place is 17 wide).
    COLORREF frame = s.at(17, ra.bottom - 13 + 6);
    EXPECT_NE(frame, kWhite);
    EXPECT_EQ(s.at(17 + 12, ra.bottom - 13 + 6), frame);     // 13 wide, at 17..29
    EXPECT_NE(s.at(17 + 13, ra.bottom - 13 + 6), frame);
    EXPECT_EQ(s.at(17 + 3, ra.bottom - 13 + 3), kWhite);     // its inside, away from the tick
    // The child's lines: vertical at 17 + 6 from its top, horizontal at its middle.
    int mid = rb.top + (rb.bottom - rb.top) / 2;
    EXPECT_EQ(s.at(23, rb.top), kBlack);
    EXPECT_EQ(s.at(23, mid - 1), kBlack);
    EXPECT_EQ(s.at(23, rb.bottom - 1), kWhite);              // last child: the line stops at the middle
    EXPECT_EQ(s.at(30, mid), kBlack);
    // Check box state comes from TXIS_CHECKED only.
    Shot before = s;
    // The caret is put on b first so that VK_UP brings it to a. Rows of a check box grid start out
    // checked, so one space is enough to clear the tick.
    g.send(TXM_SELECTITEM, 0, (LPARAM)b);
    g.key(VK_UP);
    g.key(VK_SPACE);                                         // unchecks row a
    Shot after = shoot(g.hwnd);
    bool changed = false;
    // Only the 11 by 11 inside of the box is compared, x 18 to 28, so a change in the frame or
    // elsewhere in the row does not count.
    for (int x = 18; x < 29; x++)
        for (int y = ra.bottom - 12; y < ra.bottom - 1; y++) changed |= before.at(x, y) != after.at(x, y);
    EXPECT_TRUE(changed);
}

// Column 0 is 40 wide and its text far wider, so unclipped text would run into column 1, whose
// cell is empty and must stay white.
TEST(GridPaint, TextIsClippedToItsColumn)
{
    Grid g(true, 0, 300, 200);
    TXCOLUMN col = { TXCF_WIDTH, 40, NULL, 0 };
    g.send(TXM_SETCOLUMN, 0, (LPARAM)&col);
    g.addColumn(L"", 100);
    HTXITEM r = g.insert(NULL, TXI_LAST, L"WWWWWWWWWWWWWWWWWWWW");
    Shot s = shoot(g.hwnd);
    RECT rc = rowRect(g, r, 1);
    int dark = 0, left = 0;
    for (int y = rc.top; y < rc.bottom; y++) {
        // The scan skips the first pixel of column 1 and looks at the rest of the cell.
        for (int x = rc.left + 1; x < rc.right; x++) dark += s.at(x, y) != kWhite;
        for (int x = 5; x < 38; x++) left += s.at(x, y) != kWhite;
    }
    EXPECT_EQ(dark, 0);
    EXPECT_GT(left, 20);                                     // the text is there, cut at x 40
}

// After each scroll the picture is taken twice: once as the scroll left it, and once after a
// forced full repaint. If moved pixels or a newly exposed strip were wrong, the two would differ.
TEST(GridPaint, ScrolledRepaintEqualsFullRepaint)
{
    Grid g(true, TXS_HASLINES | TXS_LINESATROOT | TXS_GRIDLINES, 300, 200);
    std::vector<HTXITEM> rows;
    for (int i = 0; i < 30; i++) {
        HTXITEM p = g.insert(NULL, TXI_LAST, L"Строка " + std::to_wstring(i), 0, TXIS_EXPANDED);
        rows.push_back(p);
        rows.push_back(g.insert(p, TXI_LAST, L"дочь " + std::to_wstring(i)));
    }
    for (int k = 0; k < 4; k++) g.addColumn(L"c", 120);
    for (size_t i = 0; i < rows.size(); i++)
        for (int k = 1; k <= 4; k++) g.setText(rows[i], k, L"ячейка " + std::to_wstring(i * 10 + k));
    // Two blank pictures would be equal too: each one shows text and grid lines, and the
    // scroll moved it.
    auto drawn = [](const Shot &s) {
        int ink = 0, lines = 0;
        for (DWORD v : s.px) {
            COLORREF c = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            // Ink means the three channels add up to less than 150. Black gives 0 and counts; the
            // grid colour gives 480 and does not, so text and lines are measured apart.
            ink += GetRValue(c) + GetGValue(c) + GetBValue(c) < 150;
            lines += c == kGrid;
        }
        return ink > 300 && lines > 300;
    };
    Shot last = shoot(g.hwnd);
    EXPECT_TRUE(drawn(last));
    for (UINT bar : { WM_VSCROLL, WM_HSCROLL }) {
        for (int step : bar == WM_VSCROLL ? std::vector<int>{ SB_LINEDOWN, SB_LINEDOWN, SB_PAGEDOWN, SB_LINEUP }
                                          : std::vector<int>{ SB_LINERIGHT, SB_PAGERIGHT, SB_LINELEFT }) {
            SCOPED_TRACE(testing::Message() << (bar == WM_VSCROLL ? "vertical " : "horizontal ") << step);
            g.send(bar, step);
            Shot scrolled = shoot(g.hwnd);
            EXPECT_TRUE(drawn(scrolled));
            EXPECT_FALSE(scrolled == last) << "the scroll moved the picture";
            InvalidateRect(g.hwnd, NULL, TRUE);
            // The full repaint also becomes the baseline that the next step must differ from.
            last = shoot(g.hwnd);
            EXPECT_TRUE(scrolled == last);
        }
    }
}

// Creates the control from a DLL that knows just the class name, then registers the class without
// the global flag to show that the same call fails.
TEST(GridByName, SeparateModuleCreatesTheGlobalClass)
{
    HMODULE dll = LoadLibraryW(L"grid_byname.dll");
    ASSERT_NE(dll, (HMODULE)NULL);
    auto create = (HWND (*)(HWND, const wchar_t *))GetProcAddress(dll, "ByNameCreate");
    ASSERT_NE(create, nullptr);
    Grid host(true);
    HWND g = create(host.parent, L"Глава 1");
    ASSERT_NE(g, (HWND)NULL);
    // The window procedure must be the one linked into this program, which shows that the DLL used
    // this registration and not a copy of its own.
    EXPECT_EQ((WNDPROC)GetWindowLongPtrW(g, GWLP_WNDPROC), TreeControlExProc);
    EXPECT_EQ(SendMessageW(g, TXM_GETCOUNT, 0, 0), 1);
    wchar_t buf[32];
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_TEXT | TXIF_STATE;
    it.stateMask = TXIS_CHECKED;
    it.hItem = (HTXITEM)SendMessageW(g, TXM_GETNEXTITEM, TXGN_ROOT, 0);
    it.pszText = buf;
    // The size is in bytes, not characters: 64 for this buffer of 32 wide characters.
    it.cchTextMax = sizeof buf;
    ASSERT_EQ(SendMessageW(g, TXM_GETITEM, 0, (LPARAM)&it), 1);
    EXPECT_EQ(std::wstring(buf), L"Глава 1");
    EXPECT_EQ(it.state, TXIS_CHECKED);
    DestroyWindow(g);
    // Windows refuses to unregister a class that still has windows, so the host's grid goes as
    // well. Its parent is shared and stays valid for the second create call, and ~Grid checks
    // IsWindow before destroying.
    DestroyWindow(host.hwnd);                                 // no window of the classes is left
    // A class registered without CS_GLOBALCLASS is not found from the other module.
    ASSERT_EQ(UnregisterTreeControlEx(), 0);
    ASSERT_NE(RegisterTreeControlEx(0), 0);
    EXPECT_EQ(create(host.parent, L"x"), (HWND)NULL);
    ASSERT_EQ(UnregisterTreeControlEx(), 0);
    // The global registration is restored because later tests in the process create their grids
    // from it.
    ASSERT_NE(RegisterTreeControlEx(1), 0);
}
