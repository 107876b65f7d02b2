// Qavo.exe end to end, driven from outside the way a user's clicks arrive: only messages
// that cross processes (WM_SETTEXT, WM_GETTEXT, CB_SETCURSEL, BM_CLICK, TXM_GETCOUNT).
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string>
#include "kitfiles.h"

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

// Starts Qavo.exe (the one of the build, or exe) with the arguments, in cwd when given.
HANDLE Start(const std::wstring &args, const std::wstring &exePath = L"", const std::wstring &cwd = L"")
{
    std::wstring exe = exePath.empty() ? qtest::widen(qtest::winPath(Env("QAVO_OUT"))) + L"\\Qavo.exe" : exePath;
    std::wstring line = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, cwd.empty() ? NULL : cwd.c_str(), &si,
                        &pi))
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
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
    HANDLE other = Start(L"\"" + qtest::widen(second) + L"\"");
    ASSERT_NE(nullptr, other);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(other, 20000));
    DWORD code = 0;
    GetExitCodeProcess(other, &code);
    CloseHandle(other);
    EXPECT_EQ(10u, code);
    ASSERT_TRUE(WaitFor([] { return PanelOf(Dialog()) != NULL; }, 10000));
    EXPECT_EQ(qtest::widen(second), TextOf(GetDlgItem(Dialog(), 1012)));
}

// ---- with the test plug-in ----

std::wstring PluginBuildDir()
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(NULL, exe, MAX_PATH);
    std::wstring dir = exe;
    return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"plugins\\";
}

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
        ASSERT_TRUE(CopyFileW((PluginBuildDir() + L"tpa.dll").c_str(), (prog + L"tpa.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((PluginBuildDir() + L"tpb.dll").c_str(), (prog + L"tpb.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((PluginBuildDir() + L"tpa.dll").c_str(), (prog + L"my plugins\\Test Plug.dll").c_str(),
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
