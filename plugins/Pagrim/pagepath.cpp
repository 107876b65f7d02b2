// The target of one page image: folder, name, book<volume>, ch<chapter>[-<title>] and
// [<number>-]<URL tail>, every piece taken from a page cleaned as one path component.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "PlugCommon.h"
#include "pagrim.h"

int PagrimPagePath(const wchar_t *folder, const wchar_t *name, const CHAPTERSTRUCT *ch, uint32_t page,
                   uint8_t titles, uint8_t renumber, wchar_t *out, int cap)
{
    if (cap > MAX_PATH)
        cap = MAX_PATH;
    int len = (int)wcslen(folder);
    if (len + 1 > cap || page >= ch->nPages)
        return -1;
    wmemcpy(out, folder, len + 1);
    len = pcAppendComponentW(out, len, cap, name ? name : L"", -1, PAGRIM_COMPONENTMAX, PCC_NONEMPTY);
    if (len < 0)
        return -1;

    // book<volume>\ch<chapter>, the title, and the number of the page.
    wchar_t piece[64];
    int n = _snwprintf(piece, 64, L"\\book%d\\ch%d", (int)ch->nVolume, (int)ch->nChapter);
    if (len + n + 1 > cap)
        return -1;
    wmemcpy(out + len, piece, n + 1);
    len += n;
    if (titles && ch->wszTitle) {
        wchar_t title[PAGRIM_COMPONENTMAX + 2] = L"";
        if (pcAppendComponentW(title, 0, PAGRIM_COMPONENTMAX + 2, ch->wszTitle, -1, PAGRIM_COMPONENTMAX, 0) > 0) {
            n = (int)wcslen(title);
            if (len + n + 2 > cap)
                return -1;
            out[len++] = L'-';
            wmemcpy(out + len, title, n + 1);
            len += n;
        }
    }
    if (len + 2 > cap)
        return -1;
    out[len++] = L'\\';
    out[len] = 0;

    // [<number>-]<URL tail>, one component: the tail is widened whole (up to its byte cap),
    // then cut to the component's length.
    wchar_t file[4 * PAGRIM_COMPONENTMAX + 32];
    int f = 0;
    if (renumber) {
        int digits = 1;
        for (uint32_t c = ch->nPages; c >= 10; c /= 10)
            digits++;
        f = _snwprintf(file, 32, L"%0*u-", digits, page);
    }
    int tn;
    const char *tail = pcUrlTail(ch->pPages[page].pszUrl, &tn);
    if (tn > 4 * PAGRIM_COMPONENTMAX)
        tn = 4 * PAGRIM_COMPONENTMAX;
    int room = (int)(sizeof file / sizeof file[0]) - f - 1;
    int w = tn > 0 ? MultiByteToWideChar(CP_UTF8, 0, tail, tn, file + f, room) : 0;
    if (w < 0)
        w = 0;
    file[f + w] = 0;
    return pcAppendComponentW(out, len, cap, file, -1, PAGRIM_COMPONENTMAX, PCC_NONEMPTY);
}
