// HasAction of both DLLs, called as the host calls it but with records made here and a query
// function whose "DLcontrol" reset only counts: which tasks get parsed, reset and re-armed,
// and which are left alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "pagrim.h"
#include "picvo.h"
#include "testfiles.h"

namespace {

std::vector<int> resets;    // the closeHandles argument of each reset

uint8_t __cdecl CountingReset(LDB *task, uint8_t closeHandles)
{
    resets.push_back(closeHandles);
    if (task->url)
        LocalFree(task->url);
    task->url = NULL;
    task->flags &= LDBF_CHILD | LDBF_MASTER;
    return 1;
}

void *dlcontrol[DLC_SLOTS] = {NULL, NULL, NULL, (void *)CountingReset, NULL, NULL};

int32_t __cdecl Query(const IFACEID *id, void **out)
{
    if (!memcmp(id, IID_DLcontrol, 16)) {
        *out = dlcontrol;
        return 0;
    }
    *out = NULL;
    return (int32_t)E_NOINTERFACE;
}

HASACTIONFN Load(const wchar_t *dll)
{
    std::string out = qtest::env("QAVO_OUT");
    if (out.empty())
        return NULL;
    HMODULE m = LoadLibraryW((qtest::widen(qtest::winPath(out)) + L"\\" + dll).c_str());
    return m ? (HASACTIONFN)GetProcAddress(m, "HasAction") : NULL;
}

char *LocalText(const char *s)
{
    char *c = (char *)LocalAlloc(LMEM_FIXED, strlen(s) + 1);
    strcpy(c, s);
    return c;
}

// A task as the comic panel leaves it after Analyse, with the page in memory.
struct ComicTask {
    LDB *t;
    SERIESSTRUCT *s;
    std::string page;
    explicit ComicTask(const std::string &text, size_t extra = sizeof(SERIESSTRUCT)) : page(text)
    {
        t = (LDB *)calloc(1, sizeof(LDB) + extra);
        s = extra >= sizeof(SERIESSTRUCT) ? (SERIESSTRUCT *)(t + 1) : NULL;
        if (s) {
            s->pfnSeries = PagrimParseSeriesPage;
            s->pfnChapter = PagrimParseChapterPage;
        }
        t->url = LocalText("https://comics1.example/s");
        t->flags = LDBF_INMEMORY;
        t->stream = &page[0];
        t->IDplugin = 1;
    }
    ~ComicTask()
    {
        if (s)
            PagrimFreeSeries(s);
        LocalFree(t->url);
        free(t);
    }
};

const char SERIES[] = "<div class=\"expandable chapters-link\"><a href=\"/s/vol1/2\">2</a><a href=\"/s/vol1/1\">1</a></div>";
const char CHAPTER[] = "<script>rm_h.init( [['a/','https://img.example/',\"1.jpg\",1]]);</script>";

TEST(PagrimHasAction, ParsesOnlyItsOwnArmedLoads)
{
    HASACTIONFN has = Load(L"Pagrim.dll");
    ASSERT_TRUE(has != NULL);

    // The series page: two chapters, the first one armed with its handles kept.
    ComicTask a(SERIES);
    resets.clear();
    EXPECT_EQ(HAR_RESTART, has(a.t, HA_COMPLETE, Query));
    ASSERT_EQ(2u, a.s->nChapters);
    EXPECT_STREQ("https://comics1.example/s/vol1/2?mature=1", a.t->url);
    EXPECT_EQ(LDBF_INMEMORY, a.t->flags);
    EXPECT_EQ(std::vector<int>{0}, resets);
    // The series holds chapters now: pAdv is not NULL (1 + the chapters parsed), so the host
    // offers their release before it deletes the task.
    EXPECT_EQ((void *)1, a.t->pAdv);
    // Chapter 0, then chapter 1 (the last): the analysis is done.
    a.page = CHAPTER;
    a.t->stream = &a.page[0];
    EXPECT_EQ(HAR_RESTART, has(a.t, HA_COMPLETE, Query));
    EXPECT_EQ((void *)2, a.t->pAdv);
    a.t->stream = &a.page[0];
    EXPECT_EQ(HAR_SETUP, has(a.t, HA_COMPLETE, Query));
    EXPECT_EQ((void *)3, a.t->pAdv);
    EXPECT_EQ(1u, a.s->pChapters[1].nPages);
    // A further completion (every chapter parsed) parses nothing.
    resets.clear();
    EXPECT_EQ(0, has(a.t, HA_COMPLETE, Query));
    EXPECT_TRUE(resets.empty());
    EXPECT_EQ((void *)3, a.t->pAdv);

    // A series page with names but no chapter keeps nothing on the heap (pAdv stays NULL,
    // so no release would come), only its parse code.
    ComicTask named("<span class=\"name\">Имя</span><div style=\"display\"><a class=\"full-list-pic\" "
                    "href=\"/c.jpg\">c</a></div>");
    EXPECT_EQ(0, has(named.t, HA_COMPLETE, Query));
    EXPECT_TRUE(named.t->pAdv == NULL);
    EXPECT_TRUE(named.s->wszName == NULL && named.s->pCovers == NULL && named.s->nCovers == 0);
    EXPECT_EQ(PPR_OK, named.s->bParseCode);
    ComicTask broken("<span class=\"name\">Имя");
    EXPECT_EQ(0, has(broken.t, HA_COMPLETE, Query));
    EXPECT_TRUE(broken.t->pAdv == NULL);
    EXPECT_EQ(PPR_BADHTML, broken.s->bParseCode);

    // Tasks that are not armed loads of this plug-in are left alone.
    struct Row {
        const char *what;
        void (*spoil)(ComicTask &);
    } rows[] = {
        {"no parsers", [](ComicTask &c) { c.s->pfnSeries = NULL; }},
        {"not in memory mode", [](ComicTask &c) { c.t->flags = 0; }},
        {"no page", [](ComicTask &c) { c.t->stream = NULL; }},
        {"a counter without chapters", [](ComicTask &c) { c.t->pAdv = (void *)3; }},
    };
    for (const Row &r : rows) {
        ComicTask c(SERIES);
        r.spoil(c);
        resets.clear();
        EXPECT_EQ(0, has(c.t, HA_COMPLETE, Query)) << r.what;
        EXPECT_TRUE(c.s->pChapters == NULL) << r.what;
        EXPECT_TRUE(resets.empty()) << r.what;
    }
    {
        // A record one field short of the series, holding an armed series in every byte it
        // has: only its size tells it apart.
        const size_t have = sizeof(SERIESSTRUCT) - sizeof(uint32_t);
        ComicTask small(SERIES, have);
        SERIESSTRUCT armed = {};
        armed.pfnSeries = PagrimParseSeriesPage;
        armed.pfnChapter = PagrimParseChapterPage;
        memcpy(small.t + 1, &armed, have);
        resets.clear();
        EXPECT_EQ(0, has(small.t, HA_COMPLETE, Query));
        EXPECT_EQ(0, memcmp(small.t + 1, &armed, have)) << "the short record was written";
        EXPECT_TRUE(resets.empty());
        EXPECT_STREQ("https://comics1.example/s", small.t->url);
    }
    ComicTask noQuery(SERIES);
    EXPECT_EQ(0, has(noQuery.t, HA_COMPLETE, NULL));
    EXPECT_TRUE(noQuery.s->pChapters == NULL);

    // Release: the series goes, the task leaves the plug-in.
    ComicTask r(SERIES);
    EXPECT_EQ(HAR_RESTART, has(r.t, HA_COMPLETE, Query));
    EXPECT_EQ(0, has(r.t, HA_RELEASE, Query));
    EXPECT_TRUE(r.s->pChapters == NULL && r.s->nChapters == 0);
    EXPECT_EQ(-1, r.t->IDplugin);
    EXPECT_EQ(0, has(r.t, HA_IDLE, Query));
    EXPECT_EQ(0, has(r.t, 404, Query));
}

TEST(PicvoHasAction, NotFoundSwitchesOnceToTheItemPage)
{
    HASACTIONFN has = Load(L"Picvo.dll");
    ASSERT_TRUE(has != NULL);
    LDB *t = (LDB *)calloc(1, sizeof(LDB));
    char page[] = "<html></html>";
    t->stream = page;
    t->flags = LDBF_INMEMORY;
    EXPECT_EQ(HAR_SETUP, has(t, HA_COMPLETE, Query));
    t->flags = 0;
    EXPECT_EQ(0, has(t, HA_COMPLETE, Query));

    t->flags = LDBF_INMEMORY;
    t->url = LocalText("https://picvo.example/a/Cat?grid");
    resets.clear();
    EXPECT_EQ(HAR_HANDLED, has(t, 404, Query));
    EXPECT_STREQ("https://picvo.example/Cat", t->url);
    EXPECT_EQ((void *)(intptr_t)-1, t->pAdv);
    EXPECT_EQ(std::vector<int>{1}, resets);
    // A second 404 (the item page) is not switched again.
    t->flags = LDBF_INMEMORY;
    t->pAdv = (void *)(intptr_t)-2;
    EXPECT_EQ(0, has(t, 404, Query));
    EXPECT_STREQ("https://picvo.example/Cat", t->url);

    // A 404 on an address that is no album address keeps its URL.
    const char *others[] = {"https://picvo.example/a/Cat?grid2", "https://picvo.example/Cat", "https://picvo.example/?grid"};
    for (const char *u : others) {
        LocalFree(t->url);
        t->url = LocalText(u);
        t->flags = LDBF_INMEMORY;
        t->pAdv = NULL;
        EXPECT_EQ(0, has(t, 404, Query)) << u;
        EXPECT_STREQ(u, t->url);
        EXPECT_TRUE(t->pAdv == NULL);
    }
    EXPECT_EQ(0, has(t, 404, NULL));
    EXPECT_EQ(0, has(t, 500, Query));
    EXPECT_EQ(0, has(t, HA_RELEASE, Query));
    LocalFree(t->url);
    free(t);
}

} // namespace
