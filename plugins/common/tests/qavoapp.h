// Test helper: Qavo.exe driven from outside the way a user's clicks arrive, for the site
// plug-ins' end-to-end tests: "settings.ini" with a registry and the site proxy, the
// program and its new-download dialog, the panel's controls.
#ifndef QAVO_PLUGCOMMON_QAVOAPP_H
#define QAVO_PLUGCOMMON_QAVOAPP_H

#include <windows.h>
#include <string>
#include <vector>


template <class F> bool WaitUntil(F pred, DWORD ms)
{
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(50);
    }
    return true;
}


// Writes the program's "settings.ini" (manual proxy, the plug-in registry) and removes it
// again when the object goes. The program runs from a folder of the test's own that holds
// copies of the output folder's program and DLLs. libs: "File.dll Name" entries; domains: "host index" entries.
class QavoSettings {
public:
    QavoSettings(const std::string &proxy, const std::vector<std::wstring> &libs,
                 const std::vector<std::wstring> &domains);
    ~QavoSettings();
    // Every host of a plug-in's about list as "host index" entries.
    static std::vector<std::wstring> AboutHosts(const char *dll, int index);

private:
    std::wstring path_;
};

// The running program: started once, later URLs handed over by a second start.
class QavoApp {
public:
    ~QavoApp();  // closes the dialog and the program
    // Opens the new-download dialog on url with folder as the save folder; the panel, or NULL.
    HWND Open(const std::string &url, const std::wstring &folder);
    static HWND MainWindow();
    static HWND Dialog();
    static HWND Panel();
    static std::wstring Text(HWND h);
    // The entries of a combo box.
    static std::vector<std::wstring> Items(HWND combo);
    // Clicks a button of the panel.
    static void Click(int id);
    // Waits until the panel's result line (1000) is one of texts; returns it.
    static std::wstring WaitResult(const std::vector<std::wstring> &texts, DWORD ms);
    // Rows of the task tree.
    static int Rows();
    // The text of a column of the task tree's last top-level row (read from the program's
    // memory), empty when there is none.
    std::wstring LastRowCell(int column) const;

private:
    HANDLE process_ = NULL;
};

#endif
