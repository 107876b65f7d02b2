// What other senders and threads can do to the main window and the new-download dialog: a
// hand-over that arrives while the clipboard is rendered late, UM_FREETASK posted by another
// process, the record of deferred frees, a running task's strings replaced by another thread
// under the list lock, and clipboard text without a terminator. The engine structure is set
// up but its thread is not started, so a task in a running state stays as the test put it.
#include <gtest/gtest.h>
#include "shell_internal.h"
#include "shelltest.h"
#include "../../host/host_internal.h"
#include <shellapi.h>
#include <errno.h>
#include <stdlib.h>
#include <wchar.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- a second process that posts messages: "--post-to <window> <message> <lParam>..." ----

int PostIfAsked()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 4 || wcscmp(argv[1], L"--post-to") != 0) {
        if (argv) LocalFree(argv);
        return 0;
    }
    HWND to = (HWND)(UINT_PTR)wcstoul(argv[2], NULL, 16);
    UINT msg = (UINT)wcstoul(argv[3], NULL, 16);
    int failed = 0;
    for (int i = 4; i < argc; i++)
        if (!PostMessageW(to, msg, 0, (LPARAM)wcstoul(argv[i], NULL, 16))) failed++;
    ExitProcess(failed ? 1 : 0);
}
[[maybe_unused]] const int posted = PostIfAsked();   // before the tests: a poster posts and ends

// Runs this program as the poster and waits for it; its exit code (0: all posted).
DWORD PostFromAnotherProcess(HWND to, UINT msg, const std::vector<LPARAM> &values)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    std::vector<unsigned long> numbers = {(unsigned long)(UINT_PTR)to, msg};
    for (LPARAM v : values) numbers.push_back((unsigned long)v);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --post-to";
    wchar_t hex[16];
    for (unsigned long v : numbers) line += L" " + std::wstring(_ultow(v, hex, 16));
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return GetLastError();
    DWORD code = 0x7FFFFFFF;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// ---- records and windows ----

// An unlisted record whose free shows: its stream is the one handle of a named event, which
// cfFreeLDB closes, so the event is gone.
LDB *WatchedRecord(std::wstring *name)
{
    static int serial;
    wchar_t text[64];
    _snwprintf(text, 64, L"qavo-watch-%lu-%d", GetCurrentProcessId(), ++serial);
    *name = text;
    LDB *p = cfNewLDB(0);
    p->stream = CreateEventW(NULL, TRUE, FALSE, text);
    return p;
}

bool StillOpen(const std::wstring &name)
{
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (h) CloseHandle(h);
    return h != NULL;
}

char *LocalText(const char *s)
{
    char *p = (char *)LocalAlloc(LMEM_FIXED, strlen(s) + 1);
    strcpy(p, s);
    return p;
}

wchar_t *LocalText(const wchar_t *s)
{
    wchar_t *p = (wchar_t *)LocalAlloc(LMEM_FIXED, (wcslen(s) + 1) * sizeof(wchar_t));
    wcscpy(p, s);
    return p;
}

std::wstring ItemText(HWND parent, int id)
{
    wchar_t buf[512] = L"";
    GetDlgItemTextW(parent, id, buf, 512);
    return buf;
}

BOOL CALLBACK CountDialog(HWND w, LPARAM count)
{
    wchar_t title[64] = L"";
    GetWindowTextW(w, title, 64);
    if (GetWindow(w, GW_OWNER) == hMainWnd && wcscmp(title, L"Новая загрузка") == 0) ++*(int *)count;
    return TRUE;
}

// The new-download dialogs that exist: windows titled "Новая загрузка" owned by the main window.
int DialogCount()
{
    int n = 0;
    EnumThreadWindows(GetCurrentThreadId(), CountDialog, (LPARAM)&n);
    return n;
}

HWND Panel()
{
    return hModelessDlg ? GetDlgItem(hModelessDlg, IDC_MODEPANEL) : NULL;
}

void EmptyTheClipboard()
{
    if (OpenClipboard(NULL)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

class Senders : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(OpenMainWindow(false)); }
    static void TearDownTestSuite() { CloseMainWindow(); }
    void TearDown() override
    {
        if (hModelessDlg) {
            PostMessageW(hModelessDlg, WM_CLOSE, 0, 0);
            PumpUntil([] { return hModelessDlg == NULL; }, 5000);
        }
        pPluginTable = NULL;
        EmptyTheClipboard();
    }
    // A task as the dialog's add worker lists it (a row, the engine list), left idle.
    static LDB *ListedTask(const char *url, const wchar_t *path)
    {
        LDB *t = cfNewLDB(0);
        t->url = LocalText(url);
        t->sPath = LocalText(path);
        EXPECT_EQ(iddUM_ADDstOk(t, 0), 0);
        return t;
    }
    static void Unlist(LDB *t)
    {
        t->state = LDBS_IDLE;
        cfRemoveLDB(&CommStruct, t, 0);
        SendMessageW(GetTaskTree(), TXM_DELETEITEM, 0, (LPARAM)t->item);
        t->item = 0;
        wmFreeLDBLater(t);
    }
};

// ---- a clipboard owner on another thread that renders CF_TEXT only when asked ----

struct LateClipboard {
    HWND owner = NULL;
    std::thread thread;
    std::atomic<bool> ready{false};
    std::atomic<bool> handedOver{false};   // the hand-over returned before the text was given
    LRESULT handOverResult = 0;
    const char *handOver = "http://second.example/b.bin";
    const char *text = "http://first.example/a.bin";

    static LRESULT CALLBACK Proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
    {
        LateClipboard *self = (LateClipboard *)GetWindowLongPtrW(w, GWLP_USERDATA);
        if (msg == WM_RENDERFORMAT && wp == CF_TEXT && self) {
            // A second start hands its line over while the first dialog waits for the text.
            COPYDATASTRUCT cds = {0, (DWORD)strlen(self->handOver) + 1, (void *)self->handOver};
            self->handOverResult = SendMessageW(hMainWnd, WM_COPYDATA, (WPARAM)w, (LPARAM)&cds);
            self->handedOver = true;
            size_t n = strlen(self->text) + 1;
            HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, n);
            memcpy(GlobalLock(g), self->text, n);
            GlobalUnlock(g);
            SetClipboardData(CF_TEXT, g);
            return 0;
        }
        if (msg == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(w, msg, wp, lp);
    }
    void Start()
    {
        thread = std::thread([this] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = Proc;
            wc.hInstance = GetModuleHandleW(NULL);
            wc.lpszClassName = L"QavoLateClipboard";
            RegisterClassW(&wc);
            owner = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, NULL, NULL, wc.hInstance, NULL);
            SetWindowLongPtrW(owner, GWLP_USERDATA, (LONG_PTR)this);
            if (OpenClipboard(owner)) {
                EmptyClipboard();
                SetClipboardData(CF_TEXT, NULL);   // rendered on request
                CloseClipboard();
            }
            ready = true;
            MSG m;
            while (GetMessageW(&m, NULL, 0, 0) > 0) DispatchMessageW(&m);
        });
    }
    ~LateClipboard()
    {
        if (owner) PostMessageW(owner, WM_CLOSE, 0, 0);
        if (thread.joinable()) thread.join();
    }
};

TEST_F(Senders, AHandOverWhileTheClipboardIsRenderedOpensNoSecondDialog)
{
    LateClipboard clip;
    clip.Start();
    ASSERT_TRUE(PumpUntil([&] { return clip.ready.load(); }, 10000));
    ASSERT_EQ(iddOpenAddDlg(NULL), 0);
    EXPECT_TRUE(clip.handedOver) << "the text was never asked for";
    EXPECT_EQ(clip.handOverResult, TRUE);
    EXPECT_EQ(DialogCount(), 1);
    ASSERT_NE(hModelessDlg, nullptr);
    // The clipboard's text is shown; the hand-over's URL was dropped.
    EXPECT_EQ(ItemText(hModelessDlg, IDC_ADDURL), L"http://first.example/a.bin");
    ASSERT_TRUE(PumpUntil([] { return Panel() != NULL; }, 5000));
    EXPECT_EQ(DialogCount(), 1);
    EXPECT_EQ(ItemText(hModelessDlg, IDC_ADDURL), L"http://first.example/a.bin");
}

TEST_F(Senders, AForeignFreeTaskMessageFreesNothing)
{
    std::wstring watch, listedWatch, markWatch;
    LDB *unlisted = WatchedRecord(&watch);
    LDB *listed = WatchedRecord(&listedWatch);
    ASSERT_EQ(cfAddLDB(&CommStruct, listed), 0);
    std::vector<LPARAM> values = {(LPARAM)unlisted, (LPARAM)listed, 0x10, (LPARAM)0xDEADBEE0,
                                  (LPARAM)unlisted + 8, (LPARAM)&CommStruct};
    ASSERT_EQ(PostFromAnotherProcess(hMainWnd, UM_FREETASK, values), 0u);

    // A task queued here afterwards is freed after the foreign messages were handled.
    LDB *mark = WatchedRecord(&markWatch);
    wmFreeLDBLater(mark);
    ASSERT_TRUE(PumpUntil([&] { return wmTaskStatus(mark) == WMTASK_NONE; }, 10000));
    EXPECT_FALSE(StillOpen(markWatch));
    EXPECT_TRUE(IsWindow(hMainWnd));
    EXPECT_TRUE(StillOpen(watch));
    EXPECT_TRUE(StillOpen(listedWatch));
    EXPECT_EQ(wmTaskStatus(listed), WMTASK_LIVE);
    EXPECT_EQ(cfRemoveLDB(&CommStruct, listed, 0), 0);
    EXPECT_EQ(cfFreeLDB(listed), 1);
    EXPECT_EQ(cfFreeLDB(unlisted), 1);
}

TEST_F(Senders, QueuedTasksAreFreedOnceAndOnlyWhileUnlisted)
{
    std::wstring watch;
    LDB *t = WatchedRecord(&watch);
    EXPECT_EQ(wmTaskStatus(t), WMTASK_NONE);
    ASSERT_EQ(cfAddLDB(&CommStruct, t), 0);
    EXPECT_EQ(wmTaskStatus(t), WMTASK_LIVE);
    ASSERT_EQ(cfRemoveLDB(&CommStruct, t, 0), 0);
    wmFreeLDBLater(t);
    wmFreeLDBLater(t);                     // queued once
    EXPECT_EQ(wmTaskStatus(t), WMTASK_FREEING);
    EXPECT_TRUE(StillOpen(watch));       // kept until its message is handled
    EXPECT_EQ(wmUM_FREETASKmsg((LPARAM)t), 1);
    EXPECT_FALSE(StillOpen(watch));
    EXPECT_EQ(wmTaskStatus(t), WMTASK_NONE);
    EXPECT_EQ(wmUM_FREETASKmsg((LPARAM)t), 0);
    Pump(50);                              // the posted messages come to nothing now

    // A queued task that is listed again before its message stays.
    LDB *again = WatchedRecord(&watch);
    wmFreeLDBLater(again);
    ASSERT_EQ(cfAddLDB(&CommStruct, again), 0);
    Pump(50);
    EXPECT_TRUE(StillOpen(watch));
    EXPECT_EQ(wmTaskStatus(again), WMTASK_LIVE);
    EXPECT_EQ(wmUM_FREETASKmsg((LPARAM)again), 0);
    ASSERT_EQ(cfRemoveLDB(&CommStruct, again, 0), 0);
    EXPECT_EQ(cfFreeLDB(again), 1);

    // The same with the message handled here: the record lets the listed task go without
    // handing it to cfFreeLDB (whose own refusal of a listed task would set errno 22), and
    // a later queueing frees it once its new message is handled.
    LDB *relisted = WatchedRecord(&watch);
    wmFreeLDBLater(relisted);
    ASSERT_EQ(cfAddLDB(&CommStruct, relisted), 0);
    errno = 0;
    EXPECT_EQ(wmUM_FREETASKmsg((LPARAM)relisted), 0);
    EXPECT_EQ(errno, 0) << "a listed task was handed to cfFreeLDB";
    EXPECT_TRUE(StillOpen(watch));
    Pump(50);                              // its first message finds nothing queued
    EXPECT_TRUE(StillOpen(watch));
    EXPECT_EQ(wmTaskStatus(relisted), WMTASK_LIVE);
    ASSERT_EQ(cfRemoveLDB(&CommStruct, relisted, 0), 0);
    EXPECT_EQ(wmTaskStatus(relisted), WMTASK_NONE);
    wmFreeLDBLater(relisted);
    EXPECT_EQ(wmTaskStatus(relisted), WMTASK_FREEING);
    ASSERT_TRUE(PumpUntil([&] { return wmTaskStatus(relisted) == WMTASK_NONE; }, 10000));
    EXPECT_FALSE(StillOpen(watch));
}

// Many queued tasks at once: each is known as queued until its own message, whatever the
// order the messages come in and whichever others went before; one listed again stays, a
// value near a queued address frees nothing, and each task is freed once.
TEST_F(Senders, ARecordOfManyQueuedTasksFreesEachOnce)
{
    const int n = 700;
    std::vector<LDB *> t;
    for (int i = 0; i < n; i++) t.push_back(cfNewLDB(0));
    for (LDB *p : t) wmFreeLDBLater(p);
    for (LDB *p : t) ASSERT_EQ(wmTaskStatus(p), WMTASK_FREEING);
    std::vector<bool> relisted((size_t)n), freed((size_t)n);
    for (int i = 0; i < n; i += 9) {
        relisted[i] = true;
        ASSERT_EQ(cfAddLDB(&CommStruct, t[i]), 0);
    }
    // Handled in a scattered order: every 11th place of the ring, 11 and n having no factor
    // in common.
    for (int k = 0, i = 0; k < n; k++, i = (i + 11) % n) {
        EXPECT_EQ(wmUM_FREETASKmsg((LPARAM)t[i] + 4), 0) << i;
        int r = wmUM_FREETASKmsg((LPARAM)t[i]);
        EXPECT_EQ(r, relisted[i] ? 0 : 1) << i;
        freed[i] = true;
        EXPECT_EQ(wmUM_FREETASKmsg((LPARAM)t[i]), 0) << i;   // once
        if (k % 50 == 0 || k > n - 20) {
            for (int j = 0; j < n; j++) {
                int want = relisted[j] ? WMTASK_LIVE : freed[j] ? WMTASK_NONE : WMTASK_FREEING;
                ASSERT_EQ(wmTaskStatus(t[j]), want) << "after " << k << " messages, task " << j;
            }
        }
    }
    Pump(50);                              // the posted messages find nothing queued
    for (int i = 0; i < n; i += 9) {
        EXPECT_EQ(wmTaskStatus(t[i]), WMTASK_LIVE);
        ASSERT_EQ(cfRemoveLDB(&CommStruct, t[i], 0), 0);
        EXPECT_EQ(cfFreeLDB(t[i]), 1);
    }
}

// ---- a running task whose strings another thread replaces under the list lock ----

// Holds the list lock from Start until it has replaced the task's url and sPath (the old
// blocks are overwritten and freed), a while after the start or after the window given has
// gone: whoever reads them without the lock in that time reads the old ones.
struct LockedSwap {
    std::thread thread;
    std::atomic<bool> locked{false};
    void Start(LDB *t, const char *url, const wchar_t *path, HWND afterGone = NULL)
    {
        thread = std::thread([this, t, url, path, afterGone] {
            cfLockList(&CommStruct);
            locked = true;
            for (int i = 0; afterGone && IsWindow(afterGone) && i < 1000; i++) Sleep(10);
            Sleep(300);
            char *oldUrl = t->url;
            wchar_t *oldPath = t->sPath;
            t->url = LocalText(url);
            t->sPath = LocalText(path);
            memset(oldUrl, 'X', strlen(oldUrl));
            wmemset(oldPath, L'X', wcslen(oldPath));
            LocalFree(oldUrl);
            LocalFree(oldPath);
            cfUnlockList(&CommStruct);
        });
        while (!locked) Sleep(1);
    }
    ~LockedSwap()
    {
        if (thread.joinable()) thread.join();
    }
};

std::vector<std::string> AskedUrls;

DLGPROC __cdecl RefusingGetProc(const char *url, int *)
{
    AskedUrls.push_back(url ? url : "<null>");
    return NULL;
}

TEST_F(Senders, TheDialogReadsARunningTasksStringsAsCopiesUnderTheListLock)
{
    // The task belongs to a plug-in that refuses its URL, so it is asked and the built-in
    // panel shows the task all the same.
    PLUGINOPS ops = {GetModuleHandleW(NULL), NULL, RefusingGetProc, NULL};
    PLUGINLIB lib = {(char *)"Gamma.dll", (char *)"Gamma", &ops};
    PLUGINTABLE table = {};
    table.nLibs = 1;
    table.pLibs = &lib;
    pPluginTable = &table;
    AskedUrls.clear();

    LDB *t = ListedTask("http://old.example/old.bin", L"C:\\old\\old.bin");
    t->IDplugin = 1;
    t->nCWDs = 3;
    t->state = 4;   // running
    // Opening: the URL field and the folder box.
    {
        LockedSwap swap;
        swap.Start(t, "http://new.example/new.bin", L"C:\\new\\new.bin");
        ASSERT_EQ(iddOpenAddDlg(t), 0);
    }
    EXPECT_EQ(ItemText(hModelessDlg, IDC_ADDURL), L"http://new.example/new.bin");
    EXPECT_EQ(ItemText(hModelessDlg, IDC_ADDFOLDER), L"C:\\new\\");
    // The panel, made once the dialog is up: the plug-in's URL and the built-in file name.
    {
        LockedSwap swap;
        swap.Start(t, "http://next.example/next.bin", L"C:\\next\\next.bin");
        ASSERT_TRUE(PumpUntil([] { return Panel() != NULL; }, 5000));
    }
    EXPECT_EQ(ItemText(Panel(), IDC_PLAINNAME), L"next.bin");
    ASSERT_EQ(AskedUrls.size(), 1u);
    EXPECT_EQ(AskedUrls[0], "http://next.example/next.bin");

    // "Загрузить" on the running task: the row gets the strings the task holds once the
    // dialog has gone and its tasks are added.
    {
        LockedSwap swap;
        swap.Start(t, "http://newer.example/newer.bin", L"C:\\newer\\newer.bin", hModelessDlg);
        SendMessageW(Panel(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        ASSERT_TRUE(PumpUntil([] { return hModelessDlg == NULL; }, 5000));
    }
    EXPECT_EQ(TaskCell(t->item, 0), L"C:\\newer\\newer.bin");
    EXPECT_EQ(TaskCell(t->item, 5), L"http://newer.example/newer.bin");
    EXPECT_EQ(t->nCWDs, 3);   // the panel's peer count, the one thing it sets on a running task
    Unlist(t);
    Pump(50);
}

TEST(ClipboardText, ABlockIsReadNoFurtherThanItsSize)
{
    const char bytes[] = "http://a.example/x\0tail";
    const struct { const char *block; SIZE_T size; const char *text; } rows[] = {
        {bytes, 18, "http://a.example/x"},   // no terminator within the block
        {bytes, 10, "http://a.e"},
        {bytes, sizeof(bytes), "http://a.example/x"},
        {bytes, 0, ""},
        {NULL, 5, ""},
    };
    for (const auto &r : rows) {
        char *got = iddBlockText(r.block, r.size);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, r.text) << r.size;
        free(got);
    }
}

}  // namespace
