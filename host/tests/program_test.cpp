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

HANDLE Start(const std::wstring &args)
{
    std::wstring exe = qtest::widen(qtest::winPath(Env("QAVO_OUT"))) + L"\\Qavo.exe";
    std::wstring line = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return NULL;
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

} // namespace
