// A separate module that makes grid controls by class name only, as the plug-ins do.
#include <windows.h>
#include <string.h>
#include "TreeControlEx.h"

// Makes a one-row grid with check boxes under parent by class name and messages alone, so the
// class must already be registered; returns NULL when creation fails.
extern "C" __declspec(dllexport) HWND ByNameCreate(HWND parent, const wchar_t *text)
{
    HMODULE self = NULL;
    // The handle found is this DLL's own, so creation needs the class registered with
    // CS_GLOBALCLASS.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       (LPCWSTR)(void *)&ByNameCreate, &self);
    HWND g = CreateWindowExW(0, L"TreeControlExW", NULL, WS_CHILD | WS_VISIBLE | TXS_CHECKBOXES,
                             0, 0, 200, 100, parent, (HMENU)77, self, NULL);
    if (!g) return NULL;
    TXINSERTSTRUCT is;
    memset(&is, 0, sizeof is);
    is.hInsertAfter = TXI_LAST;
    is.item.pszText = (void *)text;
    is.item.cchTextMax = (int)wcslen(text) * 2;
    SendMessageW(g, TXM_INSERTITEM, 0, (LPARAM)&is);
    return g;
}
