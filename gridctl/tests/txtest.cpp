/*
 * Drives real grid controls through window messages and records what they send back. A static
 * initialiser registers the classes, the first Grid creates a parent window that later ones share,
 * and each constructor enters its child window in g_grids. A WM_NOTIFY reaches parentProc, which
 * finds the sender in that map, copies the data into the Grid's notes and returns the answer of
 * onNotify if one is set. Text passes through bytes and fromBytes, so the same helpers work with
 * the wide class and with the code page 1251 class.
 */
#include "txtest.h"
#include <map>
#include <string.h>

// One parent window for the whole process: under Wine without a window manager, hiding or
// destroying a visible top-level window waits two seconds for the X server.
static std::map<HWND, Grid *> g_grids;
static HWND g_parent;

static LRESULT CALLBACK parentProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_NOTIFY) {
        NMHDR *h = (NMHDR *)lp;
        auto found = g_grids.find(h->hwndFrom);
        // Notifications sent while CreateWindowEx is still running come before the map entry
        // exists; they find no Grid, are not recorded and get the answer 0.
        Grid *g = found == g_grids.end() ? NULL : found->second;
        if (g) {
            Note n;
            memset(&n, 0, sizeof n);
            n.code = (int)h->code;
            // The code decides which structure lp really points to, so only the matching member is
            // copied; the rest stay zero. NMHDR holds the code unsigned, hence the casts to int.
            switch (n.code) {
            case (int)NM_CLICK: case (int)NM_DBLCLK: case (int)NM_RCLICK: case (int)NM_RDBLCLK: n.click = *(NMTXCLICK *)lp; break;
            case TXN_KEYDOWN: n.key = *(NMTXKEYDOWN *)lp; break;
            case TXN_SELCHANGEDW: case TXN_SELCHANGEDA: n.sel = *(NMTXSELCHANGE *)lp; break;
            case TXN_ITEMEXPANDEDW: case TXN_ITEMEXPANDEDA: case TXN_DELETEITEMW: case TXN_DELETEITEMA:
                n.item = *(NMTXITEM *)lp; break;
            default: break;
            }
            // The note is stored before the callback runs, so a handler can already find its own
            // notification in notes.
            g->notes.push_back(n);
            if (g->onNotify) return g->onNotify(*g, h);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Runs during static initialisation, before main; the return value exists only so that a static
// variable can be initialised with the call.
static bool setUp()
{
    INITCOMMONCONTROLSEX icc = { sizeof icc, ICC_WIN95_CLASSES };
    InitCommonControlsEx(&icc);
    RegisterTreeControlEx(1);
    WNDCLASSW wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = parentProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszClassName = L"GridTestParent";
    RegisterClassW(&wc);
    return true;
}
static bool g_ready = setUp();

Grid::Grid(bool wide_, DWORD style, int w, int h, bool show) : wide(wide_)
{
    (void)g_ready;
    if (!g_parent)
        g_parent = CreateWindowExW(0, L"GridTestParent", L"grid test", WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE,
                                   0, 0, 1200, 1000, NULL, NULL, GetModuleHandleW(NULL), NULL);
    parent = g_parent;
    // The border takes its share of w and h, so the client area is smaller than the size asked
    // for.
    DWORD ws = WS_CHILD | (show ? WS_VISIBLE : 0) | WS_BORDER | style;
    if (wide) hwnd = CreateWindowExW(0, WC_TREECONTROLEXW, NULL, ws, 0, 0, w, h, parent, (HMENU)1010, NULL, NULL);
    else hwnd = CreateWindowExA(0, WC_TREECONTROLEXA, NULL, ws, 0, 0, w, h, parent, (HMENU)1010, NULL, NULL);
    g_grids[hwnd] = this;
    // Messages left over from creation are handled first and their notes dropped, so a test starts
    // with an empty list.
    pump();
    notes.clear();
}

Grid::~Grid()
{
    // The callback usually captures locals of the test, so it is cleared before destruction can
    // send more notifications. The map entry goes only after the window, while this object can
    // still take notes.
    onNotify = nullptr;
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    g_grids.erase(hwnd);
    pump();
}

// Runs until the queue is empty. WM_PAINT comes back as long as a window has an invalid area, so a
// paint handler that fails to validate would keep this loop going.
void Grid::pump()
{
    MSG m;
    while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

// Gives the text without a terminator; callers pass its length in bytes. Two Cyrillic letters make
// 4 bytes in the wide class and 2 in code page 1251. An empty text gives an empty string.
std::string Grid::bytes(const std::wstring &s) const
{
    if (wide) return std::string((const char *)s.data(), s.size() * 2);
    std::string out(s.size() * 2 + 1, '\0');
    int n = WideCharToMultiByte(1251, 0, s.data(), (int)s.size(), &out[0], (int)out.size(), NULL, NULL);
    out.resize(n > 0 ? n : 0);
    return out;
}

// The reverse of Grid::bytes; in the wide case an odd last byte is dropped by the division.
std::wstring fromBytes(const std::string &b, bool wide)
{
    if (wide) return std::wstring((const wchar_t *)b.data(), b.size() / 2);
    std::wstring out(b.size() + 1, L'\0');
    int n = MultiByteToWideChar(1251, 0, b.data(), (int)b.size(), &out[0], (int)out.size());
    out.resize(n > 0 ? n : 0);
    return out;
}

HTXITEM Grid::insert(HTXITEM parentRow, HTXITEM after, const std::wstring &t, LPARAM param, WORD st)
{
    std::string b = bytes(t);
    TXINSERTSTRUCT is;
    memset(&is, 0, sizeof is);
    is.hParent = parentRow;
    is.hInsertAfter = after;
    is.item.pszText = (void *)b.data();
    is.item.cchTextMax = (int)b.size();
    is.item.lParam = param;
    is.item.state = st;
    return (HTXITEM)send(TXM_INSERTITEM, 0, (LPARAM)&is);
}

std::wstring Grid::text(HTXITEM h, int col)
{
    char buf[4096];
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_TEXT;
    it.hItem = h;
    it.column = col;
    it.pszText = buf;
    it.cchTextMax = sizeof buf;
    // A marker is returned on failure so that a test can tell it from an empty cell.
    if (!send(TXM_GETITEM, 0, (LPARAM)&it)) return L"<error>";
    if (wide) return std::wstring((const wchar_t *)buf);
    return fromBytes(std::string(buf), false);
}

bool Grid::setText(HTXITEM h, int col, const std::wstring &t)
{
    std::string b = bytes(t);
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_TEXT;
    it.hItem = h;
    it.column = col;
    it.pszText = (void *)b.data();
    it.cchTextMax = (int)b.size();
    return send(TXM_SETITEM, 0, (LPARAM)&it) != 0;
}

LPARAM Grid::param(HTXITEM h, int col)
{
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_PARAM;
    it.hItem = h;
    it.column = col;
    // Preset to an unlikely value, so a failed request shows up as -12345 and not as a plausible
    // 0.
    it.lParam = -12345;
    send(TXM_GETITEM, 0, (LPARAM)&it);
    return it.lParam;
}

WORD Grid::state(HTXITEM h, int col, WORD mask)
{
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_STATE;
    it.hItem = h;
    it.column = col;
    it.stateMask = mask;
    // Unlike param and children, a failure here looks the same as a state of 0.
    send(TXM_GETITEM, 0, (LPARAM)&it);
    return it.state;
}

UINT Grid::children(HTXITEM h)
{
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_CHILDREN;
    it.hItem = h;
    it.cChildren = 12345;
    send(TXM_GETITEM, 0, (LPARAM)&it);
    return it.cChildren;
}

int Grid::addColumn(const std::wstring &title, int cx, WPARAM pos)
{
    std::string b = bytes(title);
    TXCOLUMN col = { TXCF_WIDTH | TXCF_TEXT, cx, (void *)b.data(), (int)b.size() };
    return (int)send(TXM_INSERTCOLUMN, pos, (LPARAM)&col);
}

HTXITEM Grid::caret(int *col)
{
    TXITEM it;
    memset(&it, 0, sizeof it);
    send(TXM_GETCARET, (WPARAM)&it);
    if (col) *col = it.column;
    return it.hItem;
}

std::vector<int> Grid::codes() const
{
    std::vector<int> v;
    for (const Note &n : notes) v.push_back(n.code);
    return v;
}

// Sets the calling thread's key table, where the high bit 0x80 means held down. GetKeyState reads
// this table, so the grid sees it because it runs on the same thread.
void setModifiers(bool ctrl, bool shift)
{
    BYTE ks[256];
    GetKeyboardState(ks);
    ks[VK_CONTROL] = ks[VK_LCONTROL] = ctrl ? 0x80 : 0;
    ks[VK_SHIFT] = ks[VK_LSHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(ks);
}

void Grid::key(UINT vk, bool ctrl, bool shift)
{
    setModifiers(ctrl, shift);
    send(WM_KEYDOWN, vk, 1);
    // The keys are released again so that the next input does not inherit them.
    setModifiers(false, false);
}

void Grid::click(int x, int y, UINT msg, bool ctrl, bool shift)
{
    setModifiers(ctrl, shift);
    // wParam is 0, so a held Ctrl or Shift shows only in the key table and not in the MK_ flags.
    // The coordinates are relative to the grid's client area.
    send(msg, 0, MAKELPARAM(x, y));
    setModifiers(false, false);
}
