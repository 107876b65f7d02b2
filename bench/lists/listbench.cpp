// Scale benchmark of the task lists (a program, not a test). In this process, the program's
// real main window and task tree without an engine thread:
//   import N...  the URL-list import of N lines, until every row is in the grid and the
//                main window has handled every message the import left;
//   chapters N.. the same for a comic plug-in: N pages linked as children under the task;
//   parts N...   the import's steps one by one, and the grid's own share;
//   album N...   what an album plug-in does at "Позже": N tasks handed out by the
//                new-download dialog (UM_GETLDB with the previous task as template, a URL
//                and a target each), then the dialog's close with code 2, which commits them;
//                with the memory the tasks take, per task.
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
    std::vector<LDB *> tasks((size_t)n);
    LDB *master = AddListLoadTask(NULL, L"List", tree, hAppInstance);
    double t0 = Now(), c0 = CpuSeconds();
    for (int i = 0; i < n; i++) tasks[i] = AddListLoadTask("http://list.example/files/f.bin", folder.c_str(), tree, hAppInstance);
    double t1 = Now(), c1 = CpuSeconds();
    for (int i = 0; i < n; i++) pltLinkToMasterQuiet(master, tasks[i], 0);
    double t2 = Now(), c2 = CpuSeconds();
    printf("parts %7d: tasks with rows %.3f s (%.3f CPU), links %.3f s (%.3f CPU)\n", n, t1 - t0, c1 - c0, t2 - t1,
           c2 - c1);
    DropAll();
    master = AddListLoadTask(NULL, L"List", tree, hAppInstance);
    double i0 = Now();
    for (int i = 0; i < n; i++) {
        LDB *t = AddListLoadTask("http://list.example/files/f.bin", folder.c_str(), tree, hAppInstance);
        pltLinkToMasterQuiet(master, t, 0);
    }
    double i1 = Now();
    printf("parts %7d: each task linked as it is made %.3f s\n", n, i1 - i0);
    DropAll();
    master = AddListLoadTask(NULL, L"List", tree, hAppInstance);
    i0 = Now();
    SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
    for (int i = 0; i < n; i++) {
        LDB *t = AddListLoadTask("http://list.example/files/f.bin", folder.c_str(), tree, hAppInstance);
        pltLinkToMasterQuiet(master, t, 0);
    }
    SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
    i1 = Now();
    printf("parts %7d: the same without redraw %.3f s\n", n, i1 - i0);
    DropAll();
    HTXITEM parent = NULL;
    double g0 = Now();
    for (int i = 0; i < n; i++) {
        TXINSERTSTRUCT is = {};
        is.hParent = NULL;
        is.hInsertAfter = TXI_LAST;
        is.item.mask = TXIF_TEXT | TXIF_PARAM;
        is.item.pszText = (void *)L"C:\\dl\\";
        is.item.cchTextMax = 12;
        HTXITEM row = (HTXITEM)SendMessageW(tree, TXM_INSERTITEM, 0, (LPARAM)&is);
        if (!parent) parent = row;
    }
    double g1 = Now();
    HTXITEM r = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_ROOT, 0);
    r = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)r);
    int moved = 0;
    while (r) {
        HTXITEM next = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)r);
        TXITEMPOSITION pos = {parent, TXI_LAST, r};
        SendMessageW(tree, TXM_SETITEMPOSITION, 0, (LPARAM)&pos);
        moved++;
        r = next;
    }
    double g2 = Now();
    wchar_t text[128];
    for (int i = 0; i < 127; i++) text[i] = L'a';
    r = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_CHILD, (LPARAM)parent);
    for (; r; r = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)r)) {
        iddSetCellText(tree, r, 5, text, 40);
        iddSetCellText(tree, r, 1, text, 11);
    }
    double g3 = Now();
    int k = 0;
    for (int i = 0; i < n; i++) k += LoadStringW(hAppInstance, IDS_STOPPED, text, 128);
    double g4 = Now();
    printf("grid  %7d: top-level rows %.3f s, %d moved under a row %.3f s, two cells each %.3f s; LoadString %.3f s\n",
           n, g1 - g0, moved, g2 - g1, g3 - g2, g4 - g3);
    SendMessageW(tree, TXM_DELETEITEM, 0, 0);
    Drain();
    // Rows made at the top level and moved under a row one by one, with and without a cell
    // written in between.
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

static void Album(int n)
{
    std::wstring folder = TempFolder();
    LDB *own = cfNewLDB(0);
    own->url = LocalText("http://picvo.example/a/x?grid");
    own->sPath = LocalTextW(folder.c_str());
    if (iddOpenAddDlg(own) != 0) {
        printf("album: the dialog did not open\n");
        return;
    }
    Drain();
    HWND dlg = hAddDlgWnd;
    if (getenv("LISTBENCH_PARTS")) {
        double p0 = Now();
        for (int i = 0; i < n; i++) SendMessageW(dlg, UM_GETLDBLIST, 0, 0);
        double p1 = Now();
        for (int i = 0; i < n; i++) LocalFree(LocalAlloc(LMEM_FIXED, 60));
        double p2 = Now();
        for (int i = 0; i < n; i++) SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 0);
        double p3 = Now();
        std::vector<LDB *> made((size_t)n);
        double p4 = Now();
        for (int i = 0; i < n; i++) made[i] = cfNewLDB(0);
        double p5 = Now();
        LDBLIST *l = NULL;
        for (int i = 0; i < n; i++) iddListAppend(&l, made[i]);
        double p6 = Now();
        COMMTHRDSTRUCT other = {};
        for (int i = 0; i < n; i++) cfAddNewLDB(&other, made[i]);
        double p7 = Now();
        printf("album %7d: cfNewLDB %.3f s, iddListAppend %.3f s, cfAddNewLDB %.3f s\n", n, p5 - p4, p6 - p5, p7 - p6);
        free(l);
        free(other.ppLDBs);
        for (LDB *t : made) {
            t->pInCom = NULL;
            cfFreeLDB(t);
        }
        double p8 = Now();
        for (int i = 0; i < n; i++) {
            LDB *t = (LDB *)SendMessageW(dlg, UM_GETLDB, 0, 0);
            if (i == 0) made[0] = t;
        }
        double p9 = Now();
        printf("album %7d: UM_GETLDB without a template %.3f s\n", n, p9 - p8);
        double pa = Now();
        for (int i = 0; i < n; i++) iddUM_GETLDBmsg(dlg, 0, NULL);
        double pb = Now();
        for (int i = 0; i < n; i++) SetWindowLongPtrW(dlg, DWLP_MSGRESULT, i);
        double pc = Now();
        SetWindowLongPtrW(dlg, DWLP_MSGRESULT, 0);
        printf("album %7d: iddUM_GETLDBmsg called directly %.3f s, DWLP_MSGRESULT of changing values %.3f s\n", n, pb - pa, pc - pb);
        printf("album %7d: UM_GETLDBLIST %.3f s, LocalAlloc and LocalFree %.3f s, DWLP_MSGRESULT %.3f s\n", n, p1 - p0,
               p2 - p1, p3 - p2);
    }
    double m0 = UsedAddressSpace();
    double t0 = Now(), c0 = CpuSeconds();
    LDB *current = (LDB *)SendMessageW(dlg, UM_GETLDB, 0, 0);
    double inGetLdb = 0;
    for (int i = 0; i < n && current; i++) {
        char url[64];
        wchar_t path[MAX_PATH];
        snprintf(url, sizeof url, "https://i.picvo.example/h%07d.jpg", i);
        _snwprintf(path, MAX_PATH, L"%lsAlbum\\%06d.jpg", folder.c_str(), i);
        LocalFree(current->url);
        LocalFree(current->sPath);
        current->url = LocalText(url);
        current->sPath = LocalTextW(path);
        current->IDplugin = -1;
        double q0 = Now();
        if (i + 1 < n) current = (LDB *)SendMessageW(dlg, UM_GETLDB, 0, (LPARAM)current);
        inGetLdb += Now() - q0;
    }
    if (getenv("LISTBENCH_PARTS")) printf("album %7d: UM_GETLDB alone %.3f s\n", n, inGetLdb);
    double t1 = Now(), c1 = CpuSeconds();
    double m1 = UsedAddressSpace();
    SendMessageW(dlg, WM_CLOSE, 2, 0);
    Drain();
    double t2 = Now(), c2 = CpuSeconds();
    double m2 = UsedAddressSpace();
    printf("album %7d tasks: at Later %.3f s (%.3f s CPU), at close %.3f s (%.3f s CPU); memory per task %.0f bytes made, %.0f with its row; "
           "listed %u, rows %d\n",
           n, t1 - t0, c1 - c0, t2 - t1, c2 - c1, (m1 - m0) / n, (m2 - m0) / n, CommStruct.nLDBs, GridRows());
    DropAll();
}

// What a comic plug-in does at "Позже": the analysed task becomes the master of N children,
// each handed out by the dialog and linked through the group table's link; then the close.
static void Chapters(int n)
{
    std::wstring folder = TempFolder();
    LDB *own = cfNewLDB(0);
    own->url = LocalText("http://pagrim.example/series/1");
    own->sPath = LocalTextW(folder.c_str());
    if (iddOpenAddDlg(own) != 0) {
        printf("chapters: the dialog did not open\n");
        return;
    }
    Drain();
    HWND dlg = hAddDlgWnd;
    double m0 = UsedAddressSpace();
    double t0 = Now(), c0 = CpuSeconds();
    LDB *master = (LDB *)SendMessageW(dlg, UM_GETLDB, 0, 0);
    master->IDplugin = -1;
    int linked = 0;
    for (int i = 0; i < n; i++) {
        LDB *child = (LDB *)SendMessageW(dlg, UM_GETLDB, 0, 0);
        if (!child) break;
        char url[64];
        wchar_t path[MAX_PATH];
        snprintf(url, sizeof url, "https://img.pagrim.example/s/1/%07d.png", i);
        _snwprintf(path, MAX_PATH, L"%lsSeries\\book1\\ch%d\\%07d.png", folder.c_str(), i / 200, i);
        child->IDplugin = -1;
        child->url = LocalText(url);
        child->sPath = LocalTextW(path);
        linked += pltLinkToMasterLDB(master, child, 0) == 0;
    }
    double t1 = Now(), c1 = CpuSeconds();
    double m1 = UsedAddressSpace();
    SendMessageW(dlg, WM_CLOSE, 2, 0);
    Drain();
    double t2 = Now(), c2 = CpuSeconds();
    double m2 = UsedAddressSpace();
    printf("chapters %7d pages: at Later %.3f s (%.3f s CPU), at close %.3f s (%.3f s CPU); memory per task %.0f "
           "bytes made, %.0f with its row; linked %d, listed %u, rows %d\n",
           n, t1 - t0, c1 - c0, t2 - t1, c2 - c1, (m1 - m0) / n, (m2 - m0) / n, linked, CommStruct.nLDBs, GridRows());
    DropAll();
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
        printf("listbench import N... | album N... | e2e QAVO_EXE N...\n");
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
        else if (mode == L"album") Album(n);
        else if (mode == L"parts") Parts(n);
        else if (mode == L"chapters") Chapters(n);
    }
    CloseMainWindow();
    return 0;
}
