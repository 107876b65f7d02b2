// Pagrim's panel in the real new-download dialog of the test program, with the real main
// window, engine, host tables and grids, against the site fixture behind the proxy: the
// chapter-by-chapter analysis, the chapter tree read through the grid's messages, check
// boxes by click and by Space, Load into a task group, the tabs, the buttons while the
// analysis runs, an unsupported site, the pause before every 31st chapter load, and the
// series records freed with a task deleted while its first chapter loads.
#include <gtest/gtest.h>
#include <windows.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#include "PlugCommon.h"
#include "pagrim.h"
#include "resource.h"
#include "pluginhost.h"
#include "../../host/QavoHost.h"
#include "QavoShell.h"
#include "sitefixture.h"
#include "../../tests/sourcefile.h"

namespace {

const char SITE[] = "plugins/Pagrim/tests/site/";

// A first-layout series page of n chapters ("/<name>/vol1/<i>", newest first) whose
// chapter i has pages[i] page images.
std::string SeriesPage(const std::string &name, const std::vector<int> &pages)
{
    std::string s = "<html><head><meta charset=\"utf-8\"></head><body><span class=\"name\">" + name +
                    "</span><div class=\"expandable chapters-link\"><table>";
    for (int i = (int)pages.size(); i >= 1; i--) {
        char link[256];
        snprintf(link, sizeof link, "<tr><td><a href=\"/%s/vol1/%d\">\n  1 - %d Part %d\n</a></td></tr>\n",
                 name.c_str(), i, i, i);
        s += link;
    }
    return s + "</table></div></body></html>";
}

std::string ChapterPage(const std::string &name, int chapter, int pages)
{
    std::string s = "<html><body><script type=\"text/javascript\">\n rm_h.init( [";
    for (int p = 0; p < pages; p++) {
        char e[160];
        snprintf(e, sizeof e, "%s['%s/%d/','https://img.comics1.example/',\"p%02d.jpg\",800,1200]", p ? "," : "",
                 name.c_str(), chapter, p);
        s += e;
    }
    return s + "], 0, false);\n</script></body></html>";
}

class PagrimPanel : public ::testing::Test {
protected:
    static SiteFixture *site;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(PluginHostStart());
        site = new SiteFixture("pagrim_panel");
        ASSERT_TRUE(site->ok());
        UseProxy(site->proxy());
        const char *files[] = {"comics1.example/sky_road/index.html", "comics1.example/sky_road/vol2/16",
                               "comics1.example/sky_road/vol1/2", "comics1.example/sky_road/vol1/1"};
        for (const char *f : files) {
            std::string path = f;
            site->Put("comics1.example", path.substr(path.find('/')), ReadSourceFile(std::string(SITE) + f));
        }
        const char *images[] = {"/auto/15/16/01.png", "/auto/15/16/02.png", "/auto/15/16/03.png",
                                "/auto/15/02/p1.jpg", "/auto/15/02/p2.jpg", "/auto/15/01/p1.jpg"};
        int seed = 0;
        for (const char *i : images)
            site->Put("img.comics1.example", i, qtest::pattern(2000 + 100 * seed, seed)), seed++;
        // One chapter of twelve pages.
        site->Put("comics1.example", "/one/index.html", SeriesPage("one", {12}));
        site->Put("comics1.example", "/one/vol1/1", ChapterPage("one", 1, 12));
        for (int p = 0; p < 12; p++) {
            char path[64];
            snprintf(path, sizeof path, "/one/1/p%02d.jpg", p);
            site->Put("img.comics1.example", path, qtest::pattern(1500 + p, 100 + p));
        }
    }
    static void TearDownTestSuite()
    {
        PluginHostStop();
        delete site;
    }
    void TearDown() override { CloseDialogAndDropTasks(); }

    static HWND Tree(HWND panel) { return GetDlgItem(panel, IDC_PGTREE); }
    static std::wstring Result(HWND panel) { return ItemText(panel, IDC_PGRESULT); }
    static std::vector<std::string> PagesOf(const char *prefix)
    {
        std::vector<std::string> v;
        for (const std::string &p : site->Pages())
            if (p.compare(0, strlen(prefix), prefix) == 0)
                v.push_back(p);
        return v;
    }
    // A left click on the check box of a row (which must be shown).
    static void ClickCheckBox(HWND tree, HTXITEM row, int level)
    {
        TXITEM it = {};
        it.hItem = row;
        it.column = 0;
        RECT rc = {};
        ASSERT_TRUE(SendMessageW(tree, TXM_GETITEMRECT, (WPARAM)&it, (LPARAM)&rc));
        int indent = (int)SendMessageW(tree, TXM_GETINDENT, 0, 0);
        LPARAM at = MAKELPARAM(rc.left + level * indent + 17 + 7, (rc.top + rc.bottom) / 2);
        SendMessageW(tree, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(tree, WM_LBUTTONUP, 0, at);
    }
    static void SpaceOn(HWND tree, HTXITEM row)
    {
        SendMessageW(tree, TXM_SELECTITEM, 0, (LPARAM)row);
        SendMessageW(tree, WM_KEYDOWN, VK_SPACE, 0x00390001);
        SendMessageW(tree, WM_KEYUP, VK_SPACE, 0xC0390001);
    }
    static void SetOption(HWND panel, int id, bool on)
    {
        CheckDlgButton(panel, id, on ? BST_CHECKED : BST_UNCHECKED);
    }
};

SiteFixture *PagrimPanel::site;

TEST_F(PagrimPanel, OneChapterSeriesTreeAndLoad)
{
    TempTree dir(L"pagrim");
    HWND panel = OpenDialog("https://comics1.example/one", dir.path());
    ASSERT_TRUE(panel != NULL);
    EXPECT_EQ(L"(Результат обработки:) -> Нажми \"Анализ\"", Result(panel));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDCANCEL)));
    Click(panel, IDOK);
    ASSERT_TRUE(WaitAnalysed(panel)) << Result(panel);

    // Two loads: the series page, then its one chapter.
    EXPECT_EQ((std::vector<std::string>{"GET https://comics1.example/one", "GET https://comics1.example/one/vol1/1?mature=1"}),
              PagesOf("GET https://comics1.example/one"));
    EXPECT_EQ(L"Готово. Нажми Загрузить или Позже.", Result(panel));
    EXPECT_EQ(L"Загрузить", ItemText(panel, IDOK));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, IDOK)));
    EXPECT_EQ(L"one", ItemText(panel, IDC_PGNAME));

    HWND tree = Tree(panel);
    std::vector<HTXITEM> chapters = Rows(tree, 0);
    ASSERT_EQ(1u, chapters.size());
    EXPECT_EQ(L"Том: 1 Глава: 1", Cell(tree, chapters[0], 0));
    EXPECT_EQ(L"Part 1", Cell(tree, chapters[0], 1));
    EXPECT_EQ(L"12", Cell(tree, chapters[0], 2));
    EXPECT_TRUE(Checked(tree, chapters[0]));
    std::vector<HTXITEM> pages = Rows(tree, chapters[0]);
    ASSERT_EQ(12u, pages.size());
    for (int p = 0; p < 12; p++) {
        wchar_t name[16];
        _snwprintf(name, 16, L"p%02d.jpg", p);
        EXPECT_EQ(name, Cell(tree, pages[p], 0));
        EXPECT_TRUE(Checked(tree, pages[p]));
    }
    // The grid's column headers.
    wchar_t head[32] = L"";
    TXCOLUMN col = {TXCF_TEXT | TXCF_WIDTH, 0, head, sizeof head};
    SendMessageW(tree, TXM_GETCOLUMN, 2, (LPARAM)&col);
    EXPECT_STREQ(L"Страниц", head);
    EXPECT_EQ(75, col.cx);

    // Forward, renumbered, without titles, two images at a time.
    SetOption(panel, IDC_PGRENUMBER, true);
    SetOption(panel, IDC_PGTITLES, false);
    SendDlgItemMessageW(panel, IDC_PGLOADS, CB_SETCURSEL, 1, 0);
    Click(panel, IDOK);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    std::vector<LDB *> tasks = Tasks();
    ASSERT_EQ(13u, tasks.size());
    LDB *master = tasks[0];
    EXPECT_TRUE(master->flags & LDBF_MASTER);
    EXPECT_EQ(12u, master->nChilds);
    EXPECT_EQ(2, master->nCWDs);
    EXPECT_EQ(-1, master->IDplugin);
    for (int p = 0; p < 12; p++) {
        LDB *c = tasks[1 + p];
        EXPECT_EQ(master, c->link);
        wchar_t file[64];
        _snwprintf(file, 64, L"one\\book1\\ch1\\%02d-p%02d.jpg", p, p);
        EXPECT_EQ(dir.path() + file, PathOf(c));
        char url[96];
        snprintf(url, sizeof url, "https://img.comics1.example/one/1/p%02d.jpg", p);
        EXPECT_STREQ(url, c->url);
    }
    ASSERT_TRUE(WaitAllComplete(90000));
    for (int p = 0; p < 12; p++)
        EXPECT_EQ(qtest::pattern(1500 + p, 100 + p), ReadWholeFile(PathOf(tasks[1 + p]))) << p;
    // The task grid: the master with its twelve children under it.
    std::vector<HTXITEM> top = Rows(TaskGrid(), 0);
    ASSERT_EQ(1u, top.size());
    EXPECT_EQ(12u, Rows(TaskGrid(), top[0]).size());
}

TEST_F(PagrimPanel, ChecksByClickAndSpaceThenReversedLoad)
{
    TempTree dir(L"pagrim");
    HWND panel = AnalysedPanel("https://comics1.example/sky_road", dir.path());
    ASSERT_TRUE(panel != NULL);
    EXPECT_EQ(L"Небесный путь", ItemText(panel, IDC_PGNAME));
    HWND tree = Tree(panel);
    std::vector<HTXITEM> chapters = Rows(tree, 0);
    ASSERT_EQ(3u, chapters.size());
    EXPECT_EQ(L"Том: 2 Глава: 16", Cell(tree, chapters[0], 0));
    EXPECT_EQ(L"Конец «пути» &amp; начало", Cell(tree, chapters[0], 1));
    EXPECT_EQ(L"3", Cell(tree, chapters[0], 2));
    EXPECT_EQ(L"2", Cell(tree, chapters[1], 2));
    EXPECT_EQ(L"", Cell(tree, chapters[2], 1));

    // The oldest chapter off by a click on its check box; the middle page of the newest
    // chapter off by Space.
    ClickCheckBox(tree, chapters[2], 0);
    EXPECT_FALSE(Checked(tree, chapters[2]));
    std::vector<HTXITEM> newest = Rows(tree, chapters[0]);
    ASSERT_EQ(3u, newest.size());
    EXPECT_EQ(L"02.png", Cell(tree, newest[1], 0));
    SpaceOn(tree, newest[1]);
    EXPECT_FALSE(Checked(tree, newest[1]));
    // A click on a page's check box (the chapter is expanded now) flips it twice.
    ClickCheckBox(tree, newest[2], 1);
    EXPECT_FALSE(Checked(tree, newest[2]));
    ClickCheckBox(tree, newest[2], 1);
    EXPECT_TRUE(Checked(tree, newest[2]));

    Click(panel, IDOK);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    std::vector<LDB *> tasks = Tasks();
    ASSERT_EQ(5u, tasks.size());
    EXPECT_EQ(5, tasks[0]->nCWDs);
    // From the last chapter to the first: vol1/2, then vol2/16 without its page 02.
    const wchar_t *files[4] = {L"Небесный путь\\book1\\ch2-Второй шаг\\p1.jpg",
                               L"Небесный путь\\book1\\ch2-Второй шаг\\p2.jpg",
                               L"Небесный путь\\book2\\ch16-Конец «пути» &amp; начало\\01.png",
                               L"Небесный путь\\book2\\ch16-Конец «пути» &amp; начало\\03.png"};
    const char *urls[4] = {"https://img.comics1.example/auto/15/02/p1.jpg", "https://img.comics1.example/auto/15/02/p2.jpg",
                           "https://img.comics1.example/auto/15/16/01.png?t=1",
                           "https://img.comics1.example/auto/15/16/03.png"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(dir.path() + files[i], PathOf(tasks[1 + i])) << i;
        EXPECT_STREQ(urls[i], tasks[1 + i]->url) << i;
    }
    ASSERT_TRUE(WaitAllComplete(60000));
    EXPECT_EQ(qtest::pattern(2000, 0), ReadWholeFile(PathOf(tasks[3])));
}

// A dialog reopened on a task that waits for its Load refills the whole tree, with the same
// page total, and Load works from there.
TEST_F(PagrimPanel, ReopenedOnAnAnalysedTask)
{
    TempTree dir(L"pagrim");
    HWND panel = AnalysedPanel("https://comics1.example/sky_road", dir.path());
    ASSERT_TRUE(panel != NULL);
    PostMessageW(Dialog(), WM_COMMAND, IDCANCEL, 0);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    ASSERT_EQ(1u, Tasks().size());
    LDB *task = Tasks()[0];
    EXPECT_EQ(LDBS_SETUP, task->state);
    SERIESSTRUCT *s = (SERIESSTRUCT *)(task + 1);
    EXPECT_EQ(6, s->nPagesShown);

    ASSERT_EQ(0, iddOpenAddDlg(task));
    ASSERT_TRUE(PumpUntil([&] { return Dialog() && (panel = GetDlgItem(Dialog(), IDC_MODEPANEL)) != NULL; }, 10000));
    HWND tree = Tree(panel);
    std::vector<HTXITEM> chapters = Rows(tree, 0);
    ASSERT_EQ(3u, chapters.size());
    EXPECT_EQ(3u, Rows(tree, chapters[0]).size());
    EXPECT_EQ(2u, Rows(tree, chapters[1]).size());
    EXPECT_EQ(1u, Rows(tree, chapters[2]).size());
    EXPECT_EQ(6, s->nPagesShown);
    EXPECT_EQ(L"Готово. Нажми Загрузить или Позже.", Result(panel));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, IDOK)));
    Click(panel, IDOK);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    EXPECT_EQ(7u, Tasks().size());
    EXPECT_TRUE(task->flags & LDBF_MASTER);
}

// A page path over the limit is refused before any child is made; a shorter name then
// loads the same analysis.
TEST_F(PagrimPanel, PathOverTheLimitKeepsTheAnalysis)
{
    TempTree dir(L"pagrim");
    std::wstring deep = dir.path() + std::wstring(199 - dir.path().size(), L'd') + L"\\";
    HWND panel = AnalysedPanel("https://comics1.example/one", deep);
    ASSERT_TRUE(panel != NULL);
    SetDlgItemTextW(panel, IDC_PGNAME, std::wstring(60, L'n').c_str());
    Click(panel, IDCANCEL);
    Pump(300);
    EXPECT_EQ(L"Длинна пути сохранения не может превышать 260 символов!", Result(panel));
    ASSERT_TRUE(Dialog() != NULL);
    ASSERT_EQ(1u, Tasks().size());
    EXPECT_FALSE(Tasks()[0]->flags & LDBF_MASTER);

    SetDlgItemTextW(panel, IDC_PGNAME, L"one");
    Click(panel, IDCANCEL);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    std::vector<LDB *> tasks = Tasks();
    ASSERT_EQ(13u, tasks.size());
    EXPECT_EQ(deep + L"one\\book1\\ch1-Part 1\\p00.jpg", PathOf(tasks[1]));
}

// Pages that cannot fit as tasks into the address space left are refused at Load with the
// numbers in the result line before anything changes: no child, the task no master and
// still analysed; with room again the same analysis loads.
TEST_F(PagrimPanel, PagesThatCannotFitAreRefusedWithNothingMade)
{
    TempTree dir(L"pagrim");
    HWND panel = AnalysedPanel("https://comics1.example/one", dir.path());
    ASSERT_TRUE(panel != NULL);
    LDB *task = Tasks()[0];
    int state = task->state, plugin = task->IDplugin;
    void *counter = task->pAdv;
    int rows = (int)SendMessageW(TaskGrid(), TXM_GETCOUNT, 0, 0);
    {
        // Less than the reserve the program keeps free: room for no task at all.
        AddressSpaceHog hog(PC_RESERVEBYTES * 3 / 4);
        Click(panel, IDCANCEL);
        Pump(300);
        EXPECT_EQ(L"Слишком много файлов (12): памяти хватит не более чем на 0!", Result(panel));
        ASSERT_TRUE(Dialog() != NULL);
        ASSERT_EQ(1u, Tasks().size());
        EXPECT_FALSE(task->flags & LDBF_MASTER);
        EXPECT_EQ(state, task->state);
        EXPECT_EQ(plugin, task->IDplugin);
        EXPECT_EQ(counter, task->pAdv);
        EXPECT_EQ(rows, (int)SendMessageW(TaskGrid(), TXM_GETCOUNT, 0, 0));
    }
    Click(panel, IDCANCEL);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    EXPECT_EQ(13u, Tasks().size());
    EXPECT_TRUE(task->flags & LDBF_MASTER);
}

TEST_F(PagrimPanel, TabsAndButtonsWhileTheAnalysisRuns)
{
    TempTree dir(L"pagrim");
    // Three chapters; the second one's page never comes (its connection is dropped).
    site->Put("comics1.example", "/slow/index.html", SeriesPage("slow", {1, 1, 1}));
    for (int c = 1; c <= 3; c++)
        site->Put("comics1.example", "/slow/vol1/" + std::to_string(c), ChapterPage("slow", c, 1));
    site->Rule("drop comics1.example/slow/vol1/2");
    HWND panel = OpenDialog("https://comics1.example/slow", dir.path());
    ASSERT_TRUE(panel != NULL);

    HWND tabs = GetDlgItem(panel, IDC_PGTABS);
    EXPECT_TRUE(IsWindowVisible(Tree(panel)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(panel, IDC_PGRENUMBER)));
    auto select = [&](int tab) {
        SendMessageW(tabs, TCM_SETCURSEL, tab, 0);
        NMHDR hdr = {tabs, IDC_PGTABS, (UINT)TCN_SELCHANGE};
        SendMessageW(panel, WM_NOTIFY, IDC_PGTABS, (LPARAM)&hdr);
    };
    select(1);
    EXPECT_FALSE(IsWindowVisible(Tree(panel)));
    for (int id : {IDC_PGTITLES, IDC_PGRENUMBER, IDC_PGFORWARD, IDC_PGLOADSLABEL, IDC_PGLOADS})
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(panel, id))) << id;
    EXPECT_EQ(L"5", ItemText(panel, IDC_PGLOADS));
    EXPECT_EQ((UINT)BST_CHECKED, IsDlgButtonChecked(panel, IDC_PGTITLES));
    select(0);
    EXPECT_TRUE(IsWindowVisible(Tree(panel)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(panel, IDC_PGLOADS)));

    Click(panel, IDOK);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDOK)));
    ASSERT_TRUE(PumpUntil([&] { return Rows(Tree(panel), 0).size() == 3; }, 30000));
    // Clicks and Enter while the chapters load do nothing; neither does a Load whose button
    // was enabled from outside while chapters are missing.
    size_t before = Tasks().size();
    Click(panel, IDOK);
    Click(panel, IDCANCEL);
    PostMessageW(panel, WM_COMMAND, IDOK, 0);
    EnableWindow(GetDlgItem(panel, IDOK), TRUE);
    Click(panel, IDOK);
    Pump(300);
    EXPECT_TRUE(Dialog() != NULL);
    EXPECT_EQ(before, Tasks().size());
    ASSERT_TRUE(PumpUntil([&] { return Result(panel) == L"Ошибка загрузки сведений!"; }, 60000)) << Result(panel);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDCANCEL)));
    // The analysis stopped at a chapter: Load still does nothing.
    EnableWindow(GetDlgItem(panel, IDOK), TRUE);
    Click(panel, IDOK);
    Pump(300);
    EXPECT_TRUE(Dialog() != NULL);
    EXPECT_EQ(before, Tasks().size());
}

TEST_F(PagrimPanel, UnsupportedSiteThenModeSwitch)
{
    TempTree dir(L"pagrim");
    HWND panel = OpenDialog("http://localhost/comic", dir.path());
    ASSERT_TRUE(panel != NULL);
    Click(panel, IDOK);
    EXPECT_EQ(L"Этот сайт не поддерживаетс!", Result(panel));
    // Another mode for the same URL (the list: plain, Pagrim, Picvo): the panel goes, the
    // task it took is released; then the plain panel.
    HWND mode = GetDlgItem(Dialog(), 1019);
    ASSERT_EQ(3, (int)SendMessageW(mode, CB_GETCOUNT, 0, 0));
    ASSERT_EQ(1, (int)SendMessageW(mode, CB_GETCURSEL, 0, 0));
    SendMessageW(mode, CB_SETCURSEL, 2, 0);
    SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(1019, CBN_SELENDOK), (LPARAM)mode);
    auto panelText = [] {
        HWND d = Dialog(), p = d ? GetDlgItem(d, IDC_MODEPANEL) : NULL;
        return p ? ItemText(p, 1000) : std::wstring();
    };
    PumpUntil([&] { return panelText() == L"Нажми \"Анализ\"" && Tasks().empty(); }, 30000);
    ASSERT_TRUE(Dialog() != NULL);
    HWND other = GetDlgItem(Dialog(), IDC_MODEPANEL);
    ASSERT_TRUE(other != NULL);
    EXPECT_EQ(L"Нажми \"Анализ\"", ItemText(other, 1000));
    EXPECT_TRUE(Tasks().empty());
    SendMessageW(mode, CB_SETCURSEL, 0, 0);
    SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(1019, CBN_SELENDOK), (LPARAM)mode);
    PumpUntil([] { return Dialog() && GetDlgItem(GetDlgItem(Dialog(), IDC_MODEPANEL), 1020); }, 30000);
    ASSERT_TRUE(Dialog() != NULL);
    EXPECT_TRUE(GetDlgItem(GetDlgItem(Dialog(), IDC_MODEPANEL), 1020) != NULL);
}

TEST_F(PagrimPanel, PauseBeforeThe31stChapterLoad)
{
    TempTree dir(L"pagrim");
    std::vector<int> pages(32, 1);
    site->Put("comics1.example", "/long/index.html", SeriesPage("long", pages));
    for (int c = 1; c <= 32; c++)
        site->Put("comics1.example", "/long/vol1/" + std::to_string(c), ChapterPage("long", c, 1));
    ASSERT_TRUE(AnalysedPanel("https://comics1.example/long", dir.path(), 120000) != NULL);

    struct Load {
        double t;
        int conn;
    };
    std::vector<Load> loads;    // the chapter loads in order (newest chapter first)
    for (const std::string &line : site->Log()) {
        if (line.find("GET https://comics1.example/long/vol1/") == std::string::npos)
            continue;
        Load l;
        sscanf(line.c_str(), "t=%lf conn=%d", &l.t, &l.conn);
        loads.push_back(l);
    }
    ASSERT_EQ(32u, loads.size());
    for (size_t i = 1; i < loads.size(); i++) {
        double gap = loads[i].t - loads[i - 1].t;
        if (i == 30) {
            EXPECT_GE(gap, 9.9) << "before the 31st chapter load";
            EXPECT_NE(loads[i].conn, loads[i - 1].conn) << "a fresh connection after the pause";
        } else {
            EXPECT_LT(gap, 9.0) << "before chapter load " << i + 1;
        }
    }
}

// Bytes in use on the run-time library's heap, which the plug-in's records share with
// this program.
size_t HeapBytesInUse()
{
    _HEAPINFO hi = {};
    size_t used = 0;
    while (_heapwalk(&hi) == _HEAPOK)
        if (hi._useflag == _USEDENTRY)
            used += hi._size;
    return used;
}

// Bytes of the heap blocks a series holds.
size_t SeriesBytes(const SERIESSTRUCT *s)
{
    auto size = [](const void *p) { return p ? _msize((void *)p) : 0; };
    size_t n = size(s->wszName) + size(s->wszEngName) + size(s->wszJpName) + size(s->pChapters) + size(s->pCovers);
    for (uint32_t i = 0; s->pChapters && i < s->nChapters; i++) {
        const CHAPTERSTRUCT *ch = &s->pChapters[i];
        n += size(ch->pszUrl) + size(ch->wszTitle) + size(ch->pPages);
        for (uint32_t p = 0; ch->pPages && p < ch->nPages; p++)
            n += size(ch->pPages[p].pszUrl);
    }
    for (uint32_t i = 0; s->pCovers && i < s->nCovers; i++)
        n += size(s->pCovers[i].pszUrl);
    return n;
}

// A task deleted from the main window while its first chapter is due (the load failed, or
// the user stopped it): pAdv still counts no parsed chapter then, and the series records must
// go with the task all the same.
TEST_F(PagrimPanel, DeletingATaskWhoseFirstChapterLoadsFreesItsSeries)
{
    const int kChapters = 2000;
    const std::string title(400, 't');
    auto series = [&](const std::string &name) {
        std::string page = "<html><body><span class=\"name\">" + name + "</span><div class=\"expandable chapters-link\">";
        for (int i = kChapters; i >= 1; i--)
            page += "<a href=\"/" + name + "/vol1/" + std::to_string(i) + "\">\n 1 - " + std::to_string(i) + " " + title +
                    "\n</a>\n";
        return page + "</div></body></html>";
    };
    const struct {
        const char *name;
        const char *rule;       // for the first chapter's page (the newest chapter)
        bool stop;              // stopped by the user while that page comes in
    } cases[] = {
        {"gone404", "404", false},
        {"gonestop", "slow", true},
    };
    for (const auto &c : cases) {
        std::string first = "/" + std::string(c.name) + "/vol1/" + std::to_string(kChapters);
        site->Put("comics1.example", "/" + std::string(c.name) + "/index.html", series(c.name));
        site->Put("comics1.example", first, ChapterPage(c.name, kChapters, 200));
        site->Rule(std::string(c.rule) + " comics1.example" + first + (c.stop ? " 20" : ""));
        TempTree dir(L"pagrim");
        HWND panel = OpenDialog(("https://comics1.example/" + std::string(c.name)).c_str(), dir.path());
        ASSERT_TRUE(panel != NULL) << c.name;
        Click(panel, IDOK);
        std::string asked = "GET https://comics1.example" + first + "?mature=1";
        ASSERT_TRUE(PumpUntil([&] { return !PagesOf(asked.c_str()).empty(); }, 60000)) << c.name;
        ASSERT_EQ(1u, Tasks().size()) << c.name;
        LDB *task = Tasks()[0];
        if (c.stop) {
            ASSERT_TRUE(PumpUntil([&] { return task->state == LDBS_RUNNING; }, 30000)) << c.name;
            EXPECT_EQ(0, plcStopLoadTask(task)) << c.name;
        }
        ASSERT_TRUE(PumpUntil([&] { return Result(panel) == L"Ошибка загрузки сведений!"; }, 60000))
            << c.name << ": " << qtest::narrow(Result(panel));
        PostMessageW(Dialog(), WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000)) << c.name;
        ASSERT_EQ(WMTASK_LIVE, wmTaskStatus(task)) << c.name;
        ASSERT_EQ(LDBS_IDLE, task->state) << c.name;
        SERIESSTRUCT *s = (SERIESSTRUCT *)(task + 1);
        ASSERT_EQ((uint32_t)kChapters, s->nChapters) << c.name;
        EXPECT_TRUE(s->pChapters[0].pPages == NULL) << c.name;
        size_t records = SeriesBytes(s);
        ASSERT_GT(records, (size_t)kChapters * title.size() * 2) << c.name;

        size_t before = HeapBytesInUse();
        EXPECT_EQ(0, wmUM_DELETEmsg(hMainWnd, task)) << c.name;
        ASSERT_TRUE(PumpUntil([&] { return wmTaskStatus(task) == WMTASK_NONE; }, 10000)) << c.name;
        size_t after = HeapBytesInUse();
        // The task's record and the series blocks are gone; other allocations meanwhile are
        // allowed up to 64 KiB.
        EXPECT_GE((long long)before - (long long)after, (long long)records - 65536)
            << c.name << ": " << records << " bytes of series records, " << before << " in use before the deletion, "
            << after << " after";
    }
}

} // namespace
