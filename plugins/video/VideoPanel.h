/* The panel steps Clipmar and Loopa share: the task of the panel, the analysis start, the
 * result line texts and the target name at Load. */
#ifndef QAVO_VIDEOPANEL_H
#define QAVO_VIDEOPANEL_H

#include "VideoList.h"

#define IDC_VNAME     100
#define IDC_VPEERS    101
#define IDC_VRESULT   1000
#define IDC_VQUALITY  1001
#define IDC_VSOUND    1002
#define IDC_VANALYSE  IDOK
#define IDC_VLATER    IDCANCEL

#define VP_PATHTOOLONG L"Длинна пути сохранения не может превышать 260 символов!"
#define VP_LOADFAILED  L"Ошибка загрузки сведений!"
#define VP_PARSEFAILED L"Парсинг данных завершился неудачей!"

/* The panel's task: the first entry of the dialog's list, else a new one from UM_GETLDB
 * (no private area); NULL when there is none. */
LDB *vpPanelTask(HWND hDlg);
/* The first entry of the dialog's list, or NULL (nothing is made). */
LDB *vpListedTask(HWND hDlg);
/* 1 when task is on the dialog's list. */
int vpIsListed(HWND hDlg, const LDB *task);
/* The task whose analysis this panel started and has not seen end, or NULL. */
LDB *vpPending(HWND hDlg);
void vpSetPending(HWND hDlg, LDB *task);
/* WM_INITDIALOG: peers list "1".."7" with "5" selected, the prompt in the result line. */
void vpInit(HWND hDlg);
void vpSetResult(HWND hDlg, const wchar_t *text);
/* 1 when button id is enabled (Enter reaches the panel whatever the buttons show). */
int vpButtonEnabled(HWND hDlg, int id);
/* The number chosen in the peers list (1 when none). */
uint8_t vpPeers(HWND hDlg);
/* Starts the page load of an analysis: UM_PREPARELOAD (a refusal stops here: 0), button 1
 * disabled, memory mode, UM_ADD (1, task) posted. 1 started. */
int vpAnalyse(HWND hDlg, LDB *task);
/* The result line for a failed status (by its low 16 bits); other statuses change nothing. */
void vpShowFailure(HWND hDlg, int32_t status);
/* The analysis is over: "Всё готово...", button 1 "Загрузить", buttons 1 and 2 enabled. */
void vpShowReady(HWND hDlg);
/* Fills the list control id with the items' labels (those with kindMask in bKind when
 * kindMask is not 0) and selects entry 0. Returns the number of entries. */
int vpFillList(HWND hDlg, int id, const VIDEOLIST *v, const VIDEOITEMKIND *kind, uint8_t kindMask);
/* Cleans name into one file-name component; when nothing is left, the name of url (its
 * extension dropped when ext is given) or "video" stands in; ext (letters and digits) is
 * appended with a dot when given. out holds MAX_PATH characters. Returns its length. */
int vpMakeFileName(const wchar_t *name, const char *ext, const char *url, wchar_t *out);
/* Appends the file name to the task's folder in sPath when the whole path has fewer than
 * MAX_PATH characters and stays directly in that folder. 1 done; 0 nothing changed. */
int vpAppendToPath(LDB *task, const wchar_t *fileName);

/* The end of an analysis step (a relayed -2 or -3): no record "Парсинг...", the 404 mark
 * "Ошибка загрузки сведений!" (the mark cleared), a parsed record goes to show, a failed
 * one shows its text; a stage number changes nothing. */
void vpShowAnalysis(HWND hDlg, LDB *task, void (*show)(HWND hDlg, LDB *task, VIDEOLIST *v));
/* What a plug-in's panel does on a relayed state message, on Load or Later, and (where
 * not NULL) when the user picks another entry of the quality list and when the panel
 * closes (pending: vpPending's task). */
typedef struct VIDEOPANELOPS {
    void (*state)(HWND hDlg, LDB *task, int state);
    void (*load)(HWND hDlg, LDB *task, int id);
    void (*select)(HWND hDlg);
    void (*close)(HWND hDlg, LDB *pending);
} VIDEOPANELOPS;
/* The panel's dialog procedure: WM_INITDIALOG (with the task the dialog edits, its state
 * shown: -1 as a failed load, a record as the analysis' end), ids 1 and 2 (only while that
 * button is enabled: Analyse without an analysis, which makes the task pending, else
 * ops->load), a new choice in the quality list, the relayed UM_LOADSTATE and WM_CLOSE. */
INT_PTR vpDialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam, const VIDEOPANELOPS *ops);

#endif
