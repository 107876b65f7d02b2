#include "qavoapp.h"
#include "kitfiles.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

std::wstring winPath(const std::string &unix)
{
    std::wstring w = L"Z:" + WideOf(unix);
    for (wchar_t &c : w)
        if (c == L'/') c = L'\\';
    return w;
}

HANDLE start(const std::wstring &args)
{
    std::wstring exe = winPath(Env("QAVO_OUT")) + L"\\Qavo.exe";
    std::wstring line = L"\"" + exe + L"\" " + args;
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi = {};
    // A request that missed the proxy must fail, not reach a name server's idea of a host.
    SetEnvironmentVariableW(L"no_proxy", NULL);
    SetEnvironmentVariableW(L"NO_PROXY", NULL);
    if (!CreateProcessW(exe.c_str(), &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

std::wstring fromUtf8(const char *s)
{
    std::wstring w(strlen(s) + 1, L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, &w[0], (int)w.size());
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

} // namespace

std::wstring WideOf(const std::string &ascii)
{
    return std::wstring(ascii.begin(), ascii.end());
}

std::wstring FreshFolder(const wchar_t *name)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    std::wstring dir = std::wstring(tmp) + name;
    CreateDirectoryW(dir.c_str(), NULL);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + L"\\" + fd.cFileName).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    return dir + L"\\";
}

QavoSettings::QavoSettings(const std::string &proxy, const std::vector<std::wstring> &libs,
                           const std::vector<std::wstring> &domains)
{
    path_ = winPath(Env("QAVO_OUT")) + L"\\settings.ini";
    std::wstring l, d;
    for (const std::wstring &s : libs) l += (l.empty() ? L"" : L";") + s;
    for (const std::wstring &s : domains) d += (d.empty() ? L"" : L";") + s;
    std::wstring text = L"[GENERAL]\r\nProxyMoode=2\r\nProxyHTTP=" + WideOf(proxy) + L"\r\n[PLUGINS]\r\nLibsSz=" +
                        std::to_wstring(l.size()) + L"\r\nLibs=" + l + L"\r\nDomainsSz=" + std::to_wstring(d.size()) +
                        L"\r\nDomains=" + d + L"\r\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string utf8(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &utf8[0], n, NULL, NULL);
    FILE *f = _wfopen(path_.c_str(), L"wb");
    if (!f) return;
    fwrite("\xEF\xBB\xBF", 1, 3, f);
    fwrite(utf8.data(), 1, utf8.size(), f);
    fclose(f);
}

QavoSettings::~QavoSettings()
{
    DeleteFileW(path_.c_str());
}

std::vector<std::wstring> QavoSettings::AboutHosts(const char *dll, int index)
{
    std::vector<std::wstring> out;
    std::wstring path = winPath(Env("QAVO_OUT")) + L"\\" + WideOf(dll);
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
            out.push_back(fromUtf8(hosts.substr(at, e - at).c_str()) + L" " + std::to_wstring(index));
            at = e + 1;
        }
    }
    FreeLibrary(m);
    return out;
}

QavoApp::~QavoApp()
{
    HWND dlg = Dialog();
    if (dlg) PostMessageW(dlg, WM_CLOSE, 0, 0);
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
    std::wstring args = L"\"" + WideOf(url) + L"\" \"-s:" + folder + L"\"";
    // A dialog left open by an earlier step would drop the URL.
    if (HWND dlg = Dialog()) {
        PostMessageW(dlg, WM_CLOSE, 0, 0);
        WaitUntil([] { return Dialog() == NULL; }, 5000);
    }
    if (!MainWindow()) {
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
    SendMessageW(h, WM_GETTEXT, 1024, (LPARAM)buf);
    return buf;
}

std::vector<std::wstring> QavoApp::Items(HWND combo)
{
    std::vector<std::wstring> items;
    LRESULT n = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        wchar_t buf[256] = L"";
        if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 255) SendMessageW(combo, CB_GETLBTEXT, i, (LPARAM)buf);
        items.push_back(buf);
    }
    return items;
}

void QavoApp::Click(int id)
{
    SendMessageW(GetDlgItem(Panel(), id), BM_CLICK, 0, 0);
}

std::wstring QavoApp::WaitResult(const std::vector<std::wstring> &texts, DWORD ms)
{
    std::wstring now;
    WaitUntil([&] {
        now = Text(GetDlgItem(Panel(), 1000));
        for (const std::wstring &t : texts)
            if (now == t) return true;
        return false;
    }, ms);
    // QAVO_E2E_PAUSE=ms keeps the panel on screen for a screenshot.
    if (!Env("QAVO_E2E_PAUSE").empty()) Sleep((DWORD)atoi(Env("QAVO_E2E_PAUSE").c_str()));
    return now;
}

int QavoApp::Rows()
{
    return (int)SendMessageW(GetDlgItem(MainWindow(), 1010), 0x1005 /* TXM_GETCOUNT */, 0, 0);
}
