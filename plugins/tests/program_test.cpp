// Both plug-ins in the real Qavo.exe, started from a temporary program folder that holds
// the two DLLs and a "settings.ini" naming them and the site fixture's proxy. The test
// drives the new-download dialog from outside, reads the task grid of the running program
// through its memory, and compares the downloaded files with the served ones.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#include "pluginhost.h"
#include "sitefixture.h"
#include "sourcefile.h"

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

std::wstring Utf16(const char *utf8)
{
    return qtest::widen(utf8, CP_UTF8);
}

class Program : public ::testing::Test {
protected:
    static SiteFixture *site;
    static TempTree *prog;
    static TempTree *downloads;
    static PROCESS_INFORMATION qavo;
    static HWND mainWnd;

    static std::wstring ExePath() { return prog->path() + L"Qavo.exe"; }

    // Starts Qavo.exe with args; returns the process (the caller closes it).
    static PROCESS_INFORMATION Start(const std::wstring &args)
    {
        std::wstring cmd = L"\"" + ExePath() + L"\" " + args;
        STARTUPINFOW si = {sizeof si};
        PROCESS_INFORMATION pi = {};
        CreateProcessW(ExePath().c_str(), &cmd[0], NULL, NULL, FALSE, 0, NULL, prog->path().c_str(), &si, &pi);
        if (pi.hThread)
            CloseHandle(pi.hThread);
        return pi;
    }

    static HWND WindowOf(DWORD pid, const wchar_t *cls, const wchar_t *title)
    {
        for (HWND w = NULL; (w = FindWindowExW(NULL, w, cls, title));) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && IsWindowVisible(w))
                return w;
        }
        return NULL;
    }

    static void WriteSettings()
    {
        std::wstring libs = L"Pagrim.dll Качалка_с_Pagrim;Picvo.dll Picvo";
        std::wstring domains = L"comics1.example 0;comics2.example 0;comics3.example 0;comics4.example 0;picvo.example 1";
        std::wstring text = L"\xFEFF[GENERAL]\r\nDefSavePath=" + downloads->path() + L"\r\nProxyMoode=2\r\nProxyHTTP=" +
                            Utf16(site->proxy().c_str()) + L"\r\nMaxLoads=5\r\n[PLUGINS]\r\nLibsSz=" +
                            std::to_wstring(libs.size()) + L"\r\nLibs=" + libs + L"\r\nDomainsSz=" +
                            std::to_wstring(domains.size()) + L"\r\nDomains=" + domains + L"\r\n";
        int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
        std::string bytes(n, '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &bytes[0], n, NULL, NULL);
        FILE *f = _wfopen((prog->path() + L"settings.ini").c_str(), L"wb");
        ASSERT_TRUE(f != NULL);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    static void SetUpTestSuite()
    {
        site = new SiteFixture("plugins_program");
        ASSERT_TRUE(site->ok());
        prog = new TempTree(L"prog");
        downloads = new TempTree(L"dl");
        std::string out = qtest::env("QAVO_OUT");
        ASSERT_FALSE(out.empty());
        std::wstring from = qtest::widen(qtest::winPath(out)) + L"\\";
        for (const wchar_t *f : {L"Qavo.exe", L"QavoShare.dll", L"libcurl.dll", L"Pagrim.dll", L"Picvo.dll"})
            ASSERT_TRUE(CopyFileW((from + f).c_str(), (prog->path() + f).c_str(), FALSE)) << f;
        WriteSettings();
        qavo = Start(L"");
        ASSERT_TRUE(qavo.hProcess != NULL);
        ASSERT_TRUE(PumpUntil([] { return (mainWnd = WindowOf(qavo.dwProcessId, L"Qavo", L"Qavo")) != NULL; }, 30000));
    }
    static void TearDownTestSuite()
    {
        if (mainWnd)
            PostMessageW(mainWnd, WM_CLOSE, 0, 0);
        if (qavo.hProcess) {
            if (WaitForSingleObject(qavo.hProcess, 20000) == WAIT_TIMEOUT)
                TerminateProcess(qavo.hProcess, 99);
            CloseHandle(qavo.hProcess);
        }
        delete downloads;
        delete prog;
        delete site;
    }

    // Hands url over to the running copy (a second start ends with 10) and returns the
    // panel of the dialog it opens, saving into folder (no blanks; "-s:" takes a folder with
    // its backslash).
    static HWND OpenDialog(const char *url, const std::wstring &folder)
    {
        CreateDirectoryW(folder.c_str(), NULL);
        PROCESS_INFORMATION second = Start(Utf16(url) + L" -s:" + folder + L"\\");
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second.hProcess, 30000));
        DWORD code = 0;
        GetExitCodeProcess(second.hProcess, &code);
        CloseHandle(second.hProcess);
        EXPECT_EQ(10u, code);
        HWND panel = NULL;
        PumpUntil([&] {
            HWND dlg = WindowOf(qavo.dwProcessId, NULL, L"Новая загрузка");
            return dlg && (panel = GetDlgItem(dlg, 30)) != NULL && IsWindowVisible(panel);
        }, 30000);
        return panel;
    }
    static void Press(HWND panel, int id)
    {
        PostMessageW(panel, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(panel, id));
    }
    // The dialog on url with Analyse pressed and done: its panel, or NULL.
    static HWND Analysed(const char *url, const std::wstring &folder)
    {
        HWND panel = OpenDialog(url, folder);
        if (!panel)
            return NULL;
        Press(panel, IDOK);
        return WaitAnalysed(panel) ? panel : NULL;
    }
    // Load (IDOK) or Later (IDCANCEL), and the dialog's close.
    static bool Finish(HWND panel, int id)
    {
        Press(panel, id);
        return PumpUntil([&] { return !IsWindow(panel); }, 20000);
    }
    static bool WaitFile(const std::wstring &path, const std::string &data, DWORD ms = 20000)
    {
        return PumpUntil([&] { return ReadWholeFile(path) == data; }, ms);
    }
    static RemoteGrid Grid() { return RemoteGrid(qavo.hProcess, GetDlgItem(mainWnd, 1010)); }
    static int Count(const std::vector<std::string> &pages, const std::string &page)
    {
        return (int)std::count(pages.begin(), pages.end(), page);
    }
};

SiteFixture *Program::site;
TempTree *Program::prog;
TempTree *Program::downloads;
PROCESS_INFORMATION Program::qavo;
HWND Program::mainWnd;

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

    std::wstring folder = downloads->path() + L"pagrim";
    HWND panel = Analysed("https://comics1.example/sky_road", folder);
    ASSERT_TRUE(panel != NULL);
    SendDlgItemMessageW(panel, 101, CB_SETCURSEL, 2, 0);  // three images at a time
    ASSERT_TRUE(Finish(panel, IDOK));
    for (size_t i = 0; i < 6; i++)
        EXPECT_TRUE(WaitFile(folder + L"\\Небесный путь\\" + images[i].file, qtest::pattern(150000 + 1000 * i, 10 + (unsigned)i)))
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
    std::wstring folder = downloads->path() + L"picvo";
    HWND panel = Analysed("https://picvo.example/Ten", folder);
    ASSERT_TRUE(panel != NULL);
    ASSERT_TRUE(Finish(panel, IDOK));
    for (int i = 0; i < 10; i++) {
        wchar_t file[32];
        _snwprintf(file, 32, L"\\Десять\\%02d.jpg", i);
        EXPECT_TRUE(WaitFile(folder + file, qtest::pattern(5000 + i, 200 + i))) << i;
    }

    // No album at the address: one load of the item page, one file.
    site->Put("picvo.example", "/CatGif", ReadSourceFile("plugins/Picvo/tests/site/picvo.example/CatGif"));
    site->Put("i.picvo.example", "/CatGif.mp4", qtest::pattern(40000, 300));
    panel = Analysed("https://picvo.example/CatGif", folder);
    ASSERT_TRUE(panel != NULL);
    ASSERT_TRUE(Finish(panel, IDOK));
    EXPECT_TRUE(WaitFile(folder + L"\\Кот.mp4", qtest::pattern(40000, 300)));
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
    Pump(1500);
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
