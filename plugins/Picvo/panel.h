// The image-album plug-in's panel inside the new-download dialog.
#ifndef PICVO_PANEL_H
#define PICVO_PANEL_H

#include "picvo.h"

#define IDC_PVNAME    100
#define IDC_PVRESULT 1000

HINSTANCE PicvoModule(void);
INT_PTR CALLBACK iddPicvoLoadProc(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam);

#endif
