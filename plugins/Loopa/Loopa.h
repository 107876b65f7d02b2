/* Loopa: the looped-video plug-in. A clip page of the service carries a video and its
 * sound track; Load makes two tasks of them. */
#ifndef QAVO_LOOPA_H
#define QAVO_LOOPA_H

#include "VideoList.h"

/* The service's host name (the about list; a task URL must hold "/" and this name). */
extern const char LoopaHost[];

/* Parses a clip page into a record of MEDIAITEM (video, and the sound track when there
 * is one); the record is stored through pp on success only. VLR_OK, VLR_NOTFOUND or
 * VLR_NOMEM. */
int8_t LoopaParsePage(char *page, VIDEOLIST **pp);
void LoopaFreeVideoList(VIDEOLIST *v);
/* Deletes every "muted_" from url in place; returns url. */
char *LoopaStripMuted(char *url);

extern "C" {
uint8_t __cdecl GetAbout(PLUGINABOUT *about);
DLGPROC __cdecl GetProcAndIddForUrl(const char *url, int *idd);
int32_t __cdecl HasAction(LDB *task, int32_t action, QUERYFN query);
}
INT_PTR CALLBACK iddLoopaLoadProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

#endif
