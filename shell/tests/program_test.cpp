// Qavo.exe as a user starts it: by its full path from a temporary program folder, started
// from another current folder. Single instance and hand-over, foreign windows, bad hand-over
// records, and "settings.ini" read and written beside the program.
#include <gtest/gtest.h>
#include "shelltest.h"
#include <string>
#include <vector>

namespace {

// Each test copies the built program and its two DLLs into a fresh folder, starts it as a real
// process and judges it from outside, by its windows, its exit codes and the bytes it leaves on
// disk. Start launches and records a process, WaitMainWindow finds its window, AddDialogOf and
// ItemText read its dialog, and CloseAndWait ends it and yields the exit code. Settings are
// written before Start and compared only after the exit, since the program saves them while
// closing. The fixture keeps the process handles, so TearDown can end a process even when an
// assertion left the test early.
struct Proc {
    // Stays NULL when the start failed. The handle is closed by TearDown through the started list,
    // so holders of a copy must not close it.
    HANDLE process = NULL;
    DWORD pid = 0;
};

class Program : public ::testing::Test {
protected:
    TempDir prog{L"prog"};
    TempDir elsewhere{L"cwd"};
    // Built from prog, so it has to stay declared after it: members are initialised in declaration
    // order.
    std::wstring exe = prog.file(L"Qavo.exe");
    std::vector<Proc> started;

    void SetUp() override
    {
        std::wstring out = WinPathOfEnv("QAVO_OUT");
        ASSERT_FALSE(out.empty());
        // These three files are the base of the prog.count() checks: 3 without settings.ini, 4
        // with it.
        for (const wchar_t *f : {L"Qavo.exe", L"QavoShare.dll", L"libcurl.dll"})
            ASSERT_TRUE(CopyFileW((out + L"\\" + f).c_str(), prog.file(f).c_str(), FALSE));
    }
    void TearDown() override
    {
        for (Proc &p : started) {
            // A zero timeout only asks whether the process still runs; one that has ended goes
            // straight to CloseHandle.
            if (WaitForSingleObject(p.process, 0) == WAIT_TIMEOUT) {
                HWND w = MainWindowOf(p.pid);
                // Posted, not sent, so a hung window cannot block the clean-up. A process still
                // running 15 seconds later is terminated with exit code 99.
                if (w) PostMessageW(w, WM_CLOSE, 0, 0);
                if (WaitForSingleObject(p.process, 15000) == WAIT_TIMEOUT) TerminateProcess(p.process, 99);
            }
            CloseHandle(p.process);
        }
    }

    Proc Start(const std::wstring &args, const std::wstring &cwd)
    {
        // The path is quoted because it may hold spaces. The arguments are appended as they are,
        // so a caller quotes its own.
        std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
        STARTUPINFOW si = {sizeof(si)};
        PROCESS_INFORMATION pi;
        Proc p;
        // CreateProcessW may write into the command line, hence the modifiable buffer. pi is read
        // only after success.
        if (CreateProcessW(exe.c_str(), &cmd[0], NULL, NULL, FALSE, 0, NULL, cwd.c_str(), &si, &pi)) {
            CloseHandle(pi.hThread);
            p.process = pi.hProcess;
            p.pid = pi.dwProcessId;
            started.push_back(p);
        }
        return p;
    }

    // Matches class and title first, then the owning process. Each search resumes behind the last
    // hit, so windows of other running copies are stepped over.
    static HWND MainWindowOf(DWORD pid)
    {
        HWND w = NULL;
        while ((w = FindWindowExW(NULL, w, L"Qavo", L"Qavo"))) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid) return w;
        }
        return NULL;
    }

    HWND WaitMainWindow(const Proc &p)
    {
        HWND w = NULL;
        PumpUntil([&] { return (w = MainWindowOf(p.pid)) && IsWindowVisible(w); }, 30000);
        return w;
    }

    // Waits in slices of at most 100 ms and pumps in between, so windows of the test itself keep
    // answering. On timeout it returns 259 (STILL_ACTIVE), which differs from the 0 and 10 the
    // tests expect.
    static DWORD WaitExit(const Proc &p, DWORD timeout = 30000)
    {
        DWORD start = GetTickCount();
        while (MsgWaitForMultipleObjects(1, &p.process, FALSE, 100, QS_ALLINPUT) != WAIT_OBJECT_0) {
            Pump(0);
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to
            // 0x10 gives 32 ms.
            if (GetTickCount() - start > timeout) return 259;
        }
        DWORD code = 0;
        GetExitCodeProcess(p.process, &code);
        return code;
    }

    // The new-download dialog of a process, or NULL.
    static HWND AddDialogOf(DWORD pid)
    {
        // The callback captures nothing, as EnumWindows takes a plain function pointer, so the
        // process id goes in and the window comes out through this struct.
        struct Find { DWORD pid; HWND found; } f = {pid, NULL};
        EnumWindows([](HWND w, LPARAM l) CALLBACK -> BOOL {
            Find *f = (Find *)l;
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            wchar_t title[64] = L"";
            GetWindowTextW(w, title, 64);
            // Both tests are needed: the process has other top-level windows, and another process
            // may show the same title. Returning FALSE below ends the enumeration.
            if (owner == f->pid && wcscmp(title, L"Новая загрузка") == 0) {
                f->found = w;
                return FALSE;
            }
            return TRUE;
        }, (LPARAM)&f);
        return f.found;
    }

    // Works across processes because the text is fetched with WM_GETTEXT. Text beyond 511
    // characters is cut, and a missing control gives an empty string.
    static std::wstring ItemText(HWND dlg, int id)
    {
        wchar_t buf[512] = L"";
        GetDlgItemTextW(dlg, id, buf, 512);
        return buf;
    }

    static void CloseDialog(HWND dlg)
    {
        PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        PumpUntil([&] { return !IsWindow(dlg); }, 10000);
    }

    DWORD CloseAndWait(const Proc &p, HWND w)
    {
        PostMessageW(w, WM_CLOSE, 0, 0);
        return WaitExit(p);
    }
};

TEST_F(Program, SecondStartHandsOverItsLineAndEnds)
{
    Proc first = Start(L"", prog.path());
    HWND w = WaitMainWindow(first);
    ASSERT_NE(w, nullptr);

    // The relative "-s:" folder is taken against the second start's current folder.
    Proc second = Start(L"http://127.0.0.1:1/file.bin \"-s:sub dir\\\"", elsewhere.path());
    // A start that finds a running copy ends with 10. The dialog is then looked up without
    // waiting, so the running copy must have opened it before the second start ended.
    EXPECT_EQ(WaitExit(second), 10u);
    HWND dlg = AddDialogOf(first.pid);
    ASSERT_NE(dlg, nullptr) << "the running copy opened no new-download dialog";
    EXPECT_EQ(ItemText(dlg, 1012), L"http://127.0.0.1:1/file.bin");
    EXPECT_EQ(ItemText(dlg, 1013), elsewhere.path() + L"\\sub dir\\");
    CloseDialog(dlg);

    Proc third = Start(L"", elsewhere.path());
    EXPECT_EQ(WaitExit(third), 10u);
    EXPECT_EQ(AddDialogOf(first.pid), nullptr);  // an empty line sends nothing
    EXPECT_EQ(MainWindowOf(second.pid), nullptr);
    EXPECT_EQ(CloseAndWait(first, w), 0u);
}

TEST_F(Program, TwoSimultaneousStartsGiveOneInstance)
{
    Proc a = Start(L"", elsewhere.path());
    Proc b = Start(L"", elsewhere.path());
    HANDLE both[2] = {a.process, b.process};
    // FALSE returns as soon as either process ends. Which one wins the race is open, so the roles
    // are assigned from the result.
    DWORD r = WaitForMultipleObjects(2, both, FALSE, 30000);
    ASSERT_TRUE(r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1);
    const Proc &ended = r == WAIT_OBJECT_0 ? a : b, &running = r == WAIT_OBJECT_0 ? b : a;
    EXPECT_EQ(WaitExit(ended), 10u);
    HWND w = WaitMainWindow(running);
    ASSERT_NE(w, nullptr);
    // Nothing is found behind w, and the search from the top finds w first, so w is the only such
    // window on the desktop. A copy already running outside the test would fail this.
    EXPECT_EQ(FindWindowExW(NULL, w, L"Qavo", L"Qavo"), nullptr);
    EXPECT_EQ(FindWindowExW(NULL, NULL, L"Qavo", L"Qavo"), w);
    EXPECT_EQ(CloseAndWait(running, w), 0u);
}

int copyDataSeen;

// Answers TRUE as an accepting receiver would, so a start that looked for the title alone would
// believe its line delivered and end.
LRESULT CALLBACK LookalikeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        copyDataSeen++;
        return TRUE;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(Program, AForeignWindowTitledQavoDoesNotCaptureTheStart)
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = LookalikeProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"QavoLookalike";
    RegisterClassW(&wc);
    // It shares only the title with the real window; the class differs, so MainWindowOf passes
    // over it too.
    HWND fake = CreateWindowW(L"QavoLookalike", L"Qavo", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                              NULL, NULL, wc.hInstance, NULL);
    ASSERT_NE(fake, nullptr);
    copyDataSeen = 0;
    Proc p = Start(L"http://127.0.0.1:1/x.bin", elsewhere.path());
    HWND w = WaitMainWindow(p);
    ASSERT_NE(w, nullptr) << "the program did not start beside a foreign \"Qavo\" window";
    EXPECT_EQ(copyDataSeen, 0);
    HWND dlg = NULL;
    // Its own command line opens its own dialog once the window is set up.
    ASSERT_TRUE(PumpUntil([&] { return (dlg = AddDialogOf(p.pid)) != NULL; }, 15000));
    CloseDialog(dlg);
    EXPECT_EQ(CloseAndWait(p, w), 0u);
    DestroyWindow(fake);
}

TEST_F(Program, BadHandOverRecordsAreIgnored)
{
    Proc p = Start(L"", elsewhere.path());
    HWND w = WaitMainWindow(p);
    ASSERT_NE(w, nullptr);
    std::string url = "http://127.0.0.1:1/a.bin";
    std::string huge(70000, 'h');
    // A record is taken when its kind is 0 and its size is neither zero nor over the limit; the
    // terminator is optional. The URL has 24 characters, so 24 bytes come without a terminator and
    // 25 with one, while the huge text makes 70001 bytes against a limit of 65536.
    const struct { const char *what; ULONG_PTR kind; const void *data; DWORD size; BOOL taken; } rows[] = {
        {"another data kind", 7, url.c_str(), (DWORD)url.size() + 1, FALSE},
        {"no bytes", 0, url.c_str(), 0, FALSE},
        {"over 64 KiB", 0, huge.c_str(), (DWORD)huge.size() + 1, FALSE},
        {"no terminator", 0, url.c_str(), (DWORD)url.size(), TRUE},
        {"terminated", 0, url.c_str(), (DWORD)url.size() + 1, TRUE},
    };
    for (const auto &r : rows) {
        COPYDATASTRUCT cds = {r.kind, r.size, (void *)r.data};
        // WM_COPYDATA has to be sent, since its data is valid only during the call. The answer is
        // therefore known, and the dialog can be looked up, as soon as the call returns.
        EXPECT_EQ((BOOL)SendMessageW(w, WM_COPYDATA, 0, (LPARAM)&cds), r.taken) << r.what;
        HWND dlg = AddDialogOf(p.pid);
        EXPECT_EQ(dlg != NULL, r.taken != FALSE) << r.what;
        // Closed before the next row, so that a dialog left over is not credited to a refused
        // record.
        if (dlg) {
            EXPECT_EQ(ItemText(dlg, 1012), Widen(url)) << r.what;
            CloseDialog(dlg);
        }
    }
    EXPECT_EQ(CloseAndWait(p, w), 0u);
}

const std::string BOM = "\xEF\xBB\xBF";

// Builds both the input and the expected output, which differ in the window size and MaxLoads
// alone. The comment line, Extra and [Mine] are there to be carried through a save unchanged. The
// window argument must end with a line break, because Column0 follows it directly.
std::string SettingsText(const std::string &window)
{
    return BOM +
           "; kept as it is\r\n"
           "[GENERAL]\r\n"
           u8"DefSavePath=C:\\Загрузки\\\r\n"
           "DefUserAgent=QavoTest/1\r\n"
           "ProxyMoode=0\r\n"
           "MaxLoads=2\r\n"
           "MinimalBlock=65536\r\n"
           "Extra=1\r\n"
           "[Mine]\r\n"
           "x=y\r\n"
           "[WINDOW]\r\n" +
           window +
           "Column0=210\r\nColumn1=91\r\nColumn2=81\r\nColumn3=82\r\nColumn4=83\r\nColumn5=300\r\n"
           "[PLUGINS]\r\n"
           "LibsSz=0\r\nLibs=\r\nDomainsSz=0\r\nDomains=\r\n";
}

TEST_F(Program, SettingsBesideTheProgramRoundTrip)
{
    std::wstring ini = prog.file(L"settings.ini");
    ASSERT_TRUE(WriteBytes(ini, SettingsText("SizeX=1\r\nSizeY=2\r\n")));
    Proc p = Start(L"", elsewhere.path());
    HWND w = WaitMainWindow(p);
    ASSERT_NE(w, nullptr);
    RECT r;
    // Measured while the window exists: this size has to replace the 1 and 2 written above.
    GetWindowRect(w, &r);
    SendMessageW(w, WM_COMMAND, 40016 + 7, 0);  // "Одновременоо закачек" -> 7
    EXPECT_EQ(CloseAndWait(p, w), 0u);
    std::string want = SettingsText("SizeX=" + std::to_string(r.right - r.left) + "\r\nSizeY=" +
                                    std::to_string(r.bottom - r.top) + "\r\n");
    // 10 is the length of "MaxLoads=2"; the new text is equally long.
    want.replace(want.find("MaxLoads=2"), 10, "MaxLoads=7");
    EXPECT_EQ(ReadBytes(ini), want);
    EXPECT_EQ(prog.count(), 4);  // nothing else was left in the program folder
}

TEST_F(Program, NoSettingsFileIsCreatedAndAForeignOneSurvives)
{
    std::wstring ini = prog.file(L"settings.ini");
    Proc p = Start(L"", elsewhere.path());
    HWND w = WaitMainWindow(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(CloseAndWait(p, w), 0u);
    EXPECT_FALSE(FileExists(ini));
    EXPECT_EQ(prog.count(), 3);

    // These bytes are not valid UTF-8 and no byte order mark precedes them. The file has to come
    // through a start and an exit byte for byte.
    const std::string cp1251 = "[GENERAL]\r\n; \xCA\xEE\xEC\xEC\xE5\xED\xF2\xE0\xF0\xE8\xE9\r\nMaxLoads=4\r\n";
    ASSERT_TRUE(WriteBytes(ini, cp1251));
    p = Start(L"", elsewhere.path());
    w = WaitMainWindow(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(CloseAndWait(p, w), 0u);
    EXPECT_EQ(ReadBytes(ini), cp1251);
    EXPECT_EQ(prog.count(), 4);
}

}  // namespace

namespace {

TEST_F(Program, TheDefaultFolderIsMadeAbsolute)
{
    std::wstring ini = prog.file(L"settings.ini");
    ASSERT_TRUE(WriteBytes(ini, BOM + "[GENERAL]\r\nDefSavePath=.\r\nMaxLoads=1\r\n[WINDOW]\r\nSizeX=1\r\n"));
    Proc p = Start(L"", elsewhere.path());
    HWND w = WaitMainWindow(p);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(CloseAndWait(p, w), 0u);
    std::string saved = ReadBytes(ini);
    // With a length of -1 the count includes the terminator: a folder of 4 ASCII characters gives
    // n = 5 and a string of 4. The second call's final zero lands on the string's own terminator.
    int n = WideCharToMultiByte(CP_UTF8, 0, elsewhere.path().c_str(), -1, NULL, 0, NULL, NULL);
    std::string folder(n - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, elsewhere.path().c_str(), -1, &folder[0], n, NULL, NULL);
    // The line breaks on both sides make this match the whole line, so a leftover "." or anything
    // added to the path fails.
    EXPECT_NE(saved.find("\r\nDefSavePath=" + folder + "\r\n"), std::string::npos) << saved;
}

}  // namespace

namespace {

// The program folder as the build makes it (and as a user copies it): a first start offers
// the plug-ins its settings.ini lists, and a save at exit keeps them and fills GENERAL.
TEST_F(Program, TheBuiltFolderOffersItsPluginsAtTheFirstStart)
{
    std::wstring out = WinPathOfEnv("QAVO_OUT");
    for (const wchar_t *f : {L"Clipmar.dll", L"Loopa.dll", L"Pagrim.dll", L"Picvo.dll", L"settings.ini"})
        ASSERT_TRUE(CopyFileW((out + L"\\" + f).c_str(), prog.file(f).c_str(), FALSE)) << f;
    std::wstring ini = prog.file(L"settings.ini");
    const std::string shipped = ReadBytes(ini);
    const size_t plugins = shipped.find("[PLUGINS]");
    ASSERT_NE(plugins, std::string::npos);

    Proc p = Start(L"http://loopa.example/clip/1", elsewhere.path());
    HWND w = WaitMainWindow(p);
    ASSERT_NE(w, nullptr);
    HWND dlg = NULL;
    ASSERT_TRUE(PumpUntil([&] { return (dlg = AddDialogOf(p.pid)) != NULL; }, 15000));
    HWND panel = NULL;
    // The panel appears later than the dialog, so it is awaited separately. If it never comes, the
    // text read below is empty and the comparison fails.
    PumpUntil([&] { return (panel = GetDlgItem(dlg, 30)) != NULL; }, 5000);
    EXPECT_EQ(ItemText(panel, 1004), L"Дешифровать, собрать") << "the plug-in's panel is not shown";
    CloseDialog(dlg);
    SendMessageW(w, WM_COMMAND, 40016 + 3, 0);  // "Одновременоо закачек" -> 3
    EXPECT_EQ(CloseAndWait(p, w), 0u);

    // The list is kept as it was; the saved settings went into their own sections.
    std::string saved = ReadBytes(ini);
    size_t at = saved.find("[PLUGINS]");
    ASSERT_NE(at, std::string::npos) << saved;
    EXPECT_EQ(saved.substr(at, shipped.size() - plugins), shipped.substr(plugins)) << saved;
    // The saved file must end after the old list or go on with a line feed, so nothing was added
    // to its last line. With a shipped size of 300, plugins at 120 and at = 200, 180 bytes are
    // compared and the next one is at 380.
    EXPECT_TRUE(at + shipped.size() - plugins == saved.size() || saved[at + shipped.size() - plugins] == '\n') << saved;
    size_t general = saved.find("[GENERAL]");
    // Also fails when [GENERAL] is missing, as npos is the largest value, and so keeps the length
    // at - general from wrapping.
    ASSERT_LT(general, at);
    EXPECT_NE(saved.substr(general, at - general).find("MaxLoads=3"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[WINDOW]"), std::string::npos) << saved;
}

}  // namespace
