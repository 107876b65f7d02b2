// Helpers of the shell's tests: temporary folders, whole-file reads and writes, message pumps.
#ifndef QAVO_SHELLTEST_H
#define QAVO_SHELLTEST_H

#include <windows.h>
#include <string>
#include <functional>

// A new empty folder under the temporary folder; removed (with its files) on destruction.
class TempDir {
public:
    explicit TempDir(const wchar_t *tag);
    ~TempDir();
    const std::wstring &path() const { return path_; }
    std::wstring file(const wchar_t *name) const { return path_ + L"\\" + name; }
    int count() const;  // files in the folder
private:
    std::wstring path_;
};

std::string ReadBytes(const std::wstring &path, bool *ok = nullptr);
bool WriteBytes(const std::wstring &path, const std::string &bytes);
bool FileExists(const std::wstring &path);
std::wstring Widen(const std::string &utf8);
// A Unix path from the environment as a Windows path (Z: maps to /).
std::wstring WinPathOfEnv(const char *var);

// Dispatches messages for ms milliseconds; keeps WM_QUIT out of the way.
void Pump(DWORD ms);
// Dispatches messages until cond() is true or timeout ms passed; returns cond().
bool PumpUntil(const std::function<bool()> &cond, DWORD timeout);

// The text of a cell of the main window's task tree; "<no cell>" when it cannot be read.
std::wstring TaskCell(struct _TXNODE *item, int column);

// Registers the program's classes and makes the real main window as WinMain does, with the
// engine thread running (engine true) or only the engine structure set up (engine false, so
// tasks stay in the states a test gives them). false when a step fails.
bool OpenMainWindow(bool engine);
// Destroys the main window and releases the engine structure.
void CloseMainWindow();

#endif
