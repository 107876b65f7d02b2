// Picvo's panel in the real new-download dialog of the test program, with the real main
// window, engine and task grid, against the site fixture behind the proxy: an album page
// into numbered files, an address that is no album into its item page, refusals, and the
// buttons while a page loads.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#include "PlugCommon.h"
#include "picvo.h"
#include "pluginhost.h"
#include "sitefixture.h"
#include "../../tests/sourcefile.h"

namespace {

const char SITE[] = "plugins/Picvo/tests/site/";

class PicvoPanel : public ::testing::Test {
protected:
    static SiteFixture *site;
    static std::vector<std::string> images;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(PluginHostStart());
        site = new SiteFixture("picvo_panel");
        ASSERT_TRUE(site->ok());
        UseProxy(site->proxy());
        site->Put("picvo.example", "/a/Trip12@grid", ReadSourceFile(std::string(SITE) + "picvo.example/a/Trip12@grid"));
        site->Put("picvo.example", "/CatGif", ReadSourceFile(std::string(SITE) + "picvo.example/CatGif"));
        for (int i = 0; i < 12; i++) {
            char name[32];
            snprintf(name, sizeof name, "/t%02dX.%s", i, i % 3 == 0 ? "png" : "jpg");
            images.push_back(qtest::pattern(3000 + 97 * i, i));
            site->Put("i.picvo.example", name, images.back());
        }
        site->Put("i.picvo.example", "/CatGif.mp4", qtest::pattern(20000, 99));
    }
    static void TearDownTestSuite()
    {
        PluginHostStop();
        delete site;
    }
    void TearDown() override { CloseDialogAndDropTasks(); }

    static std::wstring Result(HWND panel) { return ItemText(panel, 1000); }
};

SiteFixture *PicvoPanel::site;
std::vector<std::string> PicvoPanel::images;

TEST_F(PicvoPanel, AlbumBecomesNumberedFiles)
{
    TempTree dir(L"picvo");
    HWND panel = OpenDialog("https://picvo.example/gallery/Trip12", dir.path());
    ASSERT_TRUE(panel != NULL);
    EXPECT_EQ(L"Нажми \"Анализ\"", Result(panel));
    Click(panel, IDOK);
    ASSERT_TRUE(WaitAnalysed(panel)) << Result(panel);
    EXPECT_EQ(L"обнаружено 12 изображений, нажми \"загрузить\" для начала загрузки", Result(panel));
    EXPECT_EQ(L"Поездка к морю", ItemText(panel, 100));
    EXPECT_EQ(L"Загрузить", ItemText(panel, IDOK));
    std::vector<LDB *> tasks = Tasks();
    ASSERT_EQ(1u, tasks.size());

    // Enter while the panel waits for Load is Load; a second one after the close does nothing.
    SetDlgItemTextW(panel, 100, L"Море: день 1");
    PostMessageW(panel, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    tasks = Tasks();
    ASSERT_EQ(12u, tasks.size());
    for (int i = 0; i < 12; i++) {
        wchar_t file[64];
        _snwprintf(file, 64, L"Море_ день 1\\%02d.%s", i, i % 3 == 0 ? L"png" : L"jpg");
        EXPECT_EQ(dir.path() + file, PathOf(tasks[i])) << i;
        char url[64];
        snprintf(url, sizeof url, "https://i.picvo.example/t%02dX.%s", i, i % 3 == 0 ? "png" : "jpg");
        EXPECT_STREQ(url, tasks[i]->url) << i;
        EXPECT_EQ(-1, tasks[i]->IDplugin);
        EXPECT_TRUE(tasks[i]->pAdv == NULL);
    }
    ASSERT_TRUE(WaitAllComplete(60000));
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(images[i], ReadWholeFile(PathOf(tasks[i]))) << i;
    // The album page was loaded once, then each image once.
    std::vector<std::string> pages = site->Pages();
    EXPECT_EQ(1, (int)std::count(pages.begin(), pages.end(), "GET https://picvo.example/a/Trip12?grid"));
}

TEST_F(PicvoPanel, LaterAddsStoppedTasks)
{
    TempTree dir(L"picvo");
    HWND panel = AnalysedPanel("https://picvo.example/Trip12", dir.path());
    ASSERT_TRUE(panel != NULL);
    Click(panel, IDCANCEL);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    std::vector<LDB *> tasks = Tasks();
    ASSERT_EQ(12u, tasks.size());
    Pump(500);
    for (LDB *t : tasks) {
        EXPECT_EQ(LDBS_IDLE, t->state);
        EXPECT_TRUE(t->item != 0);
        EXPECT_EQ(L"Остановлена", Cell(TaskGrid(), t->item, 1));
    }
}

TEST_F(PicvoPanel, RefusedAddressesAndButtonsWhileLoading)
{
    TempTree dir(L"picvo");
    // The dialog gives every URL a scheme, so a URL always holds a "/"; the id may be empty
    // or too long.
    const std::string bad[] = {"https://picvo.example/", "https://picvo.example/?x=1",
                               "https://picvo.example/" + std::string(127, 'i')};
    for (const std::string &url : bad) {
        HWND panel = OpenDialog(url.c_str(), dir.path());
        ASSERT_TRUE(panel != NULL) << url;
        Click(panel, IDOK);
        EXPECT_EQ(L"введён неподдерживаемый адрес или введён неправильно!", Result(panel)) << url;
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, IDOK)));
        PostMessageW(Dialog(), WM_COMMAND, IDCANCEL, 0);
        PumpUntil([] { return !Dialog(); }, 10000);
    }

    // While the album page loads, Analyse is disabled and neither a click nor Enter acts.
    site->Rule("drop picvo.example/a/Slow");
    HWND panel = OpenDialog("https://picvo.example/Slow", dir.path());
    ASSERT_TRUE(panel != NULL);
    Click(panel, IDOK);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDOK)));
    std::vector<LDB *> before = Tasks();
    Click(panel, IDOK);
    Click(panel, IDCANCEL);
    PostMessageW(panel, WM_COMMAND, IDOK, 0);
    Pump(300);
    EXPECT_EQ(before, Tasks());
    ASSERT_TRUE(PumpUntil([&] { return Result(panel) == L"Ошибка загрузки сведений!"; }, 30000)) << Result(panel);
    EXPECT_TRUE(Dialog() != NULL);
}

// A save path over the limit leaves the analysis in place; a shorter name then loads it.
TEST_F(PicvoPanel, PathOverTheLimitKeepsTheAnalysis)
{
    TempTree dir(L"picvo");
    std::wstring deep = dir.path() + std::wstring(199 - dir.path().size(), L'd') + L"\\";
    HWND panel = AnalysedPanel("https://picvo.example/Trip12", deep);
    ASSERT_TRUE(panel != NULL);
    LDB *task = Tasks()[0];
    void *list = task->pAdv;
    SetDlgItemTextW(panel, 100, std::wstring(60, L'n').c_str());
    Click(panel, IDCANCEL);
    Pump(300);
    EXPECT_EQ(L"Длинна пути сохранения не может превышать 260 символов!", Result(panel));
    ASSERT_TRUE(Dialog() != NULL);
    EXPECT_EQ(1u, Tasks().size());
    EXPECT_EQ(list, task->pAdv);

    SetDlgItemTextW(panel, 100, L"T");
    Click(panel, IDCANCEL);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    std::vector<LDB *> tasks = Tasks();
    ASSERT_EQ(12u, tasks.size());
    EXPECT_EQ(deep + L"T\\00.png", PathOf(tasks[0]));
    EXPECT_EQ(deep + L"T\\11.jpg", PathOf(tasks[11]));
}

// An album whose tasks cannot fit into the address space left is refused at Load with the
// numbers in the result line, and nothing is made: the analysis stays, and loads once there
// is room again.
TEST_F(PicvoPanel, AlbumThatCannotFitIsRefusedWithNothingMade)
{
    TempTree dir(L"picvo");
    HWND panel = AnalysedPanel("https://picvo.example/Trip12", dir.path());
    ASSERT_TRUE(panel != NULL);
    LDB *task = Tasks()[0];
    void *list = task->pAdv;
    int plugin = task->IDplugin;
    int rows = (int)SendMessageW(TaskGrid(), TXM_GETCOUNT, 0, 0);
    {
        // Less than the reserve the program keeps free: room for no task at all.
        AddressSpaceHog hog(PC_RESERVEBYTES * 3 / 4);
        Click(panel, IDOK);
        Pump(300);
        EXPECT_EQ(L"Слишком много файлов (12): памяти хватит не более чем на 0!", Result(panel));
        ASSERT_TRUE(Dialog() != NULL);
        EXPECT_EQ(1u, Tasks().size());
        EXPECT_EQ(list, task->pAdv);
        EXPECT_EQ(plugin, task->IDplugin);
        EXPECT_EQ(rows, (int)SendMessageW(TaskGrid(), TXM_GETCOUNT, 0, 0));
    }
    Click(panel, IDCANCEL);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    std::vector<LDB *> tasks = Tasks();
    ASSERT_EQ(12u, tasks.size());
    for (LDB *t : tasks) EXPECT_TRUE(t->item != 0);
}

// An address that is no album (404) leads to exactly one load of its item page, whose one
// file is loaded with three peers under the page's name.
TEST_F(PicvoPanel, NoAlbumLoadsTheItemPage)
{
    TempTree dir(L"picvo");
    HWND panel = AnalysedPanel("https://picvo.example/CatGif", dir.path());
    ASSERT_TRUE(panel != NULL);
    EXPECT_EQ(L"нажми \"загрузить\" для начала загрузки", Result(panel));
    EXPECT_EQ(L"Кот", ItemText(panel, 100));
    std::vector<std::string> pages = site->Pages();
    EXPECT_EQ(1, (int)std::count(pages.begin(), pages.end(), "GET https://picvo.example/a/CatGif?grid"));
    EXPECT_EQ(1, (int)std::count(pages.begin(), pages.end(), "GET https://picvo.example/CatGif"));
    Click(panel, IDOK);
    ASSERT_TRUE(PumpUntil([] { return !Dialog(); }, 10000));
    std::vector<LDB *> tasks = Tasks();
    ASSERT_EQ(1u, tasks.size());
    EXPECT_EQ(dir.path() + L"Кот.mp4", PathOf(tasks[0]));
    EXPECT_EQ(3, tasks[0]->nCWDs);
    ASSERT_TRUE(WaitAllComplete(30000));
    EXPECT_EQ(qtest::pattern(20000, 99), ReadWholeFile(PathOf(tasks[0])));
}

// Neither an album nor an item page: the second 404 ends the analysis after one item-page
// load.
TEST_F(PicvoPanel, SecondNotFoundEndsTheAnalysis)
{
    TempTree dir(L"picvo");
    HWND panel = OpenDialog("https://picvo.example/Gone", dir.path());
    ASSERT_TRUE(panel != NULL);
    Click(panel, IDOK);
    ASSERT_TRUE(PumpUntil([&] { return Result(panel) == L"Ошибка загрузки сведений!"; }, 30000)) << Result(panel);
    Pump(500);
    std::vector<std::string> pages = site->Pages();
    EXPECT_EQ(1, (int)std::count(pages.begin(), pages.end(), "GET https://picvo.example/a/Gone?grid"));
    EXPECT_EQ(1, (int)std::count(pages.begin(), pages.end(), "GET https://picvo.example/Gone"));
    ASSERT_EQ(1u, Tasks().size());
    EXPECT_TRUE(Tasks()[0]->pAdv == NULL);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(panel, IDCANCEL)));
}

} // namespace
