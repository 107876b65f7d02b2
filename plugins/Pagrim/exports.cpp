// The comic plug-in's three exports and the chapter-by-chapter analysis that HasAction
// drives: the series page first, then each chapter page through the same task.
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "panel.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Every 31st chapter load of an analysis waits this long, on fresh connections.
const uint32_t PAUSE_EVERY = 30;
const DWORD PAUSE_MS = 10000;

// Slot 3 of "DLcontrol": the host's reset of a task, or NULL.
DLC_RESETLDBFN ResetSlot(QUERYFN query)
{
    void **table = NULL;
    if (!query || query((const IFACEID *)IID_DLcontrol, (void **)&table) != 0 || !table)
        return NULL;
    return (DLC_RESETLDBFN)table[DLC_RESETLDB];
}

void LogLine(LDB *task, const char *text)
{
    if (task->pLogStream)
        fprintf(task->pLogStream, "Pagrim: %s\n", text);
}

// One page of the analysis has arrived: parse it, then arm the next chapter's load.
int32_t AnalysisStep(LDB *task, QUERYFN query)
{
    SERIESSTRUCT *s = PagrimSeriesOf(task);
    if (!s || !s->pfnSeries || !s->pfnChapter || !(task->flags & LDBF_INMEMORY) || !task->stream)
        return 0;
    uint32_t k = PagrimChaptersParsed(task);
    if (s->pChapters ? k >= s->nChapters : task->pAdv != NULL)
        return 0;
    DLC_RESETLDBFN reset = ResetSlot(query);
    if (!reset)
        return 0;
    const char *page = (const char *)task->stream;
    if (!s->pChapters) {
        s->pszUrl = task->url;
        s->cchUrl = task->url ? (uint32_t)strlen(task->url) : 0;
        s->bParseCode = s->pfnSeries(page, s);
        s->pszUrl = NULL;
        s->cchUrl = 0;
        if (!s->pChapters) {
            // Nothing to list: the names and covers are of no use, and with pAdv NULL no
            // release would ever free them. The code stays for the result line.
            uint8_t code = s->bParseCode;
            PagrimFreeSeries(s);
            s->bParseCode = code;
            return 0;
        }
    } else {
        CHAPTERSTRUCT *ch = &s->pChapters[k];
        ch->bParseCode = s->pfnChapter(page, ch);
        k++;
    }
    PagrimSetChaptersParsed(task, k);
    if (k == s->nChapters)
        return HAR_SETUP;

    if (++s->nRequests > PAUSE_EVERY) {
        DWORD t0 = GetTickCount();
        reset(task, 1);
        while (GetTickCount() - t0 < PAUSE_MS)
            Sleep(1000);
        s->nRequests = 0;
    }
    if (!reset(task, 0))
        return 0;
    const char *next = s->pChapters[k].pszUrl;
    size_t n = next ? strlen(next) + 1 : 0;
    char *url = n ? (char *)LocalAlloc(LMEM_FIXED, n) : NULL;
    if (!url) {
        LogLine(task, "Ошибка выделения памяти!");
        return 0;
    }
    memcpy(url, next, n);
    task->url = url;
    task->flags = LDBF_INMEMORY;
    return HAR_RESTART;
}

} // namespace

HINSTANCE PagrimModule(void)
{
    return (HINSTANCE)&__ImageBase;
}

SERIESSTRUCT *PagrimSeriesOf(LDB *task)
{
    // The series lives in the private area the panel asked for; a record without one
    // (another plug-in's, or made without it) has none.
    if (!task || _msize(task) < sizeof(LDB) + sizeof(SERIESSTRUCT))
        return NULL;
    return (SERIESSTRUCT *)(task + 1);
}

uint32_t PagrimChaptersParsed(const LDB *task)
{
    uintptr_t v = (uintptr_t)task->pAdv;
    return v ? (uint32_t)(v - 1) : 0;
}

void PagrimSetChaptersParsed(LDB *task, uint32_t parsed)
{
    task->pAdv = (void *)((uintptr_t)parsed + 1);
}

extern "C" {

__declspec(dllexport) uint8_t __cdecl GetAbout(PLUGINABOUT *about)
{
    if (!about)
        return 0;
    about->szDomains = (char *)PagrimHostList;
    about->wszName = (wchar_t *)L"Качалка_с_Pagrim";
    if (about->bRequest & 0x0C) {
        about->wszDescription = (wchar_t *)L"Тестовая грузилка кина с Pagrim";
        about->wszCredits = (wchar_t *)PagrimCredits;
    }
    return 1;
}

__declspec(dllexport) DLGPROC __cdecl GetProcAndIddForUrl(const char *url, int *idd)
{
    if (idd)
        *idd = IDD_PLUGIN;
    return iddPagrimLoadProc;
}

__declspec(dllexport) int32_t __cdecl HasAction(LDB *task, int32_t action, QUERYFN query)
{
    if (!task)
        return 0;
    if (action == HA_COMPLETE)
        return AnalysisStep(task, query);
    if (action == HA_RELEASE) {
        if (SERIESSTRUCT *s = PagrimSeriesOf(task))
            PagrimFreeSeries(s);
        task->pAdv = NULL;
        task->IDplugin = -1;
    }
    return 0;
}

} // extern "C"
