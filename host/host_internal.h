// Internal declarations shared by the sources of the task host.
#ifndef QAVO_HOST_INTERNAL_H
#define QAVO_HOST_INTERNAL_H

#include "QavoHost.h"
#include "../shell/QavoShell.h"
#include "../share/QavoShare.h"

// Posted by the dialog to itself: the close that WM_CLOSE, IDCANCEL and the workers'
// failure paths ask for, carried out outside any of its workers. wParam: the close code.
#define UM_CLOSEADDDLG   (WM_APP + 0x40)

// Private areas behind a record are small; larger requests are refused.
#define ADDDLG_MAXEXTRA  0x100000

// The dialog's list after the close detached it, while the close walks it, and the number
// of its entries walked so far (a walked entry that is freed becomes NULL in its place).
extern LDBLIST *pClosingList;
extern uint32_t nClosingDone;

// The dialog window while it is open (also before the modeless slot is set).
extern HWND hAddDlgWnd;

ADDDLGSTATE *iddGetState(HWND hDlg);
HINSTANCE    iddModule(void);
HWND         iddTaskTree(void);
// Loads a host string (UTF-16) into buf; returns its length.
int          iddLoadString(UINT id, wchar_t *buf, int cch);
// Asks the dialog to close (posted; the first request wins).
void         iddPostClose(HWND hDlg, WPARAM code);
// The plug-in library of a 1-based index, or NULL when there is none (no registry, or the
// index outside 1 .. nLibs).
PLUGINLIB   *iddPluginLib(int32_t index);
// Releases a task that has no row: its plug-in is offered HA_RELEASE when it holds data;
// the task leaves the dialog's list, and unless the plug-in refused, the engine list, and
// is freed through the shell's deferred free. 1 released (also when the plug-in deleted
// it itself), 0 kept (NULL, a row, running, or refused).
uint8_t      iddReleaseTask(LDB *pLDB);

// The main window (the engine's receiver once it runs), or NULL.
HWND         iddMainWnd(void);
// Writes a cell text of a task-tree row (TXM_SETITEM, n characters); 1 done. An empty text
// is given as one zero byte, which the grid stores as an empty cell.
int          iddSetCellText(HWND tree, HTXITEM item, int column, const wchar_t *text, size_t n);
// A new task with a row at the end of the task tree (column 0 the path, 5 the URL, 1 string
// IDS_STOPPED of module), listed with state 0. NULL when memory runs out, the row cannot be
// inserted or the engine list refuses the task (*listCode then holds its code); nothing of
// the task is left behind.
LDB         *iddNewTreeTask(const char *url, const wchar_t *sPath, int extraBytes, HWND tree,
                            HINSTANCE module, int *listCode);
// Its two halves: the task with its row (column 0 only) in the engine list, and then the
// columns 5 and 1 of its row. A row written while it shows costs a repaint request, so a
// caller that moves the row out of sight first writes the columns after the move.
LDB         *iddNewTreeTaskRow(const char *url, const wchar_t *sPath, int extraBytes, HWND tree,
                               int *listCode);
void         iddSetNewTaskCells(HWND tree, const LDB *t, HINSTANCE module);
// Deletes a task for the dialog or a plug-in (iddDeleteLDB) and keeps the dialog whole: the
// task leaves its list (back in its place when the deletion is refused), and a deleted own
// task is replaced by a fresh record. 0 deleted, else the deletion's code.
uint8_t      iddFreeTask(LDB *pLDB);
// A heap copy of an 8-bit text in a block of cb bytes: up to its first zero, or all cb bytes
// when it has none, terminated. NULL when there is no memory.
char        *iddBlockText(const char *block, SIZE_T cb);

// The message workers; each sets the message result, but the hand-out returns its task
// (NULL when it fails, with the system error set), which the dialog answers.
LDB *iddUM_GETLDBmsg(HWND hDlg, int extraBytes, LDB *pTemplate);
void iddUM_FREELDBmsg(HWND hDlg, LDB *pLDB);
void iddUM_ADDmsg(HWND hDlg, WPARAM mode, LDB *pLDB);

// Mode list and panels.
void    iddMatchUrl(HWND hDlg, WPARAM wParam, HWND hUrl);
uint8_t iddSelectMode(HWND hDlg);
HWND    iddCreateModeDlg(HWND hDlg, PLUGINLIB *pLib, const char *url, LPARAM initParam);
// Closes and destroys the current panel (the dialog is its one owner).
void    iddDestroyPanel(ADDDLGSTATE *st, WPARAM code);
// Inserts a mode item (text, data) at the end; returns its index or -1.
int     iddAddModeItem(HWND hMode, const wchar_t *text, LPARAM data);

#endif
