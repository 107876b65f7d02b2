// qavo_dl: downloads one URL with the transfer engine, headless.
//   qavo_dl.exe [--peers N] [--memory] [--stop-after SECONDS] [--restart] [--agent TEXT] URL TARGET
// TARGET is a folder ending in a backslash or a full path. Every log line and every engine
// message is printed as it arrives; the last line is
//   state=<state> hr=0x<hex> bytes=<dat_recv> path=<final path>
// Exit code: 0 completed (state -2), 1 ended otherwise, 2 bad usage.
#include "QavoEngine.h"
#include "settings.h"
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <string>

namespace {

// The window procedure has no context argument, so the engine, its single task and the run flags
// are shared with main through these globals.
COMMTHRDSTRUCT com;
LDB *task;
// Negative means no stop was asked for; 0 is a valid delay.
double stopAfter = -1;
// stopped records that cfStopLDB returned 0, restarted limits the run to one restart, and finished
// makes state messages after the quit request do nothing.
bool restart, stopped, restarted, finished;
const UINT_PTR TIMER_LOG = 1, TIMER_STOP = 2;

void out(const char *s, size_t n)
{
    fwrite(s, 1, n, stdout);
    // Without the flush, output sent to a pipe or file would sit in the buffer instead of
    // appearing as it arrives.
    fflush(stdout);
}

void say(const char *format, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so a 2000-byte message is cut to the 1023 bytes the
    // buffer really holds.
    if (n < 0 || n >= (int)sizeof buf) n = sizeof buf - 1;
    out(buf, (size_t)n);
}

// The task's path in the 8-bit code page of its log lines.
const char *pathText(char *buf, int cap)
{
    buf[0] = 0;
    if (task->sPath) WideCharToMultiByte(CP_ACP, 0, task->sPath, -1, buf, cap, NULL, NULL);
    // A conversion that runs out of room leaves no terminator, so the last byte is forced to zero.
    buf[cap - 1] = 0;
    return buf;
}

void drainLog()
{
    // Draining appends to sLogText, so the old length marks where the new text starts: growing
    // from 100 to 160 prints the 60 bytes at offset 100.
    uint32_t before = task->nLogText;
    while (cfDrainLogPipe(task)) {}
    if (task->nLogText > before) out(task->sLogText + before, task->nLogText - before);
}

// Picks one code for the whole task: the first peer whose hr is negative or above 300, else the
// first peer's. Codes 206, 404, 500 give 404; 206, 200 give 206. A master task or one without
// peers gives 0.
int32_t resultCode()
{
    if ((task->flags & LDBF_MASTER) || !task->pPeers) return 0;
    for (unsigned i = 0; i < task->nCWRalloc; i++)
        if (task->pPeers[i].hr < 0 || task->pPeers[i].hr > 300) return task->pPeers[i].hr;
    return task->pPeers[0].hr;
}

LRESULT CALLBACK notifyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    char path[MAX_PATH * 2];
    switch (msg) {
    case UM_LOADSTATE: {
        // Drained first so that log lines already waiting are printed ahead of the state line.
        drainLog();
        int state = (int)(intptr_t)wParam;
        say("msg UM_LOADSTATE state=%d\n", state);
        // The task may have moved on since the message was sent, so both the reported and the
        // current state must be zero or below before the run can end.
        if (state > 0 || task->state > 0 || finished) return 0;
        // Needs a successful stop by the timer first, so --restart has no effect without
        // --stop-after. Returning here keeps the message loop alive for the second run.
        if (restart && stopped && !restarted && task->state == LDBS_IDLE) {
            restarted = true;
            say("msg restart\n");
            cfStartLDB(&com, task, 0);
            return 0;
        }
        finished = true;
        PostQuitMessage(0);
        return 0;
    }
    case UM_LOADPROGRESS:
        // The engine may update these counters meanwhile. Atomic loads avoid torn 64-bit values,
        // but the two numbers need not belong to the same moment.
        say("msg UM_LOADPROGRESS recv=%" PRIu64 " all=%" PRIu64 "\n", __atomic_load_n(&task->dat_recv, __ATOMIC_RELAXED),
            __atomic_load_n(&task->dat_all, __ATOMIC_RELAXED));
        return 0;
    case UM_LOADSIZE:
        say("msg UM_LOADSIZE size=%" PRIu64 "\n", __atomic_load_n(&task->dat_all, __ATOMIC_RELAXED));
        return 0;
    case UM_LOADPATH:
        say("msg UM_LOADPATH path=%s\n", pathText(path, sizeof path));
        return 0;
    case WM_TIMER:
        if (wParam == TIMER_LOG) {
            drainLog();
        } else if (wParam == TIMER_STOP) {
            // Windows timers repeat, so this one is removed to make the stop happen once.
            KillTimer(hwnd, TIMER_STOP);
            say("msg stop\n");
            stopped = cfStopLDB(task) == 0;
        }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

int usage()
{
    fputs("usage: qavo_dl.exe [--peers N] [--memory] [--stop-after SECONDS] [--restart] [--agent TEXT] URL TARGET\n",
          stderr);
    return 2;
}

char *localCopyA(const char *s)
{
    size_t n = strlen(s) + 1;
    // n already counts the terminator, so the copy ends in two zero bytes: "abc" takes 5 bytes.
    char *p = (char *)LocalAlloc(LMEM_FIXED, n + 1);
    memcpy(p, s, n);
    p[n] = 0;
    return p;
}

// The result lives in a static buffer that the next call overwrites, so callers must copy it
// first, as main does with localCopyA.
char *narrow(const wchar_t *w)
{
    static char buf[8192];
    WideCharToMultiByte(CP_ACP, 0, w, -1, buf, sizeof buf, NULL, NULL);
    buf[sizeof buf - 1] = 0;
    return buf;
}

// Memory mode with a full target path: the page is written there for inspection.
void saveMemoryPage()
{
    size_t n = task->sPath ? wcslen(task->sPath) : 0;
    // A target ending in a backslash names a folder, not a file, so there is nowhere to write the
    // page.
    if (!(task->flags & LDBF_INMEMORY) || !task->stream || n == 0 || task->sPath[n - 1] == '\\') return;
    HANDLE f = CreateFileMkDirW(task->sPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) {
        say("msg page not saved: %lu\n", GetLastError());
        return;
    }
    DWORD w;
    WriteFile(f, task->stream, (DWORD)task->dat_all, &w, NULL);
    CloseHandle(f);
}

}  // namespace

int main()
{
    _setmode(_fileno(stdout), _O_BINARY);   // log bytes go out exactly as the task's log holds them
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return usage();
    int peers = 1;
    bool memory = false;
    const wchar_t *agent = NULL, *url = NULL, *target = NULL;
    for (int i = 1; i < argc; i++) {
        const wchar_t *a = argv[i];
        // An option missing its value fails this test and falls through to the "--" branch, which
        // prints the usage.
        if (!wcscmp(a, L"--peers") && i + 1 < argc) {
            peers = _wtoi(argv[++i]);
            // _wtoi gives 0 for text that is not a number, so that is rejected here too.
            if (peers < 1 || peers > 7) return usage();
        } else if (!wcscmp(a, L"--memory")) {
            memory = true;
        } else if (!wcscmp(a, L"--stop-after") && i + 1 < argc) {
            stopAfter = _wtof(argv[++i]);
            if (stopAfter < 0) return usage();
        } else if (!wcscmp(a, L"--restart")) {
            restart = true;
        } else if (!wcscmp(a, L"--agent") && i + 1 < argc) {
            agent = argv[++i];
        } else if (a[0] == '-' && a[1] == '-') {
            return usage();
        } else if (!url) {
            url = a;
        } else if (!target) {
            target = a;
        } else {
            return usage();
        }
    }
    // Refusing an empty target also keeps folder.back() below valid.
    if (!url || !target || !*url || !*target) return usage();
    // "C:\dl\" on a command line arrives as C:\dl" (the backslash escapes the quote).
    std::wstring folder(target);
    if (folder.back() == L'"') folder.back() = L'\\';
    target = folder.c_str();
    if (cfInitCOMMTHRDSTRUCT(&com)) {
        say("engine init failed: 0x%x\n", (unsigned)com.hrError);
        return 1;
    }
    WNDCLASSW wc = {};
    wc.lpfnWndProc = notifyProc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = L"QavoDlNotify";
    RegisterClassW(&wc);
    // A message-only window is never shown but can receive the engine's notifications and the
    // timers.
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance, NULL);
    // Set before the engine thread starts, so the thread has a window to notify from the
    // beginning.
    com.hwndNotify = hwnd;
    if (!hwnd || cfStartCommThread(&com)) {
        say("engine thread failed: 0x%x\n", (unsigned)com.hrError);
        return 1;
    }
    task = cfNewLDB(0);
    // The strings are given to the task as separate LocalAlloc blocks, and the task is filled in
    // before it is added to the engine.
    task->url = localCopyA(narrow(url));
    size_t tn = wcslen(target) + 1;
    task->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, tn * sizeof(wchar_t));
    memcpy(task->sPath, target, tn * sizeof(wchar_t));
    task->nCWDs = (uint8_t)peers;
    if (memory) task->flags |= LDBF_INMEMORY;
    if (agent) task->UserAgent = localCopyA(narrow(agent));
    cfAddLDB(&com, task);
    task->state = LDBS_IDLE;
    // Polls the log ten times a second, so lines appear even while no state message comes.
    SetTimer(hwnd, TIMER_LOG, 100, NULL);
    // Seconds become milliseconds: 2.5 gives 2500.
    if (stopAfter >= 0) SetTimer(hwnd, TIMER_STOP, (UINT)(stopAfter * 1000), NULL);
    cfStartLDB(&com, task, 0);
    MSG m;
    while (GetMessageW(&m, NULL, 0, 0) > 0) DispatchMessageW(&m);
    KillTimer(hwnd, TIMER_LOG);
    // Fetches what was logged after the last timer tick, so that the result line stays last.
    drainLog();
    saveMemoryPage();
    char path[MAX_PATH * 2];
    // Read once, before the engine is torn down, so the printed state and the exit code agree.
    int state = task->state;
    say("state=%d hr=0x%x bytes=%" PRIu64 " path=%s\n", state, (unsigned)resultCode(), task->dat_recv,
        pathText(path, sizeof path));
    cfUninitCOMMTHRDSTRUCT(&com);
    return state == LDBS_COMPLETE ? 0 : 1;
}
