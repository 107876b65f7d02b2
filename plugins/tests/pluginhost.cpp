/*
 * Runs the real main window and engine inside the test process and drives them through window
 * messages. PluginHostStart comes first, since the window, the grid and the task list it sets up
 * are what the other helpers work on. Waiting is done by PumpUntil, which keeps dispatching
 * messages on the calling thread while it polls a condition, so dialogs and tasks can progress
 * meanwhile. OpenDialog hands a new task to the dialog, Click and WaitAnalysed carry it through
 * the analysis, and DropTasks empties the engine list again between tests.
 */
#include "pluginhost.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "shell_internal.h"
#include "../../host/host_internal.h"

namespace {

// Deletes depth first, because a folder can be removed only once it is empty. dir must end in a
// backslash, as names are appended to it directly.
void RemoveTree(const std::wstring &dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..")
                continue;
            std::wstring p = dir + n;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(p + L"\\");
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(p.c_str());
            }
        } while (FindNextFileW(h, &fd));
        // The search handle must be closed before the folder is removed, or it would keep the
        // folder in use.
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

} // namespace

bool PluginHostStart()
{
    if (hMainWnd)
        return true;
    // The plug-ins are loaded from copies of the output folder's, as from the program's
    // folder (the main window saves its settings there at the end).
    if (qtest::env("QAVO_OUT").empty())
        return false;
    std::wstring dir = qtest::programCopy() + L"\\";
    wcsncpy(ProgramDir, dir.c_str(), MAX_PATH - 1);
    hAppInstance = GetModuleHandleW(NULL);
    InitShellCommonControls();
    RegisterTreeControlEx(1);
    if (!RegisterShellClasses(hAppInstance))
        return false;
    EngineReady = cfInitCOMMTHRDSTRUCT(&CommStruct) == 0;
    pPluginTable = ParsePluginTable("comics1.example 0;comics2.example 0;comics3.example 0;comics4.example 0;"
                                    "picvo.example 1;localhost 0,1",
                                    L"Pagrim.dll Качалка_с_Pagrim;Picvo.dll Picvo");
    if (!EngineReady || !pPluginTable || !CreateMainWindow(hAppInstance, NULL))
        return false;
    ShowWindow(hMainWnd, SW_SHOW);
    Pump(100);
    return true;
}

void PluginHostStop()
{
    // Tasks go while the main window still exists, because DropTasks looks up the grid through it.
    CloseDialogAndDropTasks();
    if (hMainWnd)
        DestroyWindow(hMainWnd);
    Pump(100);
}

// The queue is drained before cond is tested, so even ms = 0 gives one full pass. cond runs on
// this thread between messages and may be called many times.
bool PumpUntil(const std::function<bool()> &cond, DWORD ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, NULL, 0, 0, PM_REMOVE)) {
            // WM_QUIT is swallowed so that a closing window cannot end the wait early.
            if (m.message == WM_QUIT)
                continue;
            if (hModelessDlg && IsDialogMessageW(hModelessDlg, &m))
                continue;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (cond())
            return true;
        // Unsigned subtraction survives the tick counter's wrap: start 0xFFFFFFF0 and now 0x10
        // give 32 ms. cond gets a last chance at the timeout.
        if (GetTickCount() - start > ms)
            return cond();
        // Wakes on new input or after 10 ms, so a condition changed by another thread without a
        // message is noticed too.
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    }
}

void Pump(DWORD ms)
{
    PumpUntil([] { return false; }, ms);
}

void UseProxy(const std::string &hostPort)
{
    std::string http = "http_proxy=http://" + hostPort, https = "https_proxy=http://" + hostPort;
    _putenv(http.c_str());
    _putenv(https.c_str());
}

// Reserves without committing, which uses up addresses but not memory. Sizes halve from 256 MB
// down to 64 KB, so smaller gaps are filled after the large ones.
AddressSpaceHog::AddressSpaceHog(unsigned long long left)
{
    // Everything, the largest pieces first; then the largest given back up to `left`.
    for (SIZE_T size = 256u << 20; size >= (64u << 10); size /= 2)
        while (void *p = VirtualAlloc(NULL, size, MEM_RESERVE, PAGE_NOACCESS)) blocks_.push_back({p, size});
    unsigned long long freed = 0;
    std::vector<std::pair<void *, SIZE_T>> kept;
    for (auto &b : blocks_) {
        // Blocks are ordered largest first and one that would exceed the budget is skipped, not
        // split. With left = 100 MB, the 256 and 128 MB blocks stay, one of 64 MB is freed, a
        // second is kept (128 > 100), then one of 32 MB brings the total to 96.
        if (freed + b.second <= left) {
            VirtualFree(b.first, 0, MEM_RELEASE);
            freed += b.second;
        } else {
            kept.push_back(b);
        }
    }
    blocks_.swap(kept);
}

AddressSpaceHog::~AddressSpaceHog()
{
    for (auto &b : blocks_) VirtualFree(b.first, 0, MEM_RELEASE);
}

TempTree::TempTree(const wchar_t *tag)
{
    wchar_t base[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int serial;
    // Process id and serial keep the folders of parallel runs and of several objects apart; the
    // closing backslash is what RemoveTree needs.
    _snwprintf(name, MAX_PATH, L"%sqavo-%s-%lu-%d\\", base, tag, GetCurrentProcessId(), ++serial);
    path_ = name;
    CreateDirectoryW(path_.c_str(), NULL);
}

TempTree::~TempTree()
{
    RemoveTree(path_);
}

HWND Dialog()
{
    return hAddDlgWnd && IsWindow(hAddDlgWnd) ? hAddDlgWnd : NULL;
}

HWND OpenDialog(const char *url, const std::wstring &folder)
{
    LDB *t = cfNewLDB(0);
    t->url = (char *)LocalAlloc(LMEM_FIXED, strlen(url) + 1);
    strcpy(t->url, url);
    t->sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, (folder.size() + 1) * sizeof(wchar_t));
    wcscpy(t->sPath, folder.c_str());
    // The task is freed here only when the dialog refuses to open.
    if (iddOpenAddDlg(t) != 0) {
        cfFreeLDB(t);
        return NULL;
    }
    HWND panel = NULL;
    PumpUntil([&] { return Dialog() && (panel = GetDlgItem(Dialog(), IDC_MODEPANEL)) != NULL; }, 10000);
    return panel;
}

bool WaitAnalysed(HWND panel, DWORD ms)
{
    return PumpUntil([&] { return IsWindowEnabled(GetDlgItem(panel, IDCANCEL)) != 0; }, ms);
}

HWND AnalysedPanel(const char *url, const std::wstring &folder, DWORD ms)
{
    HWND panel = OpenDialog(url, folder);
    if (!panel)
        return NULL;
    Click(panel, IDOK);
    return WaitAnalysed(panel, ms) ? panel : NULL;
}

// Sent straight to the panel, so it returns after the handler has run and works even if the button
// is disabled.
void Click(HWND panel, int id)
{
    SendMessageW(panel, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(panel, id));
}

std::wstring ItemText(HWND window, int id)
{
    wchar_t buf[1024] = L"";
    GetDlgItemTextW(window, id, buf, 1024);
    return buf;
}

// The lock covers just the copying; the pointers stay usable only until their tasks are freed.
std::vector<LDB *> Tasks()
{
    std::vector<LDB *> v;
    cfLockList(&CommStruct);
    for (uint32_t i = 0; i < CommStruct.nLDBs; i++)
        v.push_back(CommStruct.ppLDBs[i]);
    cfUnlockList(&CommStruct);
    return v;
}

std::wstring PathOf(const LDB *task)
{
    return task && task->sPath ? task->sPath : L"";
}

bool WaitAllComplete(DWORD ms)
{
    return PumpUntil([] {
        std::vector<LDB *> all = Tasks();
        // An empty list counts as not finished, so waiting before a task was added does not
        // succeed at once.
        if (all.empty())
            return false;
        for (LDB *t : all)
            if (t->state != LDBS_COMPLETE)
                return false;
        return true;
    }, ms);
}

void DropTasks()
{
    HWND grid = TaskGrid();
    for (LDB *t : Tasks()) {
        if (LDBS_ISRUNNING(t->state))
            cfStopLDB(t);
    }
    // Stopping takes effect later, so the loop pumps for up to 20 seconds until no task runs.
    PumpUntil([] {
        for (LDB *t : Tasks())
            if (LDBS_ISRUNNING(t->state))
                return false;
        return true;
    }, 20000);
    if (grid)
        SendMessageW(grid, TXM_DELETEITEM, 0, 0);
    // Children first: a master leaves the list after them.
    std::vector<LDB *> all = Tasks();
    for (size_t i = all.size(); i-- > 0;) {
        all[i]->item = 0;
        // A task the engine will not release stays in the list and must not be freed.
        if (cfRemoveLDB(&CommStruct, all[i], 0) == 0)
            cfFreeLDB(all[i]);
    }
}

HWND TaskGrid()
{
    return hMainWnd ? GetDlgItem(hMainWnd, IDC_TASKTREE) : NULL;
}

std::wstring Cell(HWND grid, HTXITEM row, int column)
{
    wchar_t buf[512] = L"";
    TXITEM it = {};
    it.mask = TXIF_TEXT;
    it.hItem = row;
    it.column = column;
    it.pszText = buf;
    it.cchTextMax = sizeof(buf);
    if (!SendMessageW(grid, TXM_GETITEM, 0, (LPARAM)&it))
        return L"<no cell>";
    return buf;
}

std::vector<HTXITEM> Rows(HWND grid, HTXITEM parent)
{
    std::vector<HTXITEM> v;
    HTXITEM r = parent ? (HTXITEM)SendMessageW(grid, TXM_GETNEXTITEM, TXGN_CHILD, (LPARAM)parent)
                       : (HTXITEM)SendMessageW(grid, TXM_GETNEXTITEM, TXGN_ROOT, 0);
    for (; r; r = (HTXITEM)SendMessageW(grid, TXM_GETNEXTITEM, TXGN_NEXT, (LPARAM)r))
        v.push_back(r);
    return v;
}

bool Checked(HWND grid, HTXITEM row)
{
    TXITEM it = {};
    it.mask = TXIF_STATE;
    it.hItem = row;
    it.stateMask = TXIS_CHECKED;
    SendMessageW(grid, TXM_GETITEM, 0, (LPARAM)&it);
    return (it.state & TXIS_CHECKED) != 0;
}

std::string ReadWholeFile(const std::wstring &path)
{
    std::string data;
    qtest::readFile(path, data);
    return data;
}

void CloseDialogAndDropTasks()
{
    // Posted, so the dialog closes within the pumping below, before its tasks are dropped.
    if (Dialog())
        PostMessageW(Dialog(), WM_COMMAND, IDCANCEL, 0);
    PumpUntil([] { return !Dialog(); }, 10000);
    DropTasks();
}
