/* Qavo main program: the process-wide values and services of the application shell that the
 * new-download dialog, the plug-in bridge and the settings dialog use. C-compatible.
 * The globals are defined in shell/globals.cpp, which links on its own (no WinMain). */
#ifndef QAVO_SHELL_H
#define QAVO_SHELL_H

#include <windows.h>
#include <stdint.h>

#include "../gridctl/TreeControlEx.h"
#include "../engine/QavoEngine.h"
#include "../engine/settings.h"
#include "../share/QavoShare.h"

#ifdef __cplusplus
extern "C" {
#endif

#include "shellres.h"

/* ---- shell messages ---- */
#define UM_SHOWLOG          0x400   /* to the console: lParam the task to show (or NULL) */
#define UM_LOGADDED         0x401   /* to the console: wParam bytes appended, lParam the task */
#define UM_SHOWPROGRESS     0x8000  /* to the toolbar: lParam the newly selected task */
#define UM_PROGRESSCHANGED  0x8001  /* to the toolbar: the caret task's progress changed */
#define UM_FREETASK         0x8010  /* to the main window: lParam a task wmFreeLDBLater queued */
#define UM_LINKSTATES       0x8011  /* to the main window: the state messages of linked children */

/* ---- product texts ---- */
extern const char    szProductA[];      /* "Qavo": caption of the program's message boxes */
extern const wchar_t szProductW[];      /* L"Qavo": main window class, template and title */
extern const wchar_t szConsoleClassW[]; /* L"QavoConsole" */

/* ---- process-wide handles (GUI thread only) ---- */
#ifndef QAVO_PLUGINTABLE_TYPEDEF
#define QAVO_PLUGINTABLE_TYPEDEF
typedef struct PLUGINTABLE PLUGINTABLE;
#endif

extern HINSTANCE       hAppInstance;    /* the program's module */
extern HWND            hMainWnd;        /* the main window; NULL before it exists */
extern HWND            hModelessDlg;    /* the one modeless dialog (new-download or file-exists) */
extern HACCEL          hAccelTable;     /* accelerator table 111 */
extern HBITMAP         hToolbarBitmap;  /* toolbar bitmap 107, deleted after the message loop */
extern PLUGINTABLE    *pPluginTable;    /* the plug-in registry; NULL = none */
extern COMMTHRDSTRUCT  CommStruct;      /* the one engine structure */
/* The program's folder with its trailing backslash: the folder of the running module, where
 * "settings.ini" and the plug-ins are looked for. Empty until GetProgramDirW has run. */
extern wchar_t         ProgramDir[MAX_PATH];

/* Fills ProgramDir from GetModuleFileNameW(NULL) (once) and returns it; NULL when the
 * module path cannot be read or does not fit. */
const wchar_t *GetProgramDirW(void);
/* ProgramDir followed by name into buf (cchBuf characters); 0 done, 122 does not fit,
 * otherwise the system error of GetProgramDirW. */
DWORD GetProgramFilePathW(const wchar_t *name, wchar_t *buf, DWORD cchBuf);

/* ---- settings ("settings.ini", the SETTINGS record of engine/settings.h) ---- */
DWORD   LoadSettings(void);             /* 0 loaded; 8 no memory; else the system error */
DWORD   SaveSettings(void);             /* 0 saved; else why not (nothing written) */
/* Sets MaxLoads (1..10) with one atomic 16-bit store. */
void    SetMaxLoads(int value);
/* Reads an open "settings.ini" whole into an INI buffer (free with free()) when a save may
 * rewrite it: UTF-8 text without zero bytes, at most 64 MiB. NULL with *err the reason
 * (ERROR_INVALID_DATA for a file that is not such a text). */
WCHAR  *ReadSavableSettings(HANDLE hFile, DWORD *len, DWORD *err);
/* Selects a section of an INI buffer, appending it when it is missing; 0 when selected. */
int     SelectOrCreateSection(WCHAR **buf, DWORD *len, const WCHAR *name, IniSectionRange *r);
/* Writes nChars of text as UTF-8 with a byte-order mark into a new file beside path and
 * moves it into path's place. 0 done; else the system error (path is then unchanged). */
DWORD   ReplaceSettingsFile(const wchar_t *path, const WCHAR *text, DWORD nChars);

/* ---- proxies ---- */
typedef struct PROXYADDR {
    uint8_t  ip[4];                     /* first octet first; ip[0] == 0: no proxy */
    uint16_t port;
} PROXYADDR;
#define PROXY_HTTP   0
#define PROXY_FTP    1
#define PROXY_SOCKS  2

uint8_t ParseIpPort(const char *text, PROXYADDR *addr);   /* 0, 22 NULL text, 9 no '.'/':' */
void    ReadIniProxies(PROXYADDR addr[3]);
void    ReadSystemProxies(PROXYADDR addr[3]);
/* Puts name=value into the environment (an empty or NULL value removes it) under the proxy
 * lock, and remembers that the program set it (only such values are saved in manual mode).
 * Refuses values holding CR or LF. 0 done, 22 refused, 12 no memory. */
int     SetProxyVariable(const char *name, const char *value);

/* ---- the main window ---- */
LRESULT CALLBACK wmMainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void    ProcessCommandLine(const char *text, BYTE atStart);
void    wmUM_LOADSTATEmsg(HWND hwnd, int state, LDB *pLDB);
void    wmUM_LOADPROGRESSmsg(HWND hwnd, UINT msg, LDB *pLDB);
LDB    *wmGetSelectedLDB(HWND hwnd);
/* 1 when pLDB is a task of the engine list (exact pointer match), else 0. */
int     wmIsLiveLDB(const LDB *pLDB);
/* The task tree (control 1010) of a main window, or NULL; the handle is kept between calls. */
HWND    wmTaskTreeOf(HWND main);

/* ---- deferred frees (GUI thread only) ----
 * A task taken out of the engine list is freed through wmFreeLDBLater, never with cfFreeLDB:
 * the shell records it and posts UM_FREETASK to the main window, and frees it when that
 * message is handled, after every message posted for it before. Until then its block stays
 * allocated, so its address cannot come back as a new task (not during one plug-in call,
 * not for a message still queued). UM_FREETASK frees only what is in that record; any other
 * lParam, whoever posted it, is ignored. */
#define WMTASK_NONE     0   /* an address the shell does not know as a task */
#define WMTASK_LIVE     1   /* a task of the engine list */
#define WMTASK_FREEING  2   /* out of the list and queued for freeing: treat it as gone */
/* What an address is to the shell: WMTASK_NONE, WMTASK_LIVE or WMTASK_FREEING. */
int     wmTaskStatus(const void *p);
/* Queues an unlisted task for freeing (a second call for the same task does nothing). Frees
 * it at once when there is no main window, or when the message cannot be posted; keeps it
 * (never freed) when the record cannot grow. */
void    wmFreeLDBLater(LDB *pLDB);
/* The main window's UM_FREETASK: frees lParam when it is a queued task that is not listed
 * again, and takes it off the record. 1 freed, 0 ignored. */
int     wmUM_FREETASKmsg(LPARAM lParam);

/* Copies of a task's url (its first text) and sPath, taken under the list lock when the task
 * is listed, since the engine replaces both while the task runs. Either out pointer may be
 * NULL (not wanted); each receives a heap copy (free with free()) or NULL when the task has
 * none. 0 done; 12 no memory (nothing is handed out). GUI thread, list lock not held. */
uint8_t wmCopyTaskStrings(const LDB *pLDB, char **url, wchar_t **path);

/* ---- the file-exists question (dialog 112, modeless, in the hModelessDlg slot) ---- */
INT_PTR CALLBACK iddFileExistsProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
/* The task of the open file-exists question, or NULL when none is open. */
LDB    *iddFileExistsTask(void);

/* ---- the settings dialog (114, modal) and its pages ---- */
INT_PTR CALLBACK iddSettingsProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
void    iddSettingsInitTabs(HWND tab);
void    iddSettingsShowPage(HWND tab);
/* A page answers WM_CLOSE 1 (commit) with this when its values are refused: the dialog stays. */
#define PAGE_REFUSED 1
INT_PTR CALLBACK iddProxyPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK iddPluginsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
/* Fills the plug-ins page's lists from a registry of either form; NULL changes nothing. */
void    iddFillPluginLists(HWND page, const PLUGINTABLE *table);

#ifdef __cplusplus
}
#endif

#endif /* QAVO_SHELL_H */
