#include "shelltest.h"
#include "shell_internal.h"
#include <vector>

TempDir::TempDir(const wchar_t *tag)
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    static int serial;
    wchar_t name[MAX_PATH];
    _snwprintf(name, MAX_PATH, L"%sqavo-%s-%lu-%d", base, tag, GetCurrentProcessId(), ++serial);
    path_ = name;
    CreateDirectoryW(path_.c_str(), NULL);
}

TempDir::~TempDir()
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring n = fd.cFileName;
            if (n == L"." || n == L"..") continue;
            SetFileAttributesW((path_ + L"\\" + n).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW((path_ + L"\\" + n).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(path_.c_str());
}

int TempDir::count() const
{
    int n = 0;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path_ + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) n++;
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return n;
}

std::string ReadBytes(const std::wstring &path, bool *ok)
{
    std::string out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (ok) *ok = h != INVALID_HANDLE_VALUE;
    if (h == INVALID_HANDLE_VALUE) return out;
    char buf[4096];
    DWORD got;
    while (ReadFile(h, buf, sizeof(buf), &got, NULL) && got) out.append(buf, got);
    CloseHandle(h);
    return out;
}

bool WriteBytes(const std::wstring &path, const std::string &bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    BOOL ok = WriteFile(h, bytes.data(), (DWORD)bytes.size(), &put, NULL);
    CloseHandle(h);
    return ok && put == bytes.size();
}

bool FileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Widen(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], n);
    return w;
}

std::wstring WinPathOfEnv(const char *var)
{
    const char *v = getenv(var);
    if (!v) return L"";
    std::wstring w = L"Z:" + Widen(v);
    for (auto &c : w)
        if (c == L'/') c = L'\\';
    return w;
}

static void PumpOnce()
{
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void Pump(DWORD ms)
{
    DWORD start = GetTickCount();
    do {
        PumpOnce();
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
    PumpOnce();
}

bool PumpUntil(const std::function<bool()> &cond, DWORD timeout)
{
    DWORD start = GetTickCount();
    for (;;) {
        PumpOnce();
        if (cond()) return true;
        if (GetTickCount() - start > timeout) return false;
        MsgWaitForMultipleObjects(0, NULL, FALSE, 20, QS_ALLINPUT);
    }
}

std::wstring TaskCell(HTXITEM item, int column)
{
    wchar_t buf[256] = L"";
    TXITEM it = {};
    it.mask = TXIF_TEXT;
    it.hItem = item;
    it.column = column;
    it.pszText = buf;
    it.cchTextMax = sizeof(buf);
    if (!SendMessageW(GetTaskTree(), TXM_GETITEM, 0, (LPARAM)&it)) return L"<no cell>";
    return buf;
}

bool OpenMainWindow(bool engine)
{
    hAppInstance = GetModuleHandleW(NULL);
    InitShellCommonControls();
    RegisterTreeControlEx(1);
    if (!RegisterShellClasses(hAppInstance)) return false;
    if (cfInitCOMMTHRDSTRUCT(&CommStruct) != 0) return false;
    EngineReady = engine;
    if (!CreateMainWindow(hAppInstance, NULL)) return false;
    Pump(100);
    return true;
}

void CloseMainWindow()
{
    if (hMainWnd) DestroyWindow(hMainWnd);
    Pump(100);
    // WM_DESTROY released a running engine already; an engine that never ran is released here.
    if (CommStruct.ppLDBs) cfUninitCOMMTHRDSTRUCT(&CommStruct);
}
