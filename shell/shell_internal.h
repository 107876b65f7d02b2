/* Internal interfaces of the main program's shell: the pieces WinMain puts together and the
 * pure logic behind the task columns, the log console and the progress strip. */
#ifndef QAVO_SHELL_INTERNAL_H
#define QAVO_SHELL_INTERNAL_H

#include "QavoShell.h"
#include <stddef.h>
#include "../share/QavoShare.h"

#define TEXTBUF          128       /* every column text is built in 128 UTF-16 units */

/* ---- start-up (startup.cpp) ---- */
/* Registers the classes "Qavo" and "QavoConsole"; 0 when one fails. */
BOOL    RegisterShellClasses(HINSTANCE hInst);
void    UnregisterShellClasses(HINSTANCE hInst);
/* Creates the main window from template QAVO and sends it WM_INITDIALOG; NULL on failure. */
HWND    CreateMainWindow(HINSTANCE hInst, const char *cmdLine);
/* Initialises the common controls the program uses. */
void    InitShellCommonControls(void);
/* Set when cfInitCOMMTHRDSTRUCT succeeded: the engine thread may be started. */
extern BOOL EngineReady;

/* ---- hand-over (handover.cpp) ---- */
#define HANDOVER_MAX  65536
/* Checks a WM_COPYDATA record: kind 0 and 1..65536 bytes. Returns a heap copy of the text,
 * terminated at the first zero or after cbData bytes (free with free()), or NULL. */
char   *TakeHandoverText(const COPYDATASTRUCT *cds);
/* The command line a second start sends: the "-s:" and "-t:" paths of arguments 1.. made
 * absolute against the current folder. Returns a heap text (free with free()); NULL when
 * there is no memory. An empty line gives an empty text. */
char   *MakeHandoverLine(const char *cmdLine);
/* Looks for the running copy (class and title "Qavo"), handing it the command line.
 * Returns 1 when one was found (the caller ends with 10), 0 to go on starting. *mutex
 * receives the single-instance mutex, held until ReleaseInstanceMutex. */
int     HandOverToRunningCopy(const char *cmdLine, HANDLE *mutex);
void    ReleaseInstanceMutex(HANDLE *mutex);

/* ---- texts of the task columns (display.cpp) ---- */
/* Size text of a byte count ("1.50 Кб"); returns the length. */
int     FormatSizeText(uint64_t bytes, wchar_t *out, size_t cap);
/* Speed text of bytes received in ms milliseconds ("1024.00 Кб"); returns the length. */
int     FormatSpeedText(uint64_t bytes, uint32_t ms, wchar_t *out, size_t cap);
/* Percent shown for a task: recv * 100 / all, at most 100; 0 when all is 0. */
unsigned PercentOf(uint64_t recv, uint64_t all);
int     FormatPercentText(unsigned percent, wchar_t *out, size_t cap);
/* String id of the status text for a state message. */
UINT    StatusTextId(int state, int isMaster, int peerFailed);
/* The status text of a state message, a master's form filled with (ready, children). */
int     FormatStatusText(int state, int isMaster, int peerFailed, unsigned ready,
                         unsigned children, wchar_t *out, size_t cap);
/* 1 when a peer's result code counts as a failure (below 0 or above 300). */
int     IsFailedPeer(int32_t hr);
/* A string of the program's module into out (at most cap units); returns the length. */
int     LoadShellString(UINT id, wchar_t *out, int cap);

/* ---- the main window (mainwnd.cpp, loadmsgs.cpp) ---- */
HWND    GetTaskTree(void);
/* Writes a cell text of a task row (TXM_SETITEM, size in bytes); 1 done. */
int     SetTaskCell(HTXITEM item, int column, const wchar_t *text);
void    wmInitTaskColumns(HWND tree);
BOOL    wmWM_SIZINGmsg(HWND hwnd, RECT *drag);
/* The state message of a final state also refreshes size, received and the speed. */
void    RefreshFinalColumns(LDB *pLDB, int state);

/* ---- log console and drain (console.cpp) ---- */
LRESULT CALLBACK ConsoleWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
/* One drain pass over the engine list (the main window's timer). */
void    DrainTaskLogs(HWND console);
/* New lines a console scrolls in when added bytes were appended to a text of total bytes. */
int     CountAddedLines(const char *text, uint32_t total, uint32_t added);
/* Lines of a log as the console shows them (CR LF ends a line like LF; a final LF makes no
 * empty line). */
int     CountLogLines(const char *text, uint32_t length);
/* Walks a log's lines from the last one back to the first. */
typedef struct LOGLINES {
    const char *text;
    uint32_t    end;    /* end of the part not walked yet */
    int         done;
} LOGLINES;
void    LogLinesBegin(LOGLINES *it, const char *text, uint32_t length);
/* The previous line: start and length without its CR LF; 0 when no line is left. */
int     LogLinesPrev(LOGLINES *it, uint32_t *start, uint32_t *len);
/* Puts a task's whole log on the clipboard as CF_TEXT (owner the window); 1 done. */
int     CopyLogToClipboard(HWND owner, const LDB *pLDB);

/* ---- toolbar and progress strip (toolbar.cpp) ---- */
int     wmCreateToolbar(HWND hwnd);
LRESULT CALLBACK ToolbarProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

typedef struct STRIPPEER {
    int8_t   active;
    uint64_t dat_in;
    uint64_t wrote;
} STRIPPEER;
typedef struct STRIPINPUT {
    uint64_t dat_all, dat_recv;
    int      state;
    int      isMaster;
    unsigned nAlloc;            /* peer slots (and done ranges) allocated */
    unsigned nWanted;           /* nCWDs */
    const STRIPPEER *peers;     /* nAlloc entries */
    const DONERANGE *done;      /* nAlloc entries */
} STRIPINPUT;
/* Bars of the strip inside the inner rectangle (left, right only; full height), clamped to
 * it. Returns the number of bars written (at most max); 0 when nothing is drawn. */
int     ComputeStripBars(const STRIPINPUT *in, int innerLeft, int innerRight, RECT *bars,
                         int max, int top, int bottom);

/* ---- settings and proxies (settings_io.cpp, proxy.cpp) ---- */
DWORD   LoadSettingsFrom(const wchar_t *path);
DWORD   SaveSettingsTo(const wchar_t *path);
/* Frees the user agent that loading copied (DefUserAgent returns to the built-in text). */
void    FreeLoadedUserAgent(void);
/* 1 when file bytes are a text the save may replace: UTF-8 (BOM optional), no UTF-16
 * byte-order mark, no zero byte before the end. */
int     IsSavableSettingsText(const unsigned char *bytes, DWORD length);
/* Puts the manual proxy keys of an INI buffer's GENERAL section into the environment. */
void    ApplyManualProxies(WCHAR *buf, DWORD len, IniSectionRange *range);
/* Puts the system's proxy settings into the environment (mode 1). */
void    ApplySystemProxies(void);
/* The value the program itself last put into a proxy variable, or NULL. */
const char *GetOwnProxyValue(const char *name);
/* 1 when a proxy value may be written to "settings.ini" (no CR, LF or user:password). */
int     IsStorableProxyValue(const char *value);
/* Parses the ProxyServer text of the Internet settings into the three slots. */
void    ParseSystemProxyText(const char *text, PROXYADDR addr[3]);

#endif /* QAVO_SHELL_INTERNAL_H */
