// The analysis record: making, freeing, sorting and labelling its items.
#include "VideoList.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The two item types agree only up to width, so shared code finds ext by offset: 8 in VIDEOITEM
// and 9 in MEDIAITEM on 32-bit Windows.
const VIDEOITEMKIND vlVideoItems = {sizeof(VIDEOITEM), offsetof(VIDEOITEM, ext), sizeof(((VIDEOITEM *)0)->ext)};
const VIDEOITEMKIND vlMediaItems = {sizeof(MEDIAITEM), offsetof(MEDIAITEM, ext), sizeof(((MEDIAITEM *)0)->ext)};

VIDEOLIST *vlNew(const VIDEOITEMKIND *kind, uint32_t cap)
{
    // Zeroing leaves nItems 0 and the URLs NULL, so vlFree can take a record that is only partly
    // filled.
    return (VIDEOLIST *)calloc(1, sizeof(VIDEOLIST) + cap * kind->cbItem);
}

void vlFree(VIDEOLIST *v, const VIDEOITEMKIND *kind)
{
    if (!vlIsRecord(v)) return;
    for (unsigned i = 0; i < v->nItems; i++) {
        VIDEOITEM *it = VL_ITEM(v, kind, i);
        // A URL that moved into a task must be NULL here, or it would be freed twice.
        if (it->pszUrl) LocalFree(it->pszUrl);
    }
    free(v);
}

int vlIsRecord(const void *p)
{
    return p && p != (void *)(intptr_t)-1 && p != (void *)(intptr_t)-2 && p != (void *)(intptr_t)-3;
}

void vlSortByQuality(VIDEOLIST *v, const VIDEOITEMKIND *kind)
{
    char tmp[64];
    if (kind->cbItem > sizeof tmp) return;
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (unsigned i = 0; i + 1 < v->nItems; i++) {
            VIDEOITEM *a = VL_ITEM(v, kind, i), *b = VL_ITEM(v, kind, i + 1);
            // The strict comparison keeps equal items in order and lets the loop end. 360, 720,
            // 480 becomes 720, 480, 360 in one pass; the second swaps nothing.
            if (a->quality < b->quality) {
                memcpy(tmp, a, kind->cbItem);
                memcpy(a, b, kind->cbItem);
                memcpy(b, tmp, kind->cbItem);
                swapped = true;
            }
        }
    }
}

void vlItemLabel(const VIDEOLIST *v, const VIDEOITEMKIND *kind, int i, wchar_t *out, int cap)
{
    static const wchar_t *const levels[4] = {L"Низкое", L"Среднее", L"Высокое", L"Очень высокое"};
    const VIDEOITEM *it = VL_ITEM(v, kind, i);
    // With a width and VLD_SIZE, quality counts as a height even when it is 1 to 4.
    bool sized = it->width != 0 && (v->bDisplay & VLD_SIZE);
    int n;
    if (it->quality >= 1 && it->quality <= 4 && !sized) {
        wcsncpy(out, levels[it->quality - 1], cap - 1);
        out[cap - 1] = 0;
        n = (int)wcslen(out);
    } else if (sized)
        n = _snwprintf(out, cap, L"%ix%i", it->width, it->quality);
    else
        n = _snwprintf(out, cap, L"%ip", it->quality);
    // _snwprintf returns a negative number when the text is cut and writes no zero when it fills
    // out exactly.
    if (n < 0 || n >= cap) n = cap - 1;
    out[n] = 0;
    if (v->bDisplay & VLD_EXT) {
        const char *ext = VL_EXT(v, kind, i);
        for (int k = 0; k < 2 && n + 1 < cap; k++) out[n++] = L' ';
        // ext may fill its array without a zero, so cbExt bounds the copy as well.
        for (size_t k = 0; k < kind->cbExt && ext[k] && n + 1 < cap; k++) out[n++] = (unsigned char)ext[k];
        out[n] = 0;
    }
}
