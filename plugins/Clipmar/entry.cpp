// The three exports: what Clipmar serves, its panel for a URL, and its answers to the
// host's state calls (the page parse, further page loads, a 404, the release).
#include "Clipmar.h"
#include "PlugCommon.h"
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>


static char *lowerCopy(const char *s)
{
    if (!s) return NULL;
    size_t n = strlen(s);
    char *r = (char *)malloc(n + 1);
    if (!r) return NULL;
    for (size_t i = 0; i <= n; i++) r[i] = (char)tolower((unsigned char)s[i]);
    return r;
}

static void logLine(LDB *task, const char *text)
{
    if (task->pLogStream) fprintf(task->pLogStream, "Clipmar: %s\n", text);
}

// Only the parsers of multi-page sites continue a record of an earlier page.
static bool keepsRecord(CLIPMARPARSER parser)
{
    return parser == ClipmarParseClipConfigPage || parser == ClipmarParseDirectLinkPage;
}

// A record whose site asked for a further page (-1) or stands at a stage of its own.
static bool stageUnderWay(const VIDEOLIST *r)
{
    return r->status == VLS_MORE || r->status > 0;
}

// Every page of an analysis either ends it or moves it on: a stage under way is continued
// only by its site's own parser, and a page without a record may lead to one further page
// only. So no chain of pages pointing at each other (or a page at itself) reloads for
// ever: the longest sequence the site table knows (a forum page, then the file-hosting
// site's three) is the most an analysis loads.
static int32_t onComplete(LDB *task, QUERYFN query)
{
    if (task->pAdv == CLIPMAR_ENDED) {  // the dialog went: nothing more is loaded
        task->pAdv = NULL;
        return HAR_SETUP;
    }
    if (!(task->flags & LDBF_INMEMORY) || !task->stream) return 2;  // no page: nothing to parse
    bool further = task->pAdv == CLIPMAR_FURTHER;
    VIDEOLIST *r = vlIsRecord(task->pAdv) ? (VIDEOLIST *)task->pAdv : NULL;
    bool staged = r && stageUnderWay(r);
    char *lower = lowerCopy(task->url);
    CLIPMARPARSER parser = ClipmarFindParser(lower);
    free(lower);
    int res = VLR_NOPARSER;
    if (parser && staged && !keepsRecord(parser)) {
        res = VLR_NOTFOUND;  // another site's page where a stage was to go on
    } else if (parser) {
        if (r && !staged) {
            ClipmarFreeVideoList(r);
            r = NULL;
        }
        res = parser((char *)task->stream, &r);
    }
    task->pAdv = r;
    if (!r && res == VLR_OK) return 0;
    const char *next = (const char *)task->stream;
    if (res == VLR_MORE && !pcIsHttpUrl(next, -1)) res = VLR_NOTFOUND;
    if (res == VLR_MORE && !r && further) res = VLR_NOTFOUND;  // a second page without a record
    if (r) {
        if (r->status == 0)
            r->status = res > 0 ? (VLS_FAILED | res) : res;
        else if (res > 0)
            r->status = VLS_FAILED | res;  // a later page's failure shows its text
    }
    if (res != VLR_MORE) return HAR_SETUP;

    void **table = NULL;
    if (!query || query((const IFACEID *)IID_DLcontrol, (void **)&table) < 0 || !table) return 0;
    logLine(task, "Затребована загрузка дополнительных данных...");
    size_t n = strlen(next) + 1;
    char *url = (char *)LocalAlloc(LMEM_FIXED, n);
    if (!url) {
        logLine(task, "ошибка выделения памяти!");
        if (r) r->status = VLS_FAILED | VLR_NOMEM;
        return 0;
    }
    memcpy(url, next, n);
    DLC_RESETLDBFN reset = (DLC_RESETLDBFN)table[DLC_RESETLDB];
    if (!reset(task, r ? (r->bCloseHandles & 1) : 0)) {
        LocalFree(url);
        return 0;
    }
    task->url = url;
    task->flags |= LDBF_INMEMORY;
    if (!r) task->pAdv = CLIPMAR_FURTHER;
    return HAR_RESTART;
}

extern "C" int32_t __cdecl HasAction(LDB *task, int32_t action, QUERYFN query)
{
    if (!task) return 0;
    switch (action) {
    case HA_COMPLETE:
        return onComplete(task, query);
    case 404:
        ClipmarFreeVideoList((VIDEOLIST *)task->pAdv);
        task->pAdv = (void *)(intptr_t)-1;
        return 0;
    case HA_RELEASE:
        ClipmarFreeVideoList((VIDEOLIST *)task->pAdv);
        task->pAdv = NULL;
        return 0;
    default:
        return 0;
    }
}

extern "C" uint8_t __cdecl GetAbout(PLUGINABOUT *about)
{
    if (!about) return 0;
    about->szDomains = (char *)ClipmarDomains;
    about->wszName = (wchar_t *)L"Clipmar_Лоадер";
    if (about->bRequest & 0x0C) {
        about->wszDescription = (wchar_t *)L"Тестовая грузилка кина с Клипмаров";
        about->wszCredits = (wchar_t *)L"Clipmar: страницы видеохостингов, качество на выбор";
    }
    return 1;
}

extern "C" DLGPROC __cdecl GetProcAndIddForUrl(const char *url, int *idd)
{
    char *lower = lowerCopy(url);
    bool direct = lower && strstr(lower, ClipmarDirectFiles);
    free(lower);
    if (direct || !idd) return NULL;  // a direct file link is a plain download
    *idd = IDD_PLUGIN;
    return iddClipmarLoadProc;
}
