// Scale benchmark of the task lists (a program, not a test). In this process, the program's
// real main window and task tree without an engine thread:
//   import N...    the URL-list import of N lines, until every row is in the grid and the
//                  main window has handled every message the import left;
//   parts N...     the import's steps one by one, and the grid's own share;
//   album N...     what an album plug-in does at "Позже": N tasks handed out by the
//                  new-download dialog (UM_GETLDB with the task before as template, a URL and
//                  a target each), then the dialog's close with code 2, which commits them;
//   chapters N...  the same for a comic plug-in: N pages linked as children under its task;
//                  both with the address space the tasks take, per task;
//   delete N...    a group of N children (as the URL-list import makes it) deleted at its
//                  master's row, as the Delete key does, then the frees that deletion queued.
// And from outside: e2e QAVO_EXE N... starts Qavo.exe URL "-t:list" "-s:folder" as a user
// would and times it until the grid holds every row, then closes it with WM_CLOSE.
// Run it under the test bed (its display): scripts/wine-run.sh listbench.exe import 20000 160000
#include "../../host/host_internal.h"
#include "shell_internal.h"
#include "shelltest.h"
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

static double Now()
{
    static LARGE_INTEGER f;
    if (!f.QuadPart) QueryPerformanceFrequency(&f);
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart / (double)f.QuadPart;
}

static double CpuSeconds()
{
    FILETIME c, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
    auto s = [](FILETIME f) { return (((uint64_t)f.dwHighDateTime << 32) | f.dwLowDateTime) / 1e7; };
    return s(k) + s(u);
}

// Address space in use by the process: what a 32-bit program runs out of. Measured as the
// space that can still be reserved (in 1 MiB pieces, given back at once), since neither the
// memory status nor a walk of the regions tells it under Wine.
static double UsedAddressSpace()
{
    static void *pieces[4096];
    int n = 0;
    while (n < 4096 && (pieces[n] = VirtualAlloc(NULL, 1u << 20, MEM_RESERVE, PAGE_NOACCESS))) n++;
    for (int i = 0; i < n; i++) VirtualFree(pieces[i], 0, MEM_RELEASE);
    return 4294967296.0 - (double)n * (1u << 20);
}

// Dispatches until the queue has been empty for a moment.
static void Drain()
{
    MSG msg;
    int idle = 0;
    while (idle < 3) {
        if (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            idle = 0;
            if (msg.message == WM_QUIT) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            idle++;
            Sleep(1);
        }
    }
}

static int GridRows()
{
    return (int)SendMessageW(GetTaskTree(), TXM_GETCOUNT, 0, 0);
}

static void DropAll()
{
    for (uint32_t i = 0; i < CommStruct.nLDBs; i++) {
        LDB *t = CommStruct.ppLDBs[i];
        if (t->flags & LDBF_MASTER) t->nChilds = 0;
        t->link = NULL;
        t->state = LDBS_IDLE;
    }
    while (CommStruct.nLDBs) {
        LDB *t = CommStruct.ppLDBs[CommStruct.nLDBs - 1];
        if (cfRemoveLDB(&CommStruct, t, 0) != 0) break;
        t->item = NULL;
        cfFreeLDB(t);
    }
    SendMessageW(GetTaskTree(), TXM_DELETEITEM, 0, 0);
    Drain();
}

static std::wstring TempFolder()
{
    wchar_t t[MAX_PATH];
    GetTempPathW(MAX_PATH, t);
    std::wstring d = std::wstring(t) + L"qavo-listbench";
    CreateDirectoryW(d.c_str(), NULL);
    return d + L"\\";
}

static std::string WriteList(const std::wstring &folder, int n)
{
    std::string bytes;
    bytes.reserve((size_t)n * 40);
    for (int i = 0; i < n; i++) bytes += "http://list.example/files/f" + std::to_string(i) + ".bin\r\n";
    std::wstring path = folder + L"list" + std::to_wstring(n) + L".txt";
    WriteBytes(path, bytes);
    char a[MAX_PATH];
    WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, a, MAX_PATH, NULL, NULL);
    return a;
}

static void Import(int n)
{
    std::wstring folder = TempFolder();
    std::string list = WriteList(folder, n);
    double t0 = Now(), c0 = CpuSeconds();
    uint8_t r = LoadUrlListFile(list.c_str(), folder.c_str());
    double t1 = Now(), c1 = CpuSeconds();
    Drain();
    double t2 = Now();
    printf("import %7d lines: result %u, import %.3f s (%.3f s CPU), messages %.3f s, total %.3f s; rows %d\n", n,
           r, t1 - t0, c1 - c0, t2 - t1, t2 - t0, GridRows());
    DropAll();
}

// The import's steps one by one: the tasks with their rows, then the links under the master,
// then the same rows made in the grid alone.
static void Parts(int n)
{
    std::wstring folder = TempFolder();
    HWND tree = GetTaskTree();
    const char *url = "http://list.example/files/f.bin";
    std::vector<LDB *> tasks((size_t)n);
    LDB *master = AddListLoadTask(NULL, L"List", tree, hAppInstance);
    double t0 = Now();
    for (int i = 0; i < n; i++) tasks[i] = AddListLoadTask(url, folder.c_str(), tree, hAppInstance);
    double t1 = Now();
    for (int i = 0; i < n; i++) pltLinkToMasterQuiet(master, tasks[i], 0);
    double t2 = Now();
    printf("parts %7d: tasks with rows %.3f s, then their links %.3f s\n", n, t1 - t0, t2 - t1);
    DropAll();
    // As the import did before: each task made with its cells at the top level, where the
    // row shows, and then linked.
    master = AddListLoadTask(NULL, L"List", tree, hAppInstance);
    t0 = Now();
    for (int i = 0; i < n; i++) pltLinkToMasterQuiet(master, AddListLoadTask(url, folder.c_str(), tree, hAppInstance), 0);
    t1 = Now();
    printf("parts %7d: each task linked as it is made, its cells written before the link %.3f s\n", n, t1 - t0);
    DropAll();
    // The grid alone: rows made at the top level and moved under a row one by one, with and
    // without a cell written while the row shows.
    wchar_t text[16] = L"Остановлена";
    for (int withCell = 0; withCell < 2; withCell++) {
        TXINSERTSTRUCT is = {};
        is.hInsertAfter = TXI_LAST;
        is.item.mask = TXIF_PARAM;
        HTXITEM top = (HTXITEM)SendMessageW(tree, TXM_INSERTITEM, 0, (LPARAM)&is);
        double h0 = Now();
        for (int i = 0; i < n; i++) {
            HTXITEM row = (HTXITEM)SendMessageW(tree, TXM_INSERTITEM, 0, (LPARAM)&is);
            if (withCell) iddSetCellText(tree, row, 1, text, 11);
            TXITEMPOSITION pos = {top, TXI_LAST, row};
            SendMessageW(tree, TXM_SETITEMPOSITION, 0, (LPARAM)&pos);
        }
        double h1 = Now();
        printf("grid  %7d: made at the top level and moved one by one%s %.3f s\n", n,
               withCell ? ", a cell written before the move" : "", h1 - h0);
        SendMessageW(tree, TXM_DELETEITEM, 0, 0);
        Drain();
    }
}

static char *LocalText(const char *s)
{
    size_t n = strlen(s) + 1;
    char *c = (char *)LocalAlloc(LMEM_FIXED, n);
    memcpy(c, s, n);
    return c;
}

static wchar_t *LocalTextW(const wchar_t *s)
{
    size_t n = (wcslen(s) + 1) * sizeof(wchar_t);
    wchar_t *c = (wchar_t *)LocalAlloc(LMEM_FIXED, n);
    memcpy(c, s, n);
    return c;
}

// Opens the new-download dialog on a record of url and folder; the dialog, or NULL.
static HWND OpenDialog(const char *url, const std::wstring &folder)
{
    LDB *own = cfNewLDB(0);
    own->url = LocalText(url);
    own->sPath = LocalTextW(folder.c_str());
    if (iddOpenAddDlg(own) != 0) {
        printf("the dialog did not open\n");
        return NULL;
    }
    Drain();
    return hAddDlgWnd;
}

// What a plug-in does at "Позже" with n files, then the dialog's close with code 2: an album
// plug-in hands out a task per image (UM_GETLDB with the task before as template); a comic
// plug-in links a child per page under the analysed task through the group table's link.
static void Later(int n, bool comic)
{
    std::wstring folder = TempFolder();
    HWND dlg = OpenDialog(comic ? "http://pagrim.example/series/1" : "http://picvo.example/a/x?grid", folder);
    if (!dlg) return;
    double m0 = UsedAddressSpace();
    double t0 = Now(), c0 = CpuSeconds();
    LDB *first = (LDB *)SendMessageW(dlg, UM_GETLDB, 0, 0), *current = first;
    first->IDplugin = -1;
    int made = 0;
    for (int i = 0; i < n && current; i++) {
        LDB *t = comic ? (LDB *)SendMessageW(dlg, UM_GETLDB, 0, 0) : current;
        if (!t) break;
        char url[64];
        wchar_t path[MAX_PATH];
        snprintf(url, sizeof url, "https://img.example/s/%07d.jpg", i);
        _snwprintf(path, MAX_PATH, L"%lsName\\%06d.jpg", folder.c_str(), i);
        LocalFree(t->url);
        LocalFree(t->sPath);
        t->url = LocalText(url);
        t->sPath = LocalTextW(path);
        t->IDplugin = -1;
        if (comic) {
            made += pltLinkToMasterLDB(first, t, 0) == 0;
        } else {
            made++;
            if (i + 1 < n) current = (LDB *)SendMessageW(dlg, UM_GETLDB, 0, (LPARAM)current);
        }
    }
    double t1 = Now(), c1 = CpuSeconds();
    double m1 = UsedAddressSpace();
    SendMessageW(dlg, WM_CLOSE, 2, 0);
    Drain();
    double t2 = Now(), c2 = CpuSeconds();
    double m2 = UsedAddressSpace();
    printf("%s %7d: at Later %.3f s (%.3f s CPU), at close %.3f s (%.3f s CPU); address space per task %.0f bytes "
           "made, %.0f with its row; made %d, listed %u, rows %d\n",
           comic ? "pages   " : "images  ", n, t1 - t0, c1 - c0, t2 - t1, c2 - c1, (m1 - m0) / n, (m2 - m0) / n, made,
           CommStruct.nLDBs, GridRows());
    DropAll();
}

// A URL-list group of n children deleted at its master: the delete command, then the
// UM_FREETASK messages it left; alone in the list, then with a second such group behind it.
static void DeleteGroupOf(int n)
{
    std::wstring folder = TempFolder();
    std::string list = WriteList(folder, n);
    for (int behind = 0; behind < 2; behind++) {
        uint8_t r = LoadUrlListFile(list.c_str(), folder.c_str());
        if (behind && !r) r = LoadUrlListFile(list.c_str(), folder.c_str());
        Drain();
        LDB *master = CommStruct.nLDBs ? CommStruct.ppLDBs[0] : NULL;
        if (r || !master || !(master->flags & LDBF_MASTER)) {
            printf("delete %7d: the group was not made (%u)\n", n, r);
            DropAll();
            return;
        }
        uint32_t listed = CommStruct.nLDBs;
        double t0 = Now(), c0 = CpuSeconds();
        uint8_t d = wmUM_DELETEmsg(hMainWnd, master);
        double t1 = Now(), c1 = CpuSeconds();
        Drain();
        double t2 = Now();
        printf("delete %7d children%s: result %u, delete %.3f s (%.3f s CPU), frees %.3f s, total %.3f s; "
               "listed %u -> %u, rows %d\n",
               n, behind ? " (a group behind)" : "", d, t1 - t0, c1 - c0, t2 - t1, t2 - t0, listed, CommStruct.nLDBs,
               GridRows());
        DropAll();
    }
}

// Qavo.exe started with the list; seconds from the start to its main window, and to the
// full grid.
static void EndToEnd(const wchar_t *exe, int n)
{
    std::wstring folder = TempFolder();
    std::string list = WriteList(folder, n);
    // The folder without its last backslash: before a quote it would escape the quote.
    std::wstring cmd = std::wstring(L"\"") + exe + L"\" http://list.example/ \"-t:" + Widen(list) + L"\" \"-s:" +
                       folder.substr(0, folder.size() - 1) + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    double t0 = Now();
    if (!CreateProcessW(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        printf("e2e: Qavo.exe did not start (%lu)\n", GetLastError());
        return;
    }
    HWND main = NULL, grid = NULL;
    double tw = 0, tg = 0;
    while (WaitForSingleObject(pi.hProcess, 5) == WAIT_TIMEOUT && Now() - t0 < 600) {
        if (!main) {
            main = FindWindowW(L"Qavo", NULL);
            if (!main) continue;
            tw = Now();
        }
        if (!grid) grid = GetDlgItem(main, 1010);     // made after the window itself
        DWORD_PTR rows = 0;
        if (grid && SendMessageTimeoutW(grid, TXM_GETCOUNT, 0, 0, SMTO_NORMAL, 100, &rows) && (int)rows >= n + 1) {
            tg = Now();
            break;
        }
    }
    double tc = Now();
    DWORD_PTR dummy;
    if (main) SendMessageTimeoutW(main, WM_CLOSE, 0, 0, SMTO_NORMAL, 600000, &dummy);
    WaitForSingleObject(pi.hProcess, 600000);
    double te = Now();
    printf("e2e %7d lines: window after %.3f s, full grid %.3f s after the window; closed %.3f s after WM_CLOSE\n", n,
           tw - t0, tg ? tg - tw : -1.0, te - tc);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        printf("listbench import N... | parts N... | album N... | chapters N... | delete N... | e2e QAVO_EXE N...\n");
        return 2;
    }
    std::wstring mode = argv[1];
    if (mode == L"e2e") {
        for (int i = 3; i < argc; i++) EndToEnd(argv[2], _wtoi(argv[i]));
        return 0;
    }
    if (!OpenMainWindow(false)) {
        printf("the main window did not open\n");
        return 1;
    }
    ShowWindow(hMainWnd, SW_SHOW);
    Drain();
    printf("address space free: %.0f MiB\n", (4294967296.0 - UsedAddressSpace()) / 1048576.0);
    for (int i = 2; i < argc; i++) {
        int n = _wtoi(argv[i]);
        if (mode == L"import") Import(n);
        else if (mode == L"album") Later(n, false);
        else if (mode == L"chapters") Later(n, true);
        else if (mode == L"parts") Parts(n);
        else if (mode == L"delete") DeleteGroupOf(n);
    }
    CloseMainWindow();
    return 0;
}
