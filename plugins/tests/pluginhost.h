// Test helper of the site plug-ins: the real main window, engine, task grid and
// new-download dialog in the test program, the plug-in DLLs of the output folder as the
// registry, a site fixture behind the process's proxy, and readers of grids and tasks.
#ifndef QAVO_PLUGINS_PLUGINHOST_H
#define QAVO_PLUGINS_PLUGINHOST_H

#include <windows.h>
#include <functional>
#include <string>
#include <vector>

#include "../../engine/QavoEngine.h"
#include "../../gridctl/TreeControlEx.h"
#include "testfiles.h"

// Starts the main window (once per process) with Pagrim.dll and Picvo.dll as the registry.
bool PluginHostStart();
void PluginHostStop();

// Dispatches messages (the modeless dialog first) until cond() holds or ms pass.
bool PumpUntil(const std::function<bool()> &cond, DWORD ms);
void Pump(DWORD ms);

// The proxy of the process (libcurl reads it from the environment) for a site fixture.
void UseProxy(const std::string &hostPort);

// Reserves the whole address space of the process but about `left` bytes in large regions,
// as a program that has used up its 32-bit address space; gives it back on destruction.
class AddressSpaceHog {
public:
    explicit AddressSpaceHog(unsigned long long left);
    ~AddressSpaceHog();
private:
    std::vector<std::pair<void *, SIZE_T>> blocks_;
};

// A folder of its own under the temporary folder, ending in '\', removed with everything
// in it on destruction.
class TempTree {
public:
    explicit TempTree(const wchar_t *tag);
    ~TempTree();
    const std::wstring &path() const { return path_; }
private:
    std::wstring path_;
};

// Opens the new-download dialog on url with folder; returns its panel (control 30) or NULL.
HWND OpenDialog(const char *url, const std::wstring &folder);
HWND Dialog();
// The analysis of a panel is over when its Later button is enabled.
bool WaitAnalysed(HWND panel, DWORD ms = 60000);
// Opens the dialog on url, presses Analyse and waits for the analysis; the panel, or NULL.
HWND AnalysedPanel(const char *url, const std::wstring &folder, DWORD ms = 60000);
// A click on a push button of the panel, as the button sends it.
void Click(HWND panel, int id);
std::wstring ItemText(HWND window, int id);

// The tasks of the engine list in list order.
std::vector<LDB *> Tasks();
std::wstring PathOf(const LDB *task);
// Waits until every task of the list has completed (state -2).
bool WaitAllComplete(DWORD ms);
// Takes every task that does not run out of the list and the grid, and frees it.
void DropTasks();

// Cells of a grid: the text of a row's column, the rows under a parent (0 = top level).
std::wstring Cell(HWND grid, HTXITEM row, int column);
std::vector<HTXITEM> Rows(HWND grid, HTXITEM parent);
bool Checked(HWND grid, HTXITEM row);
HWND TaskGrid();

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::wstring &path);
// Closes an open new-download dialog (as Esc does) and drops every task.
void CloseDialogAndDropTasks();

#endif
