// Texts of the task columns: sizes, speed, percent and the status of a state message.
#include "shell_internal.h"
#include <stdio.h>
#include <wchar.h>

int LoadShellString(UINT id, wchar_t *out, int cap)
{
    if (cap <= 0) return 0;
    int n = LoadStringW(hAppInstance ? hAppInstance : GetModuleHandleW(NULL), id, out, cap);
    if (n <= 0) out[0] = 0;
    return n > 0 ? n : 0;
}

// Appends the unit text of a level (1 Кб .. 4 Тб; level 0, bytes, has none).
static int AppendUnit(int level, wchar_t *out, size_t cap, int len)
{
    if (level <= 0 || len < 0 || (size_t)len >= cap) return len;
    return len + LoadShellString(IDS_UNIT0 + level, out + len, (int)(cap - len));
}

static int Format(wchar_t *out, size_t cap, const wchar_t *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = _vsnwprintf(out, cap, format, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= cap) {   // cut: keep what fits, terminated
        out[cap - 1] = 0;
        n = (int)wcslen(out);
    }
    return n;
}

int FormatSizeText(uint64_t v, wchar_t *out, size_t cap)
{
    if (!out || cap == 0) return 0;
    int level = 0, n;
    while (v > 1048576 && level < 3) {
        v >>= 10;
        level++;
    }
    if (v > 1048576) {                // beyond the largest unit: v is in Гб, shown in Тб
        n = Format(out, cap, L"%.2f ", (double)v / 1024.0);
        return AppendUnit(4, out, cap, n);
    }
    if (v > 1024) {
        level++;
        n = Format(out, cap, L"%.2f ", (double)v / 1024.0);
    } else {
        n = Format(out, cap, L"%u ", (unsigned)v);
    }
    return AppendUnit(level, out, cap, n);
}

int FormatSpeedText(uint64_t bytes, uint32_t ms, wchar_t *out, size_t cap)
{
    if (!out || cap == 0) return 0;
    double speed = ms ? (double)bytes / ((double)ms / 1000.0) : 0.0;
    int level = 0;
    while (speed > 1024.0 && level < 4) {
        speed /= 1024.0;
        level++;
    }
    int n = Format(out, cap, L"%.2f ", speed);
    return AppendUnit(level, out, cap, n);
}

unsigned PercentOf(uint64_t recv, uint64_t all)
{
    if (all == 0) return 0;
    if (recv >= all) return 100;
    // recv < all, so the quotient is below 100; recv * 100 must not overflow.
    uint64_t p = recv <= UINT64_MAX / 100 ? recv * 100 / all : recv / (all / 100);
    return p > 99 ? 99 : (unsigned)p;
}

int FormatPercentText(unsigned percent, wchar_t *out, size_t cap)
{
    wchar_t format[TEXTBUF];
    if (!LoadShellString(IDS_PERCENT, format, TEXTBUF)) return 0;
    return Format(out, cap, format, percent);
}

int IsFailedPeer(int32_t hr)
{
    return hr < 0 || hr > 300;
}

UINT StatusTextId(int state, int isMaster, int peerFailed)
{
    switch (state) {
    case 0:
        if (peerFailed) return isMaster ? IDS_M_ERROR : IDS_ERROR;
        return isMaster ? IDS_M_STOPPED : IDS_STOPPED;
    case 1:
    case -1:
        return IDS_WAITING;
    case -2:
        return IDS_DONE;
    case -3:
        return IDS_SETUP;
    default:
        return isMaster ? IDS_M_LOADING : IDS_LOADING;
    }
}

int FormatStatusText(int state, int isMaster, int peerFailed, unsigned ready, unsigned children,
                     wchar_t *out, size_t cap)
{
    if (!out || cap == 0) return 0;
    wchar_t text[TEXTBUF];
    int n = LoadShellString(StatusTextId(state, isMaster, peerFailed), text, TEXTBUF);
    if (!isMaster) {
        if ((size_t)n >= cap) n = (int)cap - 1;
        wmemcpy(out, text, n);
        out[n] = 0;
        return n;
    }
    // A master's texts are formats of (ready, children); those without conversions stay.
    return Format(out, cap, text, ready, children);
}
