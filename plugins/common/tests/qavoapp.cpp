/*
 * Prepares a settings file, starts the program beside it and works its windows through messages,
 * so a test reads what the program really shows. The settings file exists only while its object
 * lives. Open brings up the dialog, and the panel calls then look their windows up afresh each
 * time, so no window handle is stored. The one state kept is the process handle, which Open sets,
 * LastRowCell needs to reach the program's memory, and the destructor waits on and closes.
 */
#include "qavoapp.h"
#include "testfiles.h"
#include "../../../gridctl/TreeControlEx.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// Returns the process handle, which the caller must close, or NULL when the start failed.
HANDLE start(const std::wstring &args)
{
    std::wstring exe = qtest::programCopy() + L"\\Qavo.exe";
    std::wstring line = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    // A request that missed the proxy must fail, not reach a name server's idea of a host.
    SetEnvironmentVariableW(L"no_proxy", NULL);
    SetEnvironmentVariableW(L"NO_PROXY", NULL);
    // The child inherits this process's environment, so the variables have to be cleared before
    // this call. CreateProcessW may write into its command line, hence the string's own buffer.
    if (!CreateProcessW(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

} // namespace

QavoSettings::QavoSettings(const std::string &proxy, const std::vector<std::wstring> &libs,
                           const std::vector<std::wstring> &domains)
{
    path_ = qtest::programCopy() + L"\\settings.ini";
    std::wstring l, d;
    for (const std::wstring &s : libs) l += (l.empty() ? L"" : L";") + s;
    for (const std::wstring &s : domains) d += (d.empty() ? L"" : L";") + s;
    // The sizes count wide characters with separators, not bytes of the UTF-8 file: "A.dll X" and
    // "B.dll Y" join to "A.dll X;B.dll Y", giving LibsSz=15.
    std::wstring text = L"[GENERAL]\r\nProxyMoode=2\r\nProxyHTTP=" + qtest::widen(proxy) + L"\r\n[PLUGINS]\r\nLibsSz=" +
                        std::to_wstring(l.size()) + L"\r\nLibs=" + l + L"\r\nDomainsSz=" + std::to_wstring(d.size()) +
                        L"\r\nDomains=" + d + L"\r\n";
    qtest::writeFile(path_, "\xEF\xBB\xBF" + qtest::narrow(text, CP_UTF8));
}

QavoSettings::~QavoSettings()
{
    DeleteFileW(path_.c_str());
}

// Loads the plug-in into the test's own process. A missing DLL, a missing export or a failed call
// gives an empty list.
std::vector<std::wstring> QavoSettings::AboutHosts(const char *dll, int index)
{
    std::vector<std::wstring> out;
    std::wstring path = qtest::widen(qtest::winPath(qtest::env("QAVO_OUT"))) + L"\\" + qtest::widen(dll);
    HMODULE m = LoadLibraryW(path.c_str());
    if (!m) return out;
    struct About {
        unsigned char bRequest;
        char *szDomains;
        wchar_t *wszName, *wszDescription, *wszCredits;
    } about = {3, NULL, NULL, NULL, NULL};
    typedef unsigned char(__cdecl * GetAboutFn)(About *);
    GetAboutFn get = (GetAboutFn)GetProcAddress(m, "GetAbout");
    if (get && get(&about) && about.szDomains) {
        std::string hosts = about.szDomains;
        size_t at = 0;
        while (at < hosts.size()) {
            size_t e = hosts.find(' ', at);
            if (e == std::string::npos) e = hosts.size();
            out.push_back(qtest::widen(hosts.substr(at, e - at), CP_UTF8) + L" " + std::to_wstring(index));
            // With index 2, "a.com b.com" gives "a.com 2" and "b.com 2". After the last host, at
            // lies past the end and the loop stops.
            at = e + 1;
        }
    }
    // The entries are copies, so they outlive the DLL's own strings.
    FreeLibrary(m);
    return out;
}

QavoApp::~QavoApp()
{
    HWND dlg = Dialog();
    if (dlg) PostMessageW(dlg, WM_CLOSE, 0, 0);
    // The dialog gets up to five seconds to go before the main window is asked to close. Messages
    // are posted, so a busy program can't block the test here.
    WaitUntil([] { return Dialog() == NULL; }, 5000);
    HWND main = MainWindow();
    if (main) PostMessageW(main, WM_CLOSE, 0, 0);
    if (process_) {
        WaitForSingleObject(process_, 20000);
        CloseHandle(process_);
    }
}

HWND QavoApp::Open(const std::string &url, const std::wstring &folder)
{
    std::wstring args = L"\"" + qtest::widen(url) + L"\" \"-s:" + folder + L"\"";
    // A dialog left open by an earlier step would drop the URL.
    if (HWND dlg = Dialog()) {
        PostMessageW(dlg, WM_CLOSE, 0, 0);
        WaitUntil([] { return Dialog() == NULL; }, 5000);
    }
    if (!MainWindow()) {
        // No main window means a new run, so the handle of an earlier one is released before it is
        // replaced.
        if (process_) CloseHandle(process_);
        process_ = start(args);
    } else {
        HANDLE second = start(args);  // hands its command line over and ends
        if (second) {
            WaitForSingleObject(second, 20000);
            CloseHandle(second);
        }
    }
    HWND panel = NULL;
    // The program may still be loading, so the panel is polled for; on timeout it stays NULL.
    WaitUntil([&] { return (panel = Panel()) != NULL; }, 20000);
    return panel;
}

HWND QavoApp::MainWindow()
{
    return FindWindowW(L"Qavo", L"Qavo");
}

HWND QavoApp::Dialog()
{
    return FindWindowW(NULL, L"Новая загрузка");
}

HWND QavoApp::Panel()
{
    HWND dlg = Dialog();
    return dlg ? GetDlgItem(dlg, 30) : NULL;
}

std::wstring QavoApp::Text(HWND h)
{
    wchar_t buf[1024] = L"";
    // Windows carries WM_GETTEXT across processes itself. Longer text is cut to 1023 characters,
    // and a NULL window leaves the buffer empty.
    SendMessageW(h, WM_GETTEXT, 1024, (LPARAM)buf);
    return buf;
}

std::vector<std::wstring> QavoApp::Items(HWND combo)
{
    std::vector<std::wstring> items;
    LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        wchar_t buf[256] = L"";
        // CB_GETLBTEXT takes no buffer size, so the length is asked first. An entry too long is
        // kept as an empty string, which keeps positions equal to combo indexes.
        if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 255) SendMessageW(combo, CB_GETLBTEXT, i, (LPARAM)buf);
        items.push_back(buf);
    }
    return items;
}

void QavoApp::Click(int id)
{
    // Sent rather than posted, so the click has been handled on return.
    SendMessageW(GetDlgItem(Panel(), id), BM_CLICK, 0, 0);
}

std::wstring QavoApp::WaitResult(const std::vector<std::wstring> &texts, DWORD ms)
{
    std::wstring now;
    // On timeout the last text read is returned, so a failed check can show what the panel said.
    WaitUntil([&] {
        now = Text(GetDlgItem(Panel(), 1000));
        for (const std::wstring &t : texts)
            if (now == t) return true;
        return false;
    }, ms);
    // QAVO_E2E_PAUSE=ms keeps the panel on screen for a screenshot.
    if (!qtest::env("QAVO_E2E_PAUSE").empty()) Sleep((DWORD)atoi(qtest::env("QAVO_E2E_PAUSE").c_str()));
    return now;
}

int QavoApp::Rows()
{
    return (int)SendMessageW(GetDlgItem(MainWindow(), 1010), 0x1005 /* TXM_GETCOUNT */, 0, 0);
}

std::wstring QavoApp::LastRowCell(int column) const
{
    HWND grid = GetDlgItem(MainWindow(), 1010);
    LRESULT row = SendMessageW(grid, TXM_GETNEXTITEM, TXGN_ROOT, 0);
    // Walks the siblings until none follows: rows A, B, C end on C. An empty tree leaves row at 0.
    for (LRESULT next; row && (next = SendMessageW(grid, TXM_GETNEXTITEM, TXGN_NEXT, row)) != 0;) row = next;
    if (!row || !process_) return L"";
    // The item record and its text buffer must lie in the program's own memory.
    const int cb = 512;
    char *remote = (char *)VirtualAllocEx(process_, NULL, sizeof(TXITEM) + cb, MEM_COMMIT, PAGE_READWRITE);
    if (!remote) return L"";
    TXITEM it = {};
    it.mask = TXIF_TEXT;
    it.hItem = (HTXITEM)row;
    it.column = column;
    // One remote block holds the record and, right behind it, the text. This address is valid only
    // in the program, so the text is fetched with ReadProcessMemory.
    it.pszText = remote + sizeof(TXITEM);
    it.cchTextMax = cb;
    wchar_t text[cb / sizeof(wchar_t) + 1] = L"";
    SIZE_T done = 0;
    if (WriteProcessMemory(process_, remote, &it, sizeof it, &done) &&
        SendMessageW(grid, TXM_GETITEM, 0, (LPARAM)remote))
        ReadProcessMemory(process_, remote + sizeof(TXITEM), text, cb, &done);
    // The local array has one element more than the 512 bytes copied: 256 characters, then this
    // terminator at index 256.
    text[cb / sizeof(wchar_t)] = 0;
    VirtualFreeEx(process_, remote, 0, MEM_RELEASE);
    return text;
}
