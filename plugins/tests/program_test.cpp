// Both plug-ins in the real Qavo.exe, with a "settings.ini" naming them and the site
// fixture's proxy. The test drives the new-download dialog from outside, reads the task
// grid of the running program through its memory, and compares the downloaded files with
// the served ones.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#include "../../gridctl/TreeControlEx.h"
#include "qavoapp.h"
#include "sitefixture.h"
#include "sourcefile.h"
#include "testfiles.h"

namespace {

// The grid of another process: the records of its messages live in that process.
class RemoteGrid {
public:
    RemoteGrid(HANDLE process, HWND grid) : process_(process), grid_(grid)
    {
        mem_ = (char *)VirtualAllocEx(process, NULL, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteGrid()
    {
        if (mem_)
            VirtualFreeEx(process_, mem_, 0, MEM_RELEASE);
    }
    std::vector<HTXITEM> Rows(HTXITEM parent) const
    {
        std::vector<HTXITEM> v;
        HTXITEM r = (HTXITEM)SendMessageW(grid_, TXM_GETNEXTITEM, parent ? TXGN_CHILD : TXGN_ROOT, (LPARAM)parent);
        for (; r; r = (HTXITEM)SendMessageW(grid_, TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)r))
            v.push_back(r);
        return v;
    }
    std::wstring Cell(HTXITEM row, int column) const
    {
        const int cap = 2048;
        TXITEM it = {};
        it.mask = TXIF_TEXT;
        it.hItem = row;
        it.column = column;
        it.pszText = mem_ + 1024;
        it.cchTextMax = cap;
        static const wchar_t empty = 0;
        WriteProcessMemory(process_, mem_ + 1024, &empty, sizeof empty, NULL);
        WriteProcessMemory(process_, mem_, &it, sizeof it, NULL);
        if (!SendMessageW(grid_, TXM_GETITEM, 0, (LPARAM)mem_))
            return L"<no cell>";
        wchar_t text[cap / 2 + 1] = L"";
        ReadProcessMemory(process_, mem_ + 1024, text, cap, NULL);
        text[cap / 2] = 0;
        return text;
    }

private:
    HANDLE process_;
    HWND grid_;
    char *mem_;
};

class Program : public ::testing::Test {
protected:
    static SiteFixture *site;
    static QavoSettings *settings;
    static QavoApp *app;

    static void SetUpTestSuite()
    {
        site = new SiteFixture("plugins_program");
        ASSERT_TRUE(site->ok());
        std::vector<std::wstring> domains = QavoSettings::AboutHosts("Pagrim.dll", 0);
        for (const std::wstring &d : QavoSettings::AboutHosts("Picvo.dll", 1))
            domains.push_back(d);
        settings = new QavoSettings(site->proxy(), {L"Pagrim.dll Качалка_с_Pagrim", L"Picvo.dll Picvo"}, domains);
        app = new QavoApp;
    }
    static void TearDownTestSuite()
    {
        delete app;
        delete settings;
        delete site;
    }

    // The dialog on url with Analyse pressed and done: its panel, or NULL.
    static HWND Analysed(const char *url, const std::wstring &folder)
    {
        HWND panel = app->Open(url, folder);
        if (!panel)
            return NULL;
        QavoApp::Click(IDOK);
        return WaitUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDCANCEL)) != 0; }, 60000) ? panel : NULL;
    }
    // Load (IDOK) or Later (IDCANCEL), and the dialog's close.
    static bool Finish(HWND panel, int id)
    {
        QavoApp::Click(id);
        return WaitUntil([&] { return !IsWindow(panel); }, 20000);
    }
    static bool WaitFile(const std::wstring &path, const std::string &data)
    {
        return WaitUntil([&] {
            std::string now;
            return qtest::readFile(path, now) && now == data;
        }, 20000);
    }
    // The task grid of the running program.
    static RemoteGrid Grid()
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(QavoApp::MainWindow(), &pid);
        static HANDLE process;
        if (!process)
            process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        return RemoteGrid(process, GetDlgItem(QavoApp::MainWindow(), 1010));
    }
    static int Count(const std::vector<std::string> &pages, const std::string &page)
    {
        return (int)std::count(pages.begin(), pages.end(), page);
    }
};

SiteFixture *Program::site;
QavoSettings *Program::settings;
QavoApp *Program::app;

TEST_F(Program, PagrimSeriesIntoAGroupOfFiles)
{
    const char *pages[] = {"index.html", "vol2/16", "vol1/2", "vol1/1"};
    for (const char *p : pages)
        site->Put("comics1.example", std::string("/sky_road/") + p,
                  ReadSourceFile(std::string("plugins/Pagrim/tests/site/comics1.example/sky_road/") + p));
    struct Image {
        const char *path;
        const wchar_t *file;
    } images[] = {
        {"/auto/15/01/p1.jpg", L"book1\\ch1\\p1.jpg"},
        {"/auto/15/02/p1.jpg", L"book1\\ch2-Второй шаг\\p1.jpg"},
        {"/auto/15/02/p2.jpg", L"book1\\ch2-Второй шаг\\p2.jpg"},
        {"/auto/15/16/01.png", L"book2\\ch16-Конец «пути» &amp; начало\\01.png"},
        {"/auto/15/16/02.png", L"book2\\ch16-Конец «пути» &amp; начало\\02.png"},
        {"/auto/15/16/03.png", L"book2\\ch16-Конец «пути» &amp; начало\\03.png"},
    };
    for (size_t i = 0; i < 6; i++)
        site->Put("img.comics1.example", images[i].path, qtest::pattern(150000 + 1000 * i, 10 + (unsigned)i));
    // Slow images, so that the children overlap as far as the master lets them.
    site->Rule("slow img.comics1.example/* 300000");

    std::wstring folder = qtest::freshFolder(L"pagrim-e2e");
    HWND panel = Analysed("https://comics1.example/sky_road", folder);
    ASSERT_TRUE(panel != NULL);
    SendDlgItemMessageW(panel, 101, CB_SETCURSEL, 2, 0);  // three images at a time
    // Each child counts against the running tasks' limit as well: the menu's five.
    PostMessageW(QavoApp::MainWindow(), WM_COMMAND, 40016 + 5, 0);
    ASSERT_TRUE(Finish(panel, IDOK));
    for (size_t i = 0; i < 6; i++)
        EXPECT_TRUE(WaitFile(folder + L"Небесный путь\\" + images[i].file, qtest::pattern(150000 + 1000 * i, 10 + (unsigned)i)))
            << i;

    // The peak of image requests answered at once is the master's count.
    int peak = 0;
    for (const std::string &line : site->Log()) {
        int active = 0;
        size_t a = line.find(" active=");
        if (line.find("GET https://img.comics1.example/") != std::string::npos && a != std::string::npos &&
            sscanf(line.c_str() + a, " active=%d", &active) == 1)
            peak = std::max(peak, active);
    }
    EXPECT_EQ(3, peak);

    // The task grid: the master row with its six children, their URLs in column 5.
    RemoteGrid grid = Grid();
    std::vector<HTXITEM> top = grid.Rows(0);
    ASSERT_FALSE(top.empty());
    std::vector<HTXITEM> children = grid.Rows(top.back());
    ASSERT_EQ(6u, children.size());
    std::vector<std::wstring> urls;
    for (HTXITEM c : children)
        urls.push_back(grid.Cell(c, 5));
    EXPECT_EQ(L"https://img.comics1.example/auto/15/01/p1.jpg", urls[0]);
    EXPECT_EQ(L"https://img.comics1.example/auto/15/16/03.png", urls[5]);
}

std::string AlbumPage(const char *title, const std::vector<std::string> &hashes)
{
    std::string s = std::string("<html><head><title>") + title +
                    " - Album on Picvo</title></head><body><script>window.runSlots = {item: {\"id\":\"x\","
                    "\"album_images\":{\"count\":" + std::to_string(hashes.size()) + ",\"images\":[";
    for (size_t i = 0; i < hashes.size(); i++)
        s += (i ? "," : "") + std::string("{\"hash\":\"") + hashes[i] + "\",\"ext\":\".jpg\",\"w\":1}";
    return s + "]}}};</script></body></html>";
}

TEST_F(Program, PicvoAlbumItemPageAndLater)
{
    // An album of ten: files 00 to 09.
    std::vector<std::string> hashes;
    for (int i = 0; i < 10; i++)
        hashes.push_back("ten" + std::to_string(i));
    site->Put("picvo.example", "/a/Ten@grid", AlbumPage(u8"Десять", hashes));
    for (int i = 0; i < 10; i++)
        site->Put("i.picvo.example", "/" + hashes[i] + ".jpg", qtest::pattern(5000 + i, 200 + i));
    std::wstring folder = qtest::freshFolder(L"picvo-e2e");
    HWND panel = Analysed("https://picvo.example/Ten", folder);
    ASSERT_TRUE(panel != NULL);
    ASSERT_TRUE(Finish(panel, IDOK));
    for (int i = 0; i < 10; i++) {
        wchar_t file[32];
        _snwprintf(file, 32, L"Десять\\%02d.jpg", i);
        EXPECT_TRUE(WaitFile(folder + file, qtest::pattern(5000 + i, 200 + i))) << i;
    }

    // No album at the address: one load of the item page, one file.
    site->Put("picvo.example", "/CatGif", ReadSourceFile("plugins/Picvo/tests/site/picvo.example/CatGif"));
    site->Put("i.picvo.example", "/CatGif.mp4", qtest::pattern(40000, 300));
    panel = Analysed("https://picvo.example/CatGif", folder);
    ASSERT_TRUE(panel != NULL);
    ASSERT_TRUE(Finish(panel, IDOK));
    EXPECT_TRUE(WaitFile(folder + L"Кот.mp4", qtest::pattern(40000, 300)));
    std::vector<std::string> pages = site->Pages();
    EXPECT_EQ(1, Count(pages, "GET https://picvo.example/a/CatGif?grid"));
    EXPECT_EQ(1, Count(pages, "GET https://picvo.example/CatGif"));
    EXPECT_EQ(1, Count(pages, "GET http://i.picvo.example/CatGif.mp4"));

    // Later: the tasks stay stopped and nothing of theirs is fetched.
    site->Put("picvo.example", "/a/Wait@grid", AlbumPage(u8"Потом", {"w0", "w1", "w2"}));
    size_t rowsBefore = Grid().Rows(0).size();
    panel = Analysed("https://picvo.example/Wait", folder);
    ASSERT_TRUE(panel != NULL);
    ASSERT_TRUE(Finish(panel, IDCANCEL));
    Sleep(1500);
    RemoteGrid grid = Grid();
    std::vector<HTXITEM> rows = grid.Rows(0);
    ASSERT_EQ(rowsBefore + 3, rows.size());  // the analysed task and the two others
    for (size_t i = rowsBefore; i < rows.size(); i++) {
        EXPECT_EQ(L"Остановлена", grid.Cell(rows[i], 1)) << i;
        EXPECT_EQ(0u, grid.Cell(rows[i], 5).find(L"https://i.picvo.example/w")) << i;
    }
    for (const std::string &p : site->Pages())
        EXPECT_EQ(std::string::npos, p.find("i.picvo.example/w")) << p;
}

} // namespace
