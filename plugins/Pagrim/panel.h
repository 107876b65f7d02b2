// The comic plug-in's panel, chapter tree and Load, inside the new-download dialog.
#ifndef PAGRIM_PANEL_H
#define PAGRIM_PANEL_H

#include "pagrim.h"
#include "resource.h"

// The plug-in's own module.
HINSTANCE PagrimModule(void);
// The series record behind a task of this plug-in, or NULL when the task has none.
SERIESSTRUCT *PagrimSeriesOf(LDB *task);
// An analysed task's pAdv: NULL while its series holds no chapter (and nothing else on the
// heap), from the series page's chapters on 1 + the number of chapters parsed, so that it is
// never NULL while there is something to free (the host offers HA_RELEASE before a deletion
// only to a task whose pAdv is not NULL).
uint32_t PagrimChaptersParsed(const LDB *task);
void     PagrimSetChaptersParsed(LDB *task, uint32_t parsed);
// The panel's task: the first entry of the dialog's list, or NULL.
LDB *PagrimPanelTask(HWND panel);
// Shows a plug-in string, or a Windows-1251 text, in the result line.
void PagrimShowString(HWND panel, UINT id);
void PagrimShowText(HWND panel, const char *text1251);

INT_PTR CALLBACK iddPagrimLoadProc(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam);
void iddPagrimInitTabs(HWND panel);
void iddPagrimSwitchTab(HWND panel);
void iddPagrimShowTreePage(HWND panel, BOOL show);
void iddPagrimShowOptionsPage(HWND panel, BOOL show);
void iddPagrimInitColumns(HWND tree);
// Fills the chapter tree from the task's series: the chapter rows after the series page,
// then the page rows of each parsed chapter (all: every parsed chapter from the start).
void iddPagrimFillTree(HWND panel, LDB *task, int state, BOOL all);
// Load (id 1) or Later (id 2) after the analysis.
void iddPagrimLoad(HWND panel, int id);

#endif
