// Loopa's exports: its one host, its panel, and its answers to the host's state calls.
#include "Loopa.h"
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>


// A task's pAdv holds a record, NULL or one of these two marks. Compare with the marks before
// using it as a pointer.
#define PADV_LATER ((void *)(intptr_t)-2)
#define PADV_GONE  ((void *)(intptr_t)-1)

// Matches the host in a lower-case copy, so task->url keeps its case, and parses only a page held
// in memory.
static int8_t parseTask(LDB *task, VIDEOLIST **pr)
{
    if (!task->url) return VLR_NOPARSER;
    size_t n = strlen(task->url);
    char *lower = (char *)malloc(n + 1);
    if (!lower) return VLR_NOMEM;
    // Runs to i == n to copy the terminator. The cast matters because tolower is undefined for
    // negative char values.
    for (size_t i = 0; i <= n; i++) lower[i] = (char)tolower((unsigned char)task->url[i]);
    char needle[64];
    snprintf(needle, sizeof needle, "/%s", LoopaHost);
    bool ours = strstr(lower, needle) != NULL;
    free(lower);
    if (!ours) return VLR_NOPARSER;
    if (!(task->flags & LDBF_INMEMORY) || !task->stream) return VLR_NOTFOUND;
    return LoopaParsePage((char *)task->stream, pr);
}

// The engine stopped at the service's redirect and left the target in url: the task is
// reset to load from there, as an ordinary download.
static int32_t onRedirect(LDB *task, QUERYFN query)
{
    void **table = NULL;
    if (!query || query((const IFACEID *)IID_DLcontrol, (void **)&table) < 0 || !table) return 0;
    char *url = task->url;
    // Detached before the reset and put back after it, so the string does not depend on what the
    // reset does to the field.
    task->url = NULL;
    ((DLC_RESETLDBFN)table[DLC_RESETLDB])(task, 0);
    task->url = LoopaStripMuted(url);
    task->flags = LDBF_OVERWRITE;
    task->IDplugin = -1;
    bool later = task->pAdv == PADV_LATER;
    task->pAdv = NULL;
    // Without the "later" mark the download restarts at once; with it, the old file is deleted and
    // the task waits for the user.
    if (!later) return HAR_RESTART;
    if (task->sPath) DeleteFileW(task->sPath);
    if (task->pLogStream) fprintf(task->pLogStream, "Loopa: Действительный адрес вычислен, нажми старт...\n");
    return HAR_HANDLED | HAR_SHOWSTOPPED;
}

extern "C" int32_t __cdecl HasAction(LDB *task, int32_t action, QUERYFN query)
{
    if (!task) return 0;
    if (action == HA_COMPLETE) {
        // With either mark set, the finished download is no clip page to parse.
        if (task->pAdv == PADV_GONE || task->pAdv == PADV_LATER) {
            task->pAdv = PADV_GONE;
            return 0;
        }
        LoopaFreeVideoList((VIDEOLIST *)task->pAdv);  // a fresh parse
        VIDEOLIST *r = NULL;
        int8_t res = parseTask(task, &r);
        task->pAdv = r;
        if (!r) return 0;
        r->status = res > 0 ? (VLS_FAILED | res) : res;
        return HAR_SETUP;
    }
    if (action == 404) {
        LoopaFreeVideoList((VIDEOLIST *)task->pAdv);
        // Keeps a later HA_COMPLETE from parsing, whereas the NULL set on HA_RELEASE allows it
        // again.
        task->pAdv = PADV_GONE;
        return 0;
    }
    if (action == HA_RELEASE) {
        LoopaFreeVideoList((VIDEOLIST *)task->pAdv);
        task->pAdv = NULL;
        return 0;
    }
    if (action >= 300 && action <= 399) return onRedirect(task, query);
    return 0;
}

extern "C" uint8_t __cdecl GetAbout(PLUGINABOUT *about)
{
    if (!about) return 0;
    // The casts only drop const: these strings are static, so the host must neither change nor
    // free them.
    about->szDomains = (char *)LoopaHost;
    about->wszName = (wchar_t *)L"Лоопа";
    if (about->bRequest & 0x0C) {
        about->wszDescription = NULL;
        about->wszCredits = NULL;
    }
    return 1;
}

extern "C" DLGPROC __cdecl GetProcAndIddForUrl(const char *url, int *idd)
{
    if (!idd) return NULL;
    *idd = IDD_PLUGIN;
    return iddLoopaLoadProc;
}
