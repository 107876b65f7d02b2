// Helpers of the shell's tests: temporary folders, whole-file reads and writes, message pumps.
#ifndef QAVO_SHELLTEST_H
#define QAVO_SHELLTEST_H

#include <windows.h>
#include <string>
#include <functional>
#include "testfiles.h"

// The shared file and folder helpers, under the names the shell's tests use.
using qtest::TempDir;
inline std::string ReadBytes(const std::wstring &path, bool *ok = nullptr)
{
    std::string data;
    bool read = qtest::readFile(path, data);
    if (ok) *ok = read;
    return data;
}
inline bool WriteBytes(const std::wstring &path, const std::string &bytes) { return qtest::writeFile(path, bytes); }
inline bool FileExists(const std::wstring &path) { return qtest::exists(path); }
inline std::wstring Widen(const std::string &utf8) { return qtest::widen(utf8, CP_UTF8); }
// A Unix path from the environment as a Windows path; empty when the variable is not set.
inline std::wstring WinPathOfEnv(const char *var)
{
    std::string v = qtest::env(var);
    return v.empty() ? L"" : qtest::widen(qtest::winPath(v), CP_UTF8);
}

// Dispatches messages for ms milliseconds; keeps WM_QUIT out of the way.
void Pump(DWORD ms);
// Dispatches messages until cond() is true or timeout ms passed; returns cond().
bool PumpUntil(const std::function<bool()> &cond, DWORD timeout);

// The text of a cell of the main window's task tree; "<no cell>" when it cannot be read.
std::wstring TaskCell(struct _TXNODE *item, int column);

// A listed idle task with a row at the end of the task tree, as the task insertion makes one;
// its url a local-heap copy of url (none for NULL).
struct LDB *AddTaskRow(const char *url);

// Registers the program's classes and makes the real main window as WinMain does, with the
// engine thread running (engine true) or only the engine structure set up (engine false, so
// tasks stay in the states a test gives them). false when a step fails.
bool OpenMainWindow(bool engine);
// Destroys the main window and releases the engine structure.
void CloseMainWindow();

#endif
