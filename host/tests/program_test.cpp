// Qavo.exe end to end, driven from outside the way a user's clicks arrive: only messages
// that cross processes (WM_SETTEXT, WM_GETTEXT, CB_SETCURSEL, BM_CLICK, TXM_GETCOUNT).
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include "kitfiles.h"
#include "../../gridctl/TreeControlEx.h"

namespace {

const wchar_t kDialogTitle[] = L"Новая загрузка";

template <class F> bool WaitFor(F pred, DWORD ms)
{
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(50);
    }
    return true;
}

// Starts Qavo.exe (a copy of the build's, which leaves the output folder's settings.ini alone,
// or exe) with the arguments, in cwd when given.
HANDLE Start(const std::wstring &args, const std::wstring &exePath = L"", const std::wstring &cwd = L"")
{
    std::wstring exe = exePath.empty() ? qtest::programCopy() + L"\\Qavo.exe" : exePath;
    std::wstring line = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, cwd.empty() ? NULL : cwd.c_str(), &si,
                        &pi))
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Starts a second copy and returns its exit code once it ended (0xFFFFFFFF when it did not).
DWORD SecondStart(const std::wstring &args, const wchar_t *folder = NULL)
{
    HANDLE other = Start(args, L"", folder ? folder : L"");
    if (!other) return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(other, 20000) != WAIT_OBJECT_0 || !GetExitCodeProcess(other, &code))
        code = 0xFFFFFFFF;
    CloseHandle(other);
    return code;
}

HWND MainWindow()
{
    return FindWindowW(L"Qavo", L"Qavo");
}

HWND Dialog()
{
    return FindWindowW(NULL, kDialogTitle);
}

HWND PanelOf(HWND dlg)
{
    return dlg ? GetDlgItem(dlg, 30) : NULL;
}

std::wstring TextOf(HWND h)
{
    wchar_t buf[1024] = L"";
    SendMessageW(h, WM_GETTEXT, 1024, (LPARAM)buf);
    return buf;
}

// ---- the task tree of the running program, read through memory lent in its process ----

class RemoteGrid {
public:
    explicit RemoteGrid(HWND grid) : grid_(grid)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(grid, &pid);
        proc_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (proc_) mem_ = (char *)VirtualAllocEx(proc_, NULL, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteGrid()
    {
        if (mem_) VirtualFreeEx(proc_, mem_, 0, MEM_RELEASE);
        if (proc_) CloseHandle(proc_);
    }
    bool ok() const { return mem_ != NULL; }
    HTXITEM Next(UINT code, HTXITEM row) const
    {
        return (HTXITEM)SendMessageW(grid_, TXM_GETNEXTITEM, code, (LPARAM)row);
    }
    std::vector<HTXITEM> Children(HTXITEM parent) const
    {
        std::vector<HTXITEM> rows;
        for (HTXITEM r = Next(parent ? TXGN_CHILD : TXGN_ROOT, parent); r; r = Next(TXGN_NEXT, r))
            rows.push_back(r);
        return rows;
    }
    std::wstring Cell(HTXITEM row, int column) const
    {
        TXITEM it = {};
        it.mask = TXIF_TEXT;
        it.hItem = row;
        it.column = column;
        it.pszText = mem_ + 64;
        it.cchTextMax = 4096;
        wchar_t text[2049] = L"";
        if (!WriteProcessMemory(proc_, mem_, &it, sizeof it, NULL) ||
            !SendMessageW(grid_, TXM_GETITEM, 0, (LPARAM)mem_) ||
            !ReadProcessMemory(proc_, mem_ + 64, text, 4096, NULL))
            return L"<no cell>";
        return text;
    }
private:
    HWND grid_;
    HANDLE proc_ = NULL;
    char *mem_ = NULL;
};

// Requests for a path of the kit that asked for a byte range.
int RangedRequests(const std::string &path)
{
    std::string log;
    if (!qtest::readFile(qtest::widen(qtest::winPath(Env("QAVO_HTTP_LOG"))), log)) return -1;
    int count = 0;
    for (size_t at = 0; (at = log.find("GET " + path, at)) != std::string::npos; at++) {
        size_t eol = log.find('\n', at);
        std::string line = log.substr(at, eol - at);
        if (line.find("range=\"bytes=") != std::string::npos) count++;
    }
    return count;
}

class Program : public ::testing::Test {
protected:
    HANDLE first = NULL;
    void SetUp() override
    {
        ASSERT_FALSE(Env("QAVO_HTTP").empty()) << "server kit not running";
        ASSERT_EQ(nullptr, MainWindow()) << "another Qavo is running";
    }
    void TearDown() override
    {
        HWND dlg = Dialog();
        if (dlg) PostMessageW(dlg, WM_CLOSE, 0, 0);
        WaitFor([] { return Dialog() == NULL; }, 5000);
        HWND main = MainWindow();
        if (main) PostMessageW(main, WM_CLOSE, 0, 0);
        if (first) {
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(first, 20000));
            CloseHandle(first);
        }
    }
    // Starts the program with a URL and a folder and waits for its dialog and panel.
    HWND Open(const std::string &url, const std::wstring &folder)
    {
        first = Start(L"\"" + qtest::widen(url) + L"\" \"-s:" + folder + L"\"");
        if (!first) return NULL;
        HWND dlg = NULL;
        WaitFor([&] { return (dlg = Dialog()) != NULL && PanelOf(dlg) != NULL; }, 20000);
        return dlg;
    }
};

TEST_F(Program, LoadWithSevenPeersGivesTheServersFile)
{
    std::string served = ServeFile("hostprog", "big.bin", 6 << 20);
    std::wstring folder = TargetFolder(L"load");
    // Slowed per connection, so that the planner has time to add peers.
    HWND dlg = Open(Env("QAVO_HTTP") + "/hostprog/big.bin?rate=1m", folder);
    ASSERT_NE(nullptr, dlg);
    EXPECT_EQ(folder, TextOf(GetDlgItem(dlg, 1013)));
    HWND panel = PanelOf(dlg);
    SendMessageW(GetDlgItem(panel, 1021), CB_SETCURSEL, 6, 0);   // "7"
    SendMessageW(GetDlgItem(panel, 1), BM_CLICK, 0, 0);           // "Загрузить"
    ASSERT_TRUE(WaitFor([] { return Dialog() == NULL; }, 5000));
    std::wstring target = folder + L"big.bin";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(target) == served; }, 90000))
        << "the file differs from the server's";
    EXPECT_GE(RangedRequests("/hostprog/big.bin"), 2) << "the load did not run in parallel";
}

TEST_F(Program, LaterLeavesAStoppedRowAndASecondStartOpensTheDialogHere)
{
    ServeFile("hostprog", "later.bin", 4096);
    std::wstring folder = TargetFolder(L"later");
    HWND dlg = Open(Env("QAVO_HTTP") + "/hostprog/later.bin", folder);
    ASSERT_NE(nullptr, dlg);
    SendMessageW(GetDlgItem(PanelOf(dlg), 2), BM_CLICK, 0, 0);   // "Позже"
    ASSERT_TRUE(WaitFor([] { return Dialog() == NULL; }, 5000));
    HWND grid = GetDlgItem(MainWindow(), 1010);
    EXPECT_EQ(1, SendMessageW(grid, 0x1005 /* TXM_GETCOUNT */, 0, 0));
    Sleep(500);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"later.bin").c_str()));

    std::string second = Env("QAVO_HTTP") + "/hostprog/second.bin";
    EXPECT_EQ(10u, SecondStart(L"\"" + qtest::widen(second) + L"\""));
    ASSERT_TRUE(WaitFor([] { return PanelOf(Dialog()) != NULL; }, 10000));
    EXPECT_EQ(qtest::widen(second), TextOf(GetDlgItem(Dialog(), 1012)));
}

// A URL list given with "-t:" and "-s:" becomes one stopped group and no dialog; started,
// it downloads every file. A second start hands over a relative list and ends with 10.
TEST_F(Program, UrlListBecomesAGroupThatDownloads)
{
    std::wstring folder = TargetFolder(L"list");
    std::wstring lists = TargetFolder(L"lists");
    std::vector<std::string> urls, served;
    for (int i = 0; i < 3; i++) {
        std::string name = "l" + std::to_string(i) + ".bin";
        served.push_back(ServeFile("hostlist", name.c_str(), 50000 + 1000 * i));
        urls.push_back(Env("QAVO_HTTP") + "/hostlist/" + name);
    }
    std::string text = urls[0] + "\r\n" + urls[1] + "\n" + urls[2] + "\r\n";
    ASSERT_TRUE(qtest::writeFile(lists + L"urls.txt", text));

    first = Start(L"\"http://ignored.example/\" \"-t:" + lists + L"urls.txt\" \"-s:" + folder + L"\"");
    ASSERT_NE(nullptr, first);
    HWND grid = NULL;
    ASSERT_TRUE(WaitFor([&] { return MainWindow() && (grid = GetDlgItem(MainWindow(), 1010)) != NULL; }, 20000));
    RemoteGrid rg(grid);
    ASSERT_TRUE(rg.ok());
    ASSERT_TRUE(WaitFor([&] { return rg.Cell(rg.Children(NULL).empty() ? NULL : rg.Children(NULL)[0], 1) == L"0/3 Стоп"; },
                        10000));
    EXPECT_EQ(nullptr, Dialog());
    std::vector<HTXITEM> top = rg.Children(NULL);
    ASSERT_EQ(1u, top.size());
    EXPECT_EQ(L"List", rg.Cell(top[0], 0));
    std::vector<HTXITEM> rows = rg.Children(top[0]);
    ASSERT_EQ(3u, rows.size());
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(folder, rg.Cell(rows[i], 0)) << i;
        EXPECT_EQ(qtest::widen(urls[i]), rg.Cell(rows[i], 5)) << i;
        EXPECT_EQ(L"Остановлена", rg.Cell(rows[i], 1)) << i;
    }
    Sleep(300);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"l0.bin").c_str()));

    // Started as a group: every child's file arrives whole.
    SendMessageW(grid, TXM_SELECTITEM, 0, (LPARAM)top[0]);
    PostMessageW(MainWindow(), WM_COMMAND, 40006 /* start */, 0);
    for (int i = 0; i < 3; i++) {
        std::wstring target = folder + L"l" + std::to_wstring(i) + L".bin";
        EXPECT_TRUE(WaitFor([&] { return ReadFile(target) == served[i]; }, 60000)) << i;
    }
    EXPECT_TRUE(WaitFor([&] { return rg.Cell(top[0], 1) == L"Готово"; }, 20000)) << rg.Cell(top[0], 1);

    // A second start from the lists' folder with a relative list file.
    EXPECT_EQ(10u, SecondStart(L"\"http://ignored.example/\" -t:urls.txt", lists.c_str()));
    ASSERT_TRUE(WaitFor([&] { return rg.Children(NULL).size() == 2; }, 10000));
    EXPECT_EQ(3u, rg.Children(rg.Children(NULL)[1]).size());
    EXPECT_EQ(nullptr, Dialog());
}

// A list file that cannot be read leaves the option unused: the dialog opens on the URL.
TEST_F(Program, MissingUrlListOpensTheDialog)
{
    std::wstring lists = TargetFolder(L"nolist");
    std::string url = Env("QAVO_HTTP") + "/hostlist/none.bin";
    first = Start(L"\"" + qtest::widen(url) + L"\" \"-t:" + lists + L"absent.txt\"");
    ASSERT_NE(nullptr, first);
    ASSERT_TRUE(WaitFor([] { return PanelOf(Dialog()) != NULL; }, 20000));
    EXPECT_EQ(qtest::widen(url), TextOf(GetDlgItem(Dialog(), 1012)));
    EXPECT_EQ(0, SendMessageW(GetDlgItem(MainWindow(), 1010), TXM_GETCOUNT, 0, 0));
}

// ---- with the test plug-in ----

// Qavo.exe started from a program folder of its own that holds the test plug-ins.
class PluginProgram : public Program {
protected:
    std::wstring prog;
    void SetUp() override
    {
        Program::SetUp();
        prog = TargetFolder(L"plugprog");
        std::wstring out = qtest::widen(qtest::winPath(Env("QAVO_OUT")));
        for (const wchar_t *f : {L"Qavo.exe", L"QavoShare.dll", L"libcurl.dll"})
            ASSERT_TRUE(CopyFileW((out + L"\\" + f).c_str(), (prog + f).c_str(), FALSE));
        CreateDirectoryW((prog + L"my plugins").c_str(), NULL);
        ASSERT_TRUE(CopyFileW((TestPluginDir() + L"tpa.dll").c_str(), (prog + L"tpa.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((TestPluginDir() + L"tpb.dll").c_str(), (prog + L"tpb.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((TestPluginDir() + L"tpa.dll").c_str(), (prog + L"my plugins\\Test Plug.dll").c_str(),
                              FALSE));
        // The plug-ins claim the kit's host with its port; the program inherits this.
        SetEnvironmentVariableA("QAVO_TP_HOSTS", Env("QAVO_HTTP").substr(7).c_str());
    }
    void TearDown() override
    {
        Program::TearDown();
        DeleteFileW((prog + L"my plugins\\Test Plug.dll").c_str());
        RemoveDirectoryW((prog + L"my plugins").c_str());
        SetEnvironmentVariableA("QAVO_TP_HOSTS", NULL);
    }
    // A page the test plug-in analyses: its file is served beside it.
    std::string SetupPage()
    {
        std::string page = "VERB SETUP\r\nFILE " + Env("QAVO_HTTP") + "/hostprog/plug.bin\r\nNAME plug.bin\r\n";
        qtest::serve("hostprog/setup.txt", page);
        return Env("QAVO_HTTP") + "/hostprog/setup.txt";
    }
    // Starts the copy and waits for its dialog with the plug-in's panel; a "-l:" start
    // first shows the box that the library was loaded, which is closed here.
    HWND OpenWith(const std::wstring &args, const std::wstring &cwd, bool loadBox)
    {
        first = Start(args, prog + L"Qavo.exe", cwd);
        if (!first) return NULL;
        if (loadBox) {
            HWND box = NULL;
            WaitFor([&] { return (box = FindWindowW(L"#32770", L"Qavo")) != NULL; }, 20000);
            if (!box || TextOf(GetDlgItem(box, 0xFFFF)) != L"Библиотека загружена...") return NULL;
            SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        }
        HWND dlg = NULL;
        WaitFor([&] { return (dlg = Dialog()) != NULL && GetDlgItem(PanelOf(dlg), 1000) != NULL; }, 20000);
        return dlg;
    }
    // Analyse, then Load, by clicks on the panel's first button; true when the file came.
    bool AnalyseAndLoad(HWND dlg, const std::wstring &folder, const std::string &served)
    {
        HWND button = GetDlgItem(PanelOf(dlg), 1);
        SendMessageW(button, BM_CLICK, 0, 0);
        if (!WaitFor([&] { return TextOf(button) == L"Загрузить"; }, 30000)) return false;
        SendMessageW(button, BM_CLICK, 0, 0);
        if (!WaitFor([] { return Dialog() == NULL; }, 5000)) return false;
        return WaitFor([&] { return ReadFile(folder + L"plug.bin") == served; }, 60000);
    }
};

TEST_F(PluginProgram, TheRegistryOfSettingsBindsBothPluginsAndAnalyseThenLoadGivesTheFile)
{
    std::string served = ServeFile("hostprog", "plug.bin", 200000);
    std::string host = Env("QAVO_HTTP").substr(7);
    std::string libs = "tpa.dll \xD0\xA2\xD0\xB5\xD1\x81\xD1\x82;tpb.dll TestPlugB";   // "Тест" in UTF-8
    ASSERT_TRUE(qtest::writeFile(prog + L"settings.ini", "\xEF\xBB\xBF[PLUGINS]\r\nLibsSz=" + std::to_string(8 + 4 + 18) +
                                                      "\r\nLibs=" + libs + "\r\nDomainsSz=" +
                                                      std::to_string(host.size() + 4) + "\r\nDomains=" + host +
                                                      " 0,1\r\n"));
    std::wstring folder = TargetFolder(L"plugload");
    HWND dlg = OpenWith(L"\"" + qtest::widen(SetupPage()) + L"\" \"-s:" + folder + L"\"", L"", false);
    ASSERT_NE(nullptr, dlg);
    EXPECT_EQ(3, SendMessageW(GetDlgItem(dlg, 1019), CB_GETCOUNT, 0, 0));
    EXPECT_EQ(L"Нажми Анализ", TextOf(GetDlgItem(PanelOf(dlg), 1000)));
    EXPECT_TRUE(AnalyseAndLoad(dlg, folder, served)) << "the file differs from the server's";
}

TEST_F(PluginProgram, DashLBindsTheOneDllByItsPathWithBlanks)
{
    std::string served = ServeFile("hostprog", "plug.bin", 100000);
    std::wstring url = qtest::widen(SetupPage());
    const struct { std::wstring arg, cwd; } starts[] = {
        {L"\"-l:" + prog + L"my plugins\\Test Plug.dll\"", L""},       // absolute
        {L"\"-l:my plugins\\Test Plug.dll\"", prog},                    // relative to the current folder
    };
    for (const auto &s : starts) {
        std::wstring folder = TargetFolder(L"dashl");
        HWND dlg = OpenWith(L"\"" + url + L"\" \"-s:" + folder + L"\" " + s.arg, s.cwd, true);
        ASSERT_NE(nullptr, dlg);
        // The one plug-in is the whole registry, bound before the dialog opened.
        EXPECT_EQ(2, SendMessageW(GetDlgItem(dlg, 1019), CB_GETCOUNT, 0, 0));
        EXPECT_TRUE(AnalyseAndLoad(dlg, folder, served)) << "the file differs from the server's";
        Program::TearDown();
        first = NULL;
    }
}

} // namespace
