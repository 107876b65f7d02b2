// The toolbar (control 30) with its progress strip: the free space right of the buttons
// shows how much of the current task is stored, range by range while peers run.
#include "shell_internal.h"
#include <string.h>

// One bar for each of the 255 done ranges and 255 peer slots that DrawStrip's snapshot arrays
// hold, 510 in all.
#define STRIP_MAXBARS  (2 * 255)

// The toolbar bitmap's background colour, replaced by the button face colour at load.
#define ART_BACKGROUND RGB(255, 0, 255)

// Loads the image as a DIB section, so its pixels can be rewritten in memory, and turns each pure
// magenta pixel into the button face colour in force at that moment. An image that is not 24-bit
// is returned with its colours unchanged; NULL means the resource did not load.
static HBITMAP LoadToolbarBitmap(HINSTANCE inst)
{
    HBITMAP bmp = (HBITMAP)LoadImageW(inst, MAKEINTRESOURCEW(IDB_TOOLBAR), IMAGE_BITMAP, 0, 0,
                                      LR_CREATEDIBSECTION);
    if (!bmp) return NULL;
    DIBSECTION ds;
    if (GetObjectW(bmp, sizeof(ds), &ds) == sizeof(ds) && ds.dsBm.bmBitsPixel == 24 && ds.dsBm.bmBits) {
        COLORREF face = GetSysColor(COLOR_BTNFACE);
        BYTE fr = GetRValue(face), fg = GetGValue(face), fb = GetBValue(face);
        for (int y = 0; y < ds.dsBm.bmHeight; y++) {
            // Rows are stepped by bmWidthBytes and not by 3 * width, because they are padded to 4
            // bytes: 3 pixels take 9 bytes but the row takes 12.
            BYTE *row = (BYTE *)ds.dsBm.bmBits + (size_t)y * ds.dsBm.bmWidthBytes;
            for (int x = 0; x < ds.dsBm.bmWidth; x++) {
                BYTE *px = row + 3 * x;  // blue, green, red
                if (px[2] == 255 && px[1] == 0 && px[0] == 255) {
                    px[0] = fb;
                    px[1] = fg;
                    px[2] = fr;
                }
            }
        }
    }
    return bmp;
}

// Creates the toolbar, puts ToolbarProgressProc in front of its window procedure and returns its
// height in pixels, or 0 when creation fails.
int wmCreateToolbar(HWND hwnd)
{
    HINSTANCE inst = (HINSTANCE)GetWindowLongPtrW(hwnd, GWLP_HINSTANCE);
    // The bitmap lives in a global that WinMain deletes after the message loop, so a second call
    // reuses it.
    if (!hToolbarBitmap) hToolbarBitmap = LoadToolbarBitmap(inst);
    static const struct { int image; int command; BYTE style; } layout[11] = {
        {0, IDM_ADDTASK, TBSTYLE_BUTTON},  {1, IDM_START, TBSTYLE_BUTTON},
        {2, IDM_STOP, TBSTYLE_BUTTON},     {3, IDM_DELETE, TBSTYLE_BUTTON},
        {0, 0, TBSTYLE_SEP},               {4, 11, TBSTYLE_BUTTON},
        {5, 6, TBSTYLE_BUTTON},            {0, 0, TBSTYLE_SEP},
        {10, 0, TBSTYLE_BUTTON},           {13, IDM_MAXLOADSBTN, TBSTYLE_BUTTON},
        {10, 0, TBSTYLE_SEP},  // a separator's image field is its width
    };
    TBBUTTON buttons[11];
    memset(buttons, 0, sizeof(buttons));
    for (int i = 0; i < 11; i++) {
        buttons[i].iBitmap = layout[i].image;
        buttons[i].idCommand = layout[i].command;
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].fsStyle = layout[i].style;
    }
    // With a NULL instance, the next argument is taken as a bitmap handle and not as a resource
    // number.
    HWND tb = CreateToolbarEx(hwnd, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | TBSTYLE_TOOLTIPS | CCS_TOP,
                              IDC_TOOLBAR, 25, NULL, (UINT_PTR)hToolbarBitmap, buttons, 11, 0, 0,
                              32, 32, sizeof(TBBUTTON));
    if (!tb) return 0;
    // The toolbar must size itself before its height is measured below.
    SendMessageW(tb, TB_AUTOSIZE, 0, 0);
    SetWindowLongPtrW(tb, GWLP_ID, IDC_TOOLBAR);
    SetWindowLongPtrW(tb, GWLP_WNDPROC, (LONG_PTR)ToolbarProgressProc);
    RECT r;
    GetWindowRect(tb, &r);
    return r.bottom - r.top;
}

// Turns a task snapshot into filled rectangles without touching a window, and returns how many it
// wrote. Bars are neither sorted nor merged, so they may overlap. With dat_all 1000 and an inner
// area from 10 to 210, the scale is 5 bytes per pixel, and the range 250 to 500 becomes a bar from
// x 60 to 110.
int ComputeStripBars(const STRIPINPUT *in, int innerLeft, int innerRight, RECT *bars, int max,
                     int top, int bottom)
{
    int width = innerRight - innerLeft;
    if (!in || width <= 0 || bottom <= top || in->dat_all == 0 || max <= 0) return 0;
    // This must be a floating-point division: 50 bytes over 200 pixels give 0.25, where an integer
    // quotient would be 0 and X would divide by it.
    double scale = (double)in->dat_all / width;  // bytes per pixel
    int n = 0;
    // x of a byte offset, clamped to the inner area.
    auto X = [&](uint64_t b) -> int {
        if (b > in->dat_all) b = in->dat_all;
        double x = (double)b / scale;
        if (x > width) x = width;
        return innerLeft + (int)x;
    };
    // Skips empty ranges and those that round to no width: at 5 bytes per pixel, 251 to 254 starts
    // and ends on pixel 50.
    auto Add = [&](uint64_t from, uint64_t to) {
        if (n >= max || to <= from) return;
        int l = X(from), r = X(to);
        if (r <= l) return;
        bars[n].left = l;
        bars[n].right = r;
        bars[n].top = top;
        bars[n].bottom = bottom;
        n++;
    };
    // Without usable ranges, one bar from the left edge shows the received total.
    if (in->state < 0 || in->nAlloc == 0 || in->isMaster) {
        Add(0, in->dat_recv);
        return n;
    }
    for (unsigned i = 0; i < in->nAlloc && in->done; i++) {
        // An entry whose end is 0 closes the list of done ranges.
        if (in->done[i].out == 0) break;
        Add(in->done[i].in, in->done[i].out);
    }
    // nAlloc bounds the array, so a larger nWanted must not lead past it; slots beyond nWanted are
    // not drawn even if active.
    unsigned peers = in->nWanted < in->nAlloc ? in->nWanted : in->nAlloc;
    for (unsigned i = 0; i < peers && in->peers; i++) {
        if (!in->peers[i].active) continue;
        uint64_t end = in->peers[i].dat_in + in->peers[i].wrote;
        // A wrapped sum is smaller than its start, and Add would drop it; X cuts the saturated end
        // back to dat_all.
        if (end < in->peers[i].dat_in) end = UINT64_MAX;  // saturate
        Add(in->peers[i].dat_in, end);
    }
    return n;
}

// The strip's rectangle in the toolbar's client area.
static void GetStripRect(HWND tb, RECT *strip)
{
    RECT client;
    GetClientRect(tb, &client);
    SIZE size = {0, 0};
    SendMessageW(tb, TB_GETMAXSIZE, 0, (LPARAM)&size);
    // Centres the strip on the buttons' height: a client height of 46 with buttons of 40 gives a
    // margin of 3, so the strip runs from 3 to 43.
    int margin = (client.bottom - size.cy) / 2;
    strip->left = size.cx;
    strip->top = margin;
    strip->right = client.right;
    strip->bottom = client.bottom - margin;
}

// Draws the frame and the bars over whatever is there, erasing nothing. Old bars go away only when
// the background is erased, as UM_SHOWPROGRESS asks.
static void DrawStrip(HWND tb, HDC dc)
{
    LDB *task = CommStruct.pCurLDB;
    if (!task) return;
    RECT r;
    GetStripRect(tb, &r);
    if (r.right <= r.left || r.bottom <= r.top) return;
    FrameRect(dc, &r, (HBRUSH)GetStockObject(BLACK_BRUSH));
    InflateRect(&r, -1, -1);

    // A snapshot of the task, its peer slots and done ranges, taken under the list lock.
    STRIPPEER peers[255];
    DONERANGE done[255];
    STRIPINPUT in;
    // The zeroed nAlloc matters: for a master, or a task lacking either table, it stays 0,
    // ComputeStripBars takes the single-bar path, and the unfilled arrays are not read.
    memset(&in, 0, sizeof(in));
    cfLockList(&CommStruct);
    in.dat_all = __atomic_load_n(&task->dat_all, __ATOMIC_RELAXED);
    in.dat_recv = __atomic_load_n(&task->dat_recv, __ATOMIC_RELAXED);
    // The signed cast lets a byte such as 0xFF count as -1 in the state < 0 test.
    in.state = (int8_t)task->state;
    in.isMaster = (task->flags & LDBF_MASTER) != 0;
    if (!in.isMaster && task->pPeers && task->pDone) {
        in.nAlloc = task->nCWRalloc;
        in.nWanted = task->nCWDs;
        for (unsigned i = 0; i < in.nAlloc; i++) {
            peers[i].active = task->pPeers[i].active;
            peers[i].dat_in = task->pPeers[i].dat_in;
            peers[i].wrote = __atomic_load_n(&task->pPeers[i].wrote, __ATOMIC_RELAXED);
            done[i] = task->pDone[i];
        }
    }
    cfUnlockList(&CommStruct);
    in.peers = peers;
    in.done = done;

    RECT bars[STRIP_MAXBARS];
    int n = ComputeStripBars(&in, r.left, r.right, bars, STRIP_MAXBARS, r.top, r.bottom);
    // A system colour brush belongs to Windows and must not be deleted.
    HBRUSH fill = GetSysColorBrush(COLOR_HIGHLIGHT);
    for (int i = 0; i < n; i++) FillRect(dc, &bars[i], fill);
}

LRESULT CALLBACK ToolbarProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The original procedure is not stored anywhere; it is read back from the window class.
    WNDPROC base = (WNDPROC)GetClassLongPtrW(hwnd, GCLP_WNDPROC);
    switch (msg) {
    case UM_SHOWPROGRESS: {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
        RECT strip, client;
        GetStripRect(hwnd, &strip);
        GetClientRect(hwnd, &client);
        // The invalid area takes the full client height, so the margins above and below the strip
        // are erased too.
        strip.top = client.top;
        strip.bottom = client.bottom;
        InvalidateRect(hwnd, &strip, TRUE);
        return 1;
    }
    case WM_PAINT: {
        RECT update;
        // The update rectangle must be read before the base procedure paints, since painting
        // validates the window and leaves it empty.
        if (!GetUpdateRect(hwnd, &update, FALSE)) return 0;
        LRESULT res = CallWindowProcW(base, hwnd, msg, wParam, lParam);
        RECT strip, common;
        GetStripRect(hwnd, &strip);
        if (IntersectRect(&common, &update, &strip)) {
            HDC dc = GetDC(hwnd);
            DrawStrip(hwnd, dc);
            ReleaseDC(hwnd, dc);
        }
        return res;
    }
    case UM_PROGRESSCHANGED: {
        // Paints at once without invalidating, so the buttons are not redrawn and the strip is not
        // erased between steps.
        HDC dc = GetDC(hwnd);
        DrawStrip(hwnd, dc);
        ReleaseDC(hwnd, dc);
        return 0;
    }
    case WM_DESTROY:
        // Puts the class procedure back before the window goes, then lets it handle this message
        // too.
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, (LONG_PTR)base);
        break;
    }
    return CallWindowProcW(base, hwnd, msg, wParam, lParam);
}
