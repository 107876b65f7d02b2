// The records of an analysis: growing and freeing the chapter, page and cover arrays, the
// parse result texts, and the text copies the parsers make.
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "pagrim.h"

namespace {

// Makes room for record index in a zeroed array: the capacity doubles (at least 16
// records) until it exceeds the index. 0 nothing to do, 1 grown, 12 out of memory.
template <class T> uint8_t GrowArray(T *&arr, uint32_t &cap, uint32_t index)
{
    if (index < cap && arr)
        return 0;
    // Bounds the array's byte size below 2 GB, so neither the product passed to realloc nor the
    // doubling below can overflow.
    const uint32_t most = 0x7FFFFFFFu / sizeof(T);
    if (index >= most)
        return PPR_NOMEMORY;
    uint32_t want = cap < 16 ? 16 : cap;
    // With cap 16 and index 40 this goes 32, 64. Near the limit it settles on most, which still
    // exceeds the index because of the check above.
    while (want <= index)
        want = want > most / 2 ? most : want * 2;
    // The result goes to p first: if realloc fails, arr and cap still describe the old, intact
    // block.
    T *p = (T *)realloc(arr, (size_t)want * sizeof(T));
    if (!p)
        return PPR_NOMEMORY;
    uint32_t have = arr ? cap : 0;
    // Zeroing just the added records leaves their pointers NULL, which the free functions rely on
    // for records never filled in.
    memset(p + have, 0, (size_t)(want - have) * sizeof(T));
    arr = p;
    cap = want;
    return 1;
}

} // namespace

// Growth changes the capacity but not nChapters, and it may move the array, so a CHAPTERSTRUCT
// pointer taken earlier must be fetched again.
uint8_t PagrimGrowChapters(SERIESSTRUCT *series, uint32_t index)
{
    return GrowArray(series->pChapters, series->nChaptersCap, index);
}

uint8_t PagrimGrowPages(CHAPTERSTRUCT *chapter, uint32_t index)
{
    return GrowArray(chapter->pPages, chapter->nPagesCap, index);
}

uint8_t PagrimGrowCovers(SERIESSTRUCT *series, uint32_t index)
{
    return GrowArray(series->pCovers, series->nCoversCap, index);
}

// Page addresses are freed up to nPages, not nPagesCap, so the count must cover each page that
// owns one. The cleared fields make a second call harmless.
void PagrimFreeChapter(CHAPTERSTRUCT *chapter)
{
    if (chapter->pPages) {
        for (uint32_t i = 0; i < chapter->nPages; i++)
            free(chapter->pPages[i].pszUrl);
        free(chapter->pPages);
    }
    free(chapter->pszUrl);
    free(chapter->wszTitle);
    chapter->pPages = NULL;
    chapter->pszUrl = NULL;
    chapter->wszTitle = NULL;
    chapter->nPages = 0;
    chapter->nPagesCap = 0;
}

// Chapters release their own blocks before the array holding them goes. The final memset leaves an
// empty series that can be grown again.
void PagrimFreeSeries(SERIESSTRUCT *series)
{
    if (series->pChapters) {
        for (uint32_t i = 0; i < series->nChapters; i++)
            PagrimFreeChapter(&series->pChapters[i]);
        free(series->pChapters);
    }
    if (series->pCovers) {
        for (uint32_t i = 0; i < series->nCovers; i++)
            free(series->pCovers[i].pszUrl);
        free(series->pCovers);
    }
    free(series->wszName);
    free(series->wszEngName);
    free(series->wszJpName);
    memset(series, 0, sizeof(*series));
}

// Returns string literals, which must not be freed, or NULL for a code without a text.
const char *PagrimParseErrorText(uint8_t code)
{
    switch (code) {
    case PPR_NOBLOCK:
        return "блок не найден";
    case PPR_BADDATA:
        return "неудалось полностью или частично расшифровать блок данных";
    case PPR_NOMEMORY:
        return "для работы недостаточно памяти (ОЗУ)";
    case PPR_BADHTML:
        return "обнаружена ошибка в коде HTML страницы";
    case PPR_BADSCRIPT:
        return "обнаружена ошибка в коде JS скрипта";
    case PPR_BADRECORD:
        return "ошибки в БД. Скорей всего факт повреждения памяти программы";
    default:
        return NULL;
    }
}

wchar_t *PagrimWiden(const char *text, int n)
{
    // An explicit length means the count excludes a terminator, hence the extra element below. An
    // n of zero or less yields an empty string.
    int need = n > 0 ? MultiByteToWideChar(CP_UTF8, 0, text, n, NULL, 0) : 0;
    if (need < 0)
        need = 0;
    wchar_t *w = (wchar_t *)malloc(((size_t)need + 1) * sizeof(wchar_t));
    if (!w)
        return NULL;
    if (need)
        MultiByteToWideChar(CP_UTF8, 0, text, n, w, need);
    w[need] = 0;
    return w;
}

// Exactly n bytes must be readable at text; the caller frees the copy.
char *PagrimCopy(const char *text, size_t n)
{
    char *c = (char *)malloc(n + 1);
    if (!c)
        return NULL;
    memcpy(c, text, n);
    c[n] = 0;
    return c;
}
