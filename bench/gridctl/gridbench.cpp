// Times the grid control's large-list operations on a real window: 100,000 rows, six columns.
// Each step includes the repaint that follows it (UpdateWindow).
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <string.h>
#include "TreeControlEx.h"

// Drives one grid window through synchronous messages and prints a table line with the
// milliseconds each step took. The steps build on one another: the append fills rows[], and the
// text, selection and move steps work on those handles, so their order matters. A second, fresh
// grid then serves the child-by-child deletion. send() goes to whatever window g_grid holds, which
// makeGrid() replaces, and now() divides by g_freq, so main() fills that first.
static LARGE_INTEGER g_freq;
static double now() { LARGE_INTEGER t; QueryPerformanceCounter(&t); return (double)t.QuadPart * 1000.0 / (double)g_freq.QuadPart; }

static HWND g_grid;
static LRESULT send(UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessageW(g_grid, m, w, l); }

static HTXITEM insert(HTXITEM parent, HTXITEM after, const wchar_t *text, LPARAM param)
{
    TXINSERTSTRUCT is;
    memset(&is, 0, sizeof is);
    is.hParent = parent;
    is.hInsertAfter = after;
    is.item.pszText = (void *)text;
    // The length is passed in UTF-16 bytes without the terminator: "часть" has 5 characters and
    // gives 10.
    is.item.cchTextMax = (int)wcslen(text) * 2;
    is.item.lParam = param;
    return (HTXITEM)send(TXM_INSERTITEM, 0, (LPARAM)&is);
}

static void keys(UINT vk, bool ctrl)
{
    // A sent WM_KEYDOWN does not change the key state that GetKeyState reports, so Ctrl is put
    // into this thread's keyboard table before the message and taken out afterwards; otherwise
    // later keys would still count as Ctrl combinations.
    BYTE ks[256];
    GetKeyboardState(ks);
    ks[VK_CONTROL] = ks[VK_LCONTROL] = ctrl ? 0x80 : 0;
    SetKeyboardState(ks);
    send(WM_KEYDOWN, vk, 1);
    ks[VK_CONTROL] = ks[VK_LCONTROL] = 0;
    SetKeyboardState(ks);
}

static HWND makeGrid(HWND parent)
{
    HWND g = CreateWindowExW(0, WC_TREECONTROLEXW, NULL, WS_CHILD | WS_VISIBLE | TXS_HASLINES | TXS_LINESATROOT,
                             0, 0, 900, 700, parent, (HMENU)1010, NULL, NULL);
    g_grid = g;
    // Adds columns 1 to 5 beside column 0, which makes the six of the benchmark; column 5 is the
    // last one.
    for (int k = 1; k < 6; k++) {
        TXCOLUMN col = { TXCF_WIDTH, 120, NULL, 0 };
        send(TXM_INSERTCOLUMN, k, (LPARAM)&col);
    }
    return g;
}

static void row(const char *what, double ms)
{
    printf("| %-58s | %9.1f |\n", what, ms);
    fflush(stdout);
}

int main()
{
    const int N = 100000;
    QueryPerformanceFrequency(&g_freq);
    INITCOMMONCONTROLSEX icc = { sizeof icc, ICC_WIN95_CLASSES };
    InitCommonControlsEx(&icc);
    RegisterTreeControlEx(1);
    HWND parent = CreateWindowExW(0, L"STATIC", L"bench", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 920, 720,
                                  NULL, NULL, NULL, NULL);
    makeGrid(parent);
    // Static because 100,000 handles take 400,000 bytes even with 32-bit pointers, too much to put
    // on the stack lightly.
    static HTXITEM rows[N];
    wchar_t text[64];
    printf("| %-58s | %9s |\n|%s|%s|\n", "step (100,000 rows)", "ms", "------------------------------------------------------------", "-----------");

    double t = now();
    for (int i = 0; i < N; i++) {
        swprintf(text, 64, L"Загрузка %d", i);
        // Params run from 1 to N without duplicates, which the lookup step below relies on.
        rows[i] = insert(NULL, TXI_LAST, text, i + 1);
    }
    UpdateWindow(g_grid);
    row("append 100,000 rows, one TXM_INSERTITEM each", now() - t);

    t = now();
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_TEXT;
    it.column = 1;
    it.pszText = (void *)L"работает";
    it.cchTextMax = 16;
    for (int i = 0; i < N; i++) {
        it.hItem = rows[i];
        send(TXM_SETITEM, 0, (LPARAM)&it);
    }
    UpdateWindow(g_grid);
    row("TXM_SETITEM of a text in every row", now() - t);

    t = now();
    int found = 0;
    // 7919 shares no factor with 100,000, so the 10,000 lookups hit different params scattered
    // over the list: i = 1 asks for 7920, i = 13 for 102,947 % 100,000 + 1 = 2948. The largest
    // product, about 79 million, fits an int.
    for (int i = 0; i < 10000; i++) found += send(TXM_GETNEXTITEM, TXGN_BYPARAM, (LPARAM)((i * 7919) % N + 1)) != 0;
    row("TXGN_BYPARAM lookups of 10,000 params", now() - t);
    if (found != 10000) printf("lookup failed: %d of 10000\n", found);

    send(TXM_SELECTITEM, 0, (LPARAM)rows[0]);       // a caret first: a key without one only places it
    UpdateWindow(g_grid);
    t = now();
    keys('A', true);
    // Both focus changes are handled before UpdateWindow, so what they invalidate is painted
    // together.
    SetFocus(g_grid);
    SetFocus(parent);
    UpdateWindow(g_grid);
    row("Ctrl+A, then a focus change (in and out)", now() - t);
    memset(&it, 0, sizeof it);
    it.mask = TXIF_STATE;
    // The last column of the last row is probed, since a selection that stopped early would miss
    // it. The structure was zeroed, so a failed query also reads as not selected.
    it.hItem = rows[N - 1];
    it.column = 5;
    it.stateMask = TXIS_SELECTED;
    send(TXM_GETITEM, 0, (LPARAM)&it);
    if (!(it.state & TXIS_SELECTED)) printf("Ctrl+A did not select the last cell\n");

    t = now();
    keys(VK_END, false);
    UpdateWindow(g_grid);
    keys(VK_PRIOR, false);
    UpdateWindow(g_grid);
    row("End, then Page Up", now() - t);

    // A 3,000-row subtree in the middle: a group and 2,999 children (set-up, not timed).
    HTXITEM group = insert(NULL, rows[N / 2], L"Группа", -1);
    for (int i = 0; i < 2999; i++) insert(group, TXI_LAST, L"часть", -2);
    t = now();
    TXITEMPOSITION ip = { NULL, TXI_LAST, group };
    bool ok = send(TXM_SETITEMPOSITION, 0, (LPARAM)&ip) != 0;
    UpdateWindow(g_grid);
    ip.hInsertAfter = rows[N / 2];
    // The way back is tried only if the first move succeeded; the group must then again be the
    // next sibling of rows[N / 2].
    ok = ok && send(TXM_SETITEMPOSITION, 1, (LPARAM)&ip) != 0;
    UpdateWindow(g_grid);
    row("move a 3,000-row subtree to the end and back", now() - t);
    if (!ok || (HTXITEM)send(TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)rows[N / 2]) != group) printf("move failed\n");

    t = now();
    InvalidateRect(g_grid, NULL, TRUE);
    UpdateWindow(g_grid);
    row("full repaint (visible rows only)", now() - t);
    // The handles in rows[] end with this window; the second grid uses only its own.
    DestroyWindow(g_grid);

    // A group with 100,000 children, deleted child by child as the main program does.
    makeGrid(parent);
    group = insert(NULL, TXI_LAST, L"Группа", 0);
    for (int i = 0; i < N; i++) insert(group, TXI_LAST, L"файл", i + 1);
    UpdateWindow(g_grid);
    t = now();
    HTXITEM child;
    // Asks for the first child anew each time, because the handle from the previous turn has just
    // been deleted.
    while ((child = (HTXITEM)send(TXM_GETNEXTITEM, TXGN_CHILD, (LPARAM)group)) != NULL)
        send(TXM_DELETEITEM, 0, (LPARAM)child);
    send(TXM_DELETEITEM, 0, (LPARAM)group);
    UpdateWindow(g_grid);
    row("delete a group of 100,000 children one child at a time", now() - t);
    if (send(TXM_GETCOUNT) != 0) printf("rows left: %d\n", (int)send(TXM_GETCOUNT));
    ExitProcess(0);   // no window teardown: under Wine without a window manager it waits
}
