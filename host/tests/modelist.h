// The new-download dialog's mode list as the tests read it and pick its items.
#ifndef QAVO_HOST_TESTS_MODELIST_H
#define QAVO_HOST_TESTS_MODELIST_H

#include <windows.h>
#include <string>

// The text of item i of the dialog's mode list.
std::wstring ModeItemText(HWND dlg, int i);
// Selects item i and tells the dialog, as the list does when the user picks it.
void PickMode(HWND dlg, int i);

#endif
