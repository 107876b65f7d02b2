/*
 * Reads and picks mode list items through synchronous window messages to the dialog and its
 * control.
 */
#include "modelist.h"
#include <commctrl.h>
#include "../QavoHost.h"

std::wstring ModeItemText(HWND dlg, int i)
{
    wchar_t buf[300] = L"";
    COMBOBOXEXITEMW it = {};
    it.mask = CBEIF_TEXT;
    it.iItem = i;
    it.pszText = buf;
    it.cchTextMax = 300;
    SendMessageW(GetDlgItem(dlg, IDC_ADDMODE), CBEM_GETITEMW, 0, (LPARAM)&it);
    return buf;
}

void PickMode(HWND dlg, int i)
{
    HWND mode = GetDlgItem(dlg, IDC_ADDMODE);
    // CB_SETCURSEL sends the parent no notification, so the dialog learns of the pick from the
    // WM_COMMAND below.
    SendMessageW(mode, CB_SETCURSEL, i, 0);
    SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_ADDMODE, CBN_SELENDOK), (LPARAM)mode);
}
