// The log console (class "QavoConsole"): the current task's log text, newest line at the
// bottom, scrolled by lines, copied with Ctrl+C; and the drain of the tasks' log pipes.
#include "shell_internal.h"
#include <string.h>

// The console's state: one console per process.
static int32_t ScrollOffset;  // lines the view is scrolled up from the end of the log
static int32_t ScrollMax;     // lines of the current log that do not fit
static int32_t LineHeight = 16;

int CountAddedLines(const char *text, uint32_t total, uint32_t added)
{
    if (!text || total == 0) return 0;
    if (added > total) added = total;
    uint32_t from = total - added;
    int n = 0;
    for (uint32_t i = from; i < total; i++)
        if (text[i] == '\n' && i + 1 != total) n++;
    if (from > 0 && text[from - 1] == '\n') n++;
    return n;
}

void LogLinesBegin(LOGLINES *it, const char *text, uint32_t length)
{
    it->text = text;
    // A LF at the very end closes the last line; it makes no empty line of its own.
    it->end = text && length && text[length - 1] == '\n' ? length - 1 : (text ? length : 0);
    it->done = !text || length == 0;
}

int LogLinesPrev(LOGLINES *it, uint32_t *start, uint32_t *len)
{
    if (it->done) return 0;
    uint32_t b = it->end;
    while (b > 0 && it->text[b - 1] != '\n') b--;
    uint32_t e = it->end;
    if (e > b && it->text[e - 1] == '\r') e--;  // CR LF ends a line like LF
    *start = b;
    *len = e - b;
    if (b == 0)
        it->done = 1;
    else
        it->end = b - 1;
    return 1;
}

int CountLogLines(const char *text, uint32_t length)
{
    LOGLINES it;
    LogLinesBegin(&it, text, length);
    uint32_t start, len;
    int n = 0;
    while (LogLinesPrev(&it, &start, &len)) n++;
    return n;
}

int CopyLogToClipboard(HWND owner, const LDB *pLDB)
{
    if (!pLDB) return 0;
    if (!OpenClipboard(owner)) return 0;
    EmptyClipboard();
    int done = 0;
    uint32_t n = pLDB->nLogText;
    if (n && pLDB->sLogText) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)n + 1);
        char *p = block ? (char *)GlobalLock(block) : NULL;
        if (p) {
            memcpy(p, pLDB->sLogText, n);
            p[n] = 0;
            GlobalUnlock(block);
            done = SetClipboardData(CF_TEXT, block) != NULL;
        }
        if (block && !done) GlobalFree(block);
    }
    CloseClipboard();
    return done;
}

static LDB *CurrentTask(void)
{
    return CommStruct.pCurLDB;
}

// The vertical range follows the log: 0 .. lines that do not fit, thumb at max - offset.
static void UpdateScrollRange(HWND hwnd, int32_t newMax)
{
    if (newMax < 0) newMax = 0;
    if (newMax != ScrollMax) {
        ScrollMax = newMax;
        SetScrollRange(hwnd, SB_VERT, 0, ScrollMax, FALSE);
    }
    if (ScrollOffset > ScrollMax) {
        ScrollOffset = ScrollMax;
        InvalidateRect(hwnd, NULL, TRUE);
    }
    SetScrollPos(hwnd, SB_VERT, ScrollMax - ScrollOffset, TRUE);
}

static void ConsolePaint(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (IsRectEmpty(&ps.rcPaint)) {
        EndPaint(hwnd, &ps);
        return;
    }
    RECT client;
    GetClientRect(hwnd, &client);
    SetTextColor(dc, RGB(0, 255, 0));
    SetBkMode(dc, TRANSPARENT);
    LDB *task = CurrentTask();
    int32_t total = 0;
    if (task && task->nLogText && task->sLogText) {
        // Walk back from the last line to the first, counting them all; the lowest
        // ScrollOffset lines take no room.
        LOGLINES it;
        LogLinesBegin(&it, task->sLogText, task->nLogText);
        uint32_t start, len;
        for (; LogLinesPrev(&it, &start, &len); total++) {
            int32_t row = total - ScrollOffset;
            if (row < 0) continue;
            int top = client.bottom - (row + 1) * LineHeight;
            if (top < ps.rcPaint.bottom && top + LineHeight > ps.rcPaint.top)
                ExtTextOutA(dc, 0, top, ETO_CLIPPED, &client, task->sLogText + start, len, NULL);
        }
    }
    if (GetFocus() == hwnd) DrawFocusRect(dc, &client);
    EndPaint(hwnd, &ps);
    int32_t fit = LineHeight > 0 ? (client.bottom - client.top) / LineHeight : 0;
    UpdateScrollRange(hwnd, total - fit);
}

static void ConsoleLogAdded(HWND hwnd, uint32_t added, LDB *task)
{
    if (CurrentTask() != task || !task->nLogText || !task->sLogText) return;
    int n = CountAddedLines(task->sLogText, task->nLogText, added);
    RECT client;
    GetClientRect(hwnd, &client);
    if (n > 0) ScrollWindowEx(hwnd, 0, -n * LineHeight, NULL, NULL, NULL, NULL, SW_INVALIDATE);
    RECT strip = client;
    strip.top = client.bottom - (n + 1) * LineHeight;
    if (strip.top < client.top) strip.top = client.top;
    InvalidateRect(hwnd, &strip, TRUE);
}

static void ConsoleVScroll(HWND hwnd, WORD code)
{
    int32_t old = ScrollOffset;
    switch (code) {
    case SB_LINEUP:
        if (ScrollOffset < ScrollMax) ScrollOffset++;
        break;
    case SB_LINEDOWN:
        if (ScrollOffset > 0) ScrollOffset--;
        break;
    case SB_THUMBTRACK: {
        SCROLLINFO si;
        memset(&si, 0, sizeof(si));
        si.cbSize = sizeof(si);
        si.fMask = SIF_TRACKPOS;
        GetScrollInfo(hwnd, SB_VERT, &si);  // 32-bit position
        ScrollOffset = ScrollMax - si.nTrackPos;
        if (ScrollOffset < 0) ScrollOffset = 0;
        if (ScrollOffset > ScrollMax) ScrollOffset = ScrollMax;
        break;
    }
    default:
        return;
    }
    if (code != SB_THUMBTRACK && old == ScrollOffset) return;
    SetScrollPos(hwnd, SB_VERT, ScrollMax - ScrollOffset, TRUE);
    InvalidateRect(hwnd, NULL, TRUE);
}

static void InvertFocusRect(HWND hwnd)
{
    HDC dc = GetDC(hwnd);
    RECT client;
    GetClientRect(hwnd, &client);
    DrawFocusRect(dc, &client);
    ReleaseDC(hwnd, dc);
}

LRESULT CALLBACK ConsoleWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CREATE: {
        ScrollOffset = 0;
        ScrollMax = 0;
        HDC dc = GetDC(hwnd);
        TEXTMETRICW tm;
        if (GetTextMetricsW(dc, &tm) && tm.tmHeight > 0) LineHeight = tm.tmHeight;
        ReleaseDC(hwnd, dc);
        ShowScrollBar(hwnd, SB_HORZ, FALSE);
        SetScrollRange(hwnd, SB_VERT, 0, 0, FALSE);
        return 1;
    }
    case UM_SHOWLOG: {
        // A task deleted after the post is not shown.
        LDB *task = (LDB *)lParam;
        CommStruct.pCurLDB = task && wmIsLiveLDB(task) ? task : NULL;
        InvalidateRect(hwnd, NULL, TRUE);
        return 0;
    }
    case UM_LOGADDED:
        ConsoleLogAdded(hwnd, (uint32_t)wParam, (LDB *)lParam);
        return 0;
    case WM_PAINT:
        ConsolePaint(hwnd);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvertFocusRect(hwnd);
        return 0;
    case WM_VSCROLL:
        ConsoleVScroll(hwnd, LOWORD(wParam));
        return 0;
    case WM_LBUTTONDOWN:
        SetFocus(hwnd);
        return 0;
    case WM_KEYDOWN:
        if (wParam == 'C' && GetKeyState(VK_CONTROL) < 0) CopyLogToClipboard(hwnd, CurrentTask());
        return 0;
    case WM_DESTROY:
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Bytes written into a task's log channel and not drained yet. The channel is a pipe or a
// file read from its current position; a failed query counts as empty.
static int64_t LogBytesWaiting(HANDLE h)
{
    DWORD avail = 0;
    if (PeekNamedPipe(h, NULL, 0, NULL, &avail, NULL)) return avail;
    LARGE_INTEGER size, pos, zero;
    zero.QuadPart = 0;
    if (GetFileSizeEx(h, &size) && SetFilePointerEx(h, zero, &pos, FILE_CURRENT))
        return size.QuadPart > pos.QuadPart ? size.QuadPart - pos.QuadPart : 0;
    return 0;
}

// Closes a finished plain task's log channel once it is empty. The engine writes a task's
// last lines right after it sets the final state, holding the list lock, so state and
// emptiness are checked again under that lock.
static int CloseFinishedPipe(LDB *pLDB)
{
    int closed = 0;
    cfLockList(&CommStruct);
    if ((int8_t)pLDB->state <= 0 && pLDB->hLogPipe) {
        if (LogBytesWaiting(pLDB->hLogPipe) == 0) {
            cfCloseLogPipe(pLDB, 0);
            closed = 1;
        }
    }
    cfUnlockList(&CommStruct);
    return closed;
}

void DrainTaskLogs(HWND console)
{
    // Only the GUI thread changes the list, so it walks it without the lock.
    for (uint32_t i = 0; i < CommStruct.nLDBs && CommStruct.ppLDBs; i++) {
        LDB *p = CommStruct.ppLDBs[i];
        if (!p) break;
        if (!p->hLogPipe) continue;
        uint32_t got = cfDrainLogPipe(p);
        if (got) {
            if (console) PostMessageW(console, UM_LOGADDED, got, (LPARAM)p);
            continue;
        }
        if (LogBytesWaiting(p->hLogPipe) > 0) continue;  // the text could not grow: next tick
        if ((int8_t)p->state > 0 || (p->IDplugin != 0 && p->IDplugin != -1)) continue;
        if (!CloseFinishedPipe(p)) continue;
        __atomic_and_fetch(&CommStruct.bFlags, (uint8_t)~CTS_NOPIPE, __ATOMIC_SEQ_CST);
        if ((__atomic_load_n(&CommStruct.bFlags, __ATOMIC_SEQ_CST) & CTS_PARKED) && CommStruct.hThread)
            cfWakeCommThread(&CommStruct);
    }
}
