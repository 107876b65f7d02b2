// The settings dialog (114): a tab control whose pages are child dialogs made on first show,
// the proxy page (115) that commits the proxy mode and addresses on OK, and the page switch.
#include "shell_internal.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// ---- the dialog and its tabs ----

static const struct { UINT text; UINT templ; DLGPROC proc; } Pages[2] = {
    {IDS_TAB_PROXY, IDD_PROXYPAGE, iddProxyPageProc},
    {IDS_TAB_PLUGINS, IDD_PLUGINSPAGE, iddPluginsPageProc},
};

static HWND TabPage(HWND tab, int index)
{
    TCITEMW item;
    memset(&item, 0, sizeof(item));
    item.mask = TCIF_PARAM;
    if (!SendMessageW(tab, TCM_GETITEMW, index, (LPARAM)&item)) return NULL;
    return (HWND)item.lParam;
}

void iddSettingsShowPage(HWND tab)
{
    HWND shown = (HWND)GetWindowLongPtrW(tab, GWLP_USERDATA);
    if (shown) ShowWindow(shown, SW_HIDE);
    int index = (int)SendMessageW(tab, TCM_GETCURSEL, 0, 0);
    if (index < 0 || index > 1) return;
    HWND page = TabPage(tab, index);
    if (!page) {
        HWND dlg = GetParent(tab);
        page = CreateDialogParamW(hAppInstance, MAKEINTRESOURCEW(Pages[index].templ), dlg,
                                  Pages[index].proc, 0);
        if (!page) return;
        // The page covers the tab control's display area.
        RECT r;
        GetWindowRect(tab, &r);
        MapWindowPoints(NULL, dlg, (POINT *)&r, 2);
        SendMessageW(tab, TCM_ADJUSTRECT, FALSE, (LPARAM)&r);
        SetWindowPos(page, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_HIDEWINDOW);
        TCITEMW item;
        memset(&item, 0, sizeof(item));
        item.mask = TCIF_PARAM;
        item.lParam = (LPARAM)page;
        SendMessageW(tab, TCM_SETITEMW, index, (LPARAM)&item);
        UpdateWindow(page);
    }
    ShowWindow(page, SW_SHOW);
    SetWindowLongPtrW(tab, GWLP_USERDATA, (LONG_PTR)page);
}

void iddSettingsInitTabs(HWND tab)
{
    SetWindowLongPtrW(tab, GWLP_USERDATA, 0);
    for (int i = 0; i < 2; i++) {
        wchar_t text[127];
        if (LoadShellString(Pages[i].text, text, 127) <= 0) text[0] = 0;
        TCITEMW item;
        memset(&item, 0, sizeof(item));
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.pszText = text;
        item.lParam = 0;
        SendMessageW(tab, TCM_INSERTITEMW, i, (LPARAM)&item);
    }
    iddSettingsShowPage(tab);
}

INT_PTR CALLBACK iddSettingsProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        iddSettingsInitTabs(GetDlgItem(hDlg, IDC_SETTABS));
        return TRUE;
    case WM_NOTIFY: {
        NMHDR *hdr = (NMHDR *)lParam;
        if (hdr->idFrom == IDC_SETTABS && hdr->code == (UINT)TCN_SELCHANGE)
            iddSettingsShowPage(hdr->hwndFrom);
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            HWND tab = GetDlgItem(hDlg, IDC_SETTABS);
            for (int i = 0; i < 2; i++) {
                HWND page = TabPage(tab, i);
                // A page that refuses its values keeps the dialog open; nothing is committed.
                if (page && SendMessageW(page, WM_CLOSE, 1, 0) == PAGE_REFUSED) return TRUE;
            }
            EndDialog(hDlg, 0);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(hDlg, 0);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

// ---- the proxy page ----

static const char *const SlotVars[3] = {"http_proxy", "ftp_proxy", "all_proxy"};
static const int SlotAddr[3] = {IDC_PROXYHTTP, IDC_PROXYFTP, IDC_PROXYSOCKS};

// What the page knows of each slot beyond its fields (the page's user data).
typedef struct PROXYPAGE {
    uint8_t filling;      // the page is writing its own fields: their change notes are not edits
    uint8_t modeClicked;  // a mode button was clicked: every slot shows what that mode gives
    uint8_t edited[3];    // the user changed the slot's address or port
    uint8_t hidden[3];    // the variable held a value the fields cannot show (kept on commit)
} PROXYPAGE;

// 1 when text is exactly "a.b.c.d:port" as the page writes it, with the parts in addr.
static int ParseShownProxy(const char *text, PROXYADDR *addr)
{
    if (!text || ParseIpPort(text, addr) != 0) return 0;
    char again[32];
    snprintf(again, sizeof(again), "%u.%u.%u.%u:%u", addr->ip[0], addr->ip[1], addr->ip[2],
             addr->ip[3], addr->port);
    return strcmp(again, text) == 0;
}

static void ShowSlot(HWND page, int slot, const PROXYADDR *addr)
{
    HWND ip = GetDlgItem(page, SlotAddr[slot]);
    if (addr && addr->ip[0]) {
        SendMessageW(ip, IPM_SETADDRESS, 0,
                     MAKEIPADDRESS(addr->ip[0], addr->ip[1], addr->ip[2], addr->ip[3]));
        SetDlgItemInt(page, SlotAddr[slot] + 1, addr->port, FALSE);
    } else {
        SendMessageW(ip, IPM_CLEARADDRESS, 0, 0);
        SetDlgItemTextW(page, SlotAddr[slot] + 1, L"");
    }
}

static void EnableSlots(HWND page, BOOL enable)
{
    for (int i = 0; i < 3; i++) {
        EnableWindow(GetDlgItem(page, SlotAddr[i]), enable);
        EnableWindow(GetDlgItem(page, SlotAddr[i] + 1), enable);
    }
}

static BOOL ProxyPageInit(HWND page)
{
    PROXYPAGE *st = (PROXYPAGE *)calloc(1, sizeof(PROXYPAGE));
    SetWindowLongPtrW(page, GWLP_USERDATA, (LONG_PTR)st);
    if (st) st->filling = 1;
    for (int i = 0; i < 3; i++) {
        SendDlgItemMessageW(page, SlotAddr[i] + 1, EM_LIMITTEXT, 5, 0);
        LockProxyEnv();
        const char *env = getenv(SlotVars[i]);
        char *value = env ? _strdup(env) : NULL;
        UnlockProxyEnv();
        PROXYADDR addr;
        memset(&addr, 0, sizeof(addr));
        if (value && *value) {
            if (ParseShownProxy(value, &addr))
                ShowSlot(page, i, &addr);
            else if (st)
                st->hidden[i] = 1;
        }
        free(value);
    }
    static const int radio[3] = {IDC_MODEDIRECT, IDC_MODESYSTEM, IDC_MODEMANUAL};
    if (Settings.ProxyMoode >= 0 && Settings.ProxyMoode <= 2)
        CheckDlgButton(page, radio[Settings.ProxyMoode], BST_CHECKED);
    if (Settings.ProxyMoode == 2) EnableSlots(page, TRUE);
    if (st) st->filling = 0;
    return TRUE;
}

static void ProxyPageModeClicked(HWND page, PROXYPAGE *st, int id)
{
    PROXYADDR addr[3];
    memset(addr, 0, sizeof(addr));
    if (id == IDC_MODESYSTEM)
        ReadSystemProxies(addr);
    else if (id == IDC_MODEMANUAL)
        ReadIniProxies(addr);
    if (st) {
        st->filling = 1;
        st->modeClicked = 1;
    }
    EnableSlots(page, id == IDC_MODEMANUAL);
    for (int i = 0; i < 3; i++) ShowSlot(page, i, &addr[i]);
    if (st) st->filling = 0;
}

// Reads a slot's fields: 0 no address; 1 address and port in addr; -1 a port the page refuses.
static int ReadSlot(HWND page, int slot, PROXYADDR *addr)
{
    memset(addr, 0, sizeof(*addr));
    DWORD ip = 0;
    SendMessageW(GetDlgItem(page, SlotAddr[slot]), IPM_GETADDRESS, 0, (LPARAM)&ip);
    addr->ip[0] = (uint8_t)FIRST_IPADDRESS(ip);
    addr->ip[1] = (uint8_t)SECOND_IPADDRESS(ip);
    addr->ip[2] = (uint8_t)THIRD_IPADDRESS(ip);
    addr->ip[3] = (uint8_t)FOURTH_IPADDRESS(ip);
    if (!addr->ip[0]) return 0;
    BOOL ok = FALSE;
    UINT port = GetDlgItemInt(page, SlotAddr[slot] + 1, &ok, FALSE);
    if (!ok || port < 1 || port > 65535) return -1;
    addr->port = (uint16_t)port;
    return 1;
}

// Commits the page; PAGE_REFUSED (with a box) when a port is out of range: nothing changes.
static LRESULT ProxyPageCommit(HWND page, PROXYPAGE *st)
{
    int mode = Settings.ProxyMoode;
    if (IsDlgButtonChecked(page, IDC_MODESYSTEM) == BST_CHECKED)
        mode = 1;
    else if (IsDlgButtonChecked(page, IDC_MODEDIRECT) == BST_CHECKED)
        mode = 0;
    else if (IsDlgButtonChecked(page, IDC_MODEMANUAL) == BST_CHECKED)
        mode = 2;
    PROXYADDR addr[3];
    int have[3] = {0, 0, 0};
    if (mode == 1 || mode == 2) {
        for (int i = 0; i < 3; i++) {
            have[i] = ReadSlot(page, i, &addr[i]);
            // In system mode the fields are disabled: a system proxy without a usable port is
            // left out rather than refused, which the user could not mend on this page.
            if (have[i] < 0 && mode == 1) have[i] = 0;
            if (have[i] < 0) {
                MessageBoxA(page, "Порт прокси должен быть числом от 1 до 65535!", szProductA,
                            MB_OK | MB_ICONWARNING);
                SetFocus(GetDlgItem(page, SlotAddr[i] + 1));
                return PAGE_REFUSED;
            }
        }
    }
    Settings.ProxyMoode = (int8_t)mode;
    if (mode == 0) {
        static const char *const all[4] = {"http_proxy", "ftp_proxy", "all_proxy", "https_proxy"};
        for (int i = 0; i < 4; i++) SetProxyVariable(all[i], NULL);
        return 0;
    }
    if (mode != 1 && mode != 2) return 0;
    for (int i = 0; i < 3; i++) {
        // A value the fields could not show stays unless the user touched the slot or the mode.
        if (st && st->hidden[i] && !st->edited[i] && !st->modeClicked) continue;
        char value[32] = "";
        if (have[i])
            snprintf(value, sizeof(value), "%u.%u.%u.%u:%u", addr[i].ip[0], addr[i].ip[1],
                     addr[i].ip[2], addr[i].ip[3], addr[i].port);
        SetProxyVariable(SlotVars[i], value);
        if (i == PROXY_HTTP) SetProxyVariable("https_proxy", value);
    }
    return 0;
}

INT_PTR CALLBACK iddProxyPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam)
{
    PROXYPAGE *st = (PROXYPAGE *)GetWindowLongPtrW(page, GWLP_USERDATA);
    switch (msg) {
    case WM_INITDIALOG:
        return ProxyPageInit(page);
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (id == IDC_MODESYSTEM || id == IDC_MODEDIRECT || id == IDC_MODEMANUAL) {
            ProxyPageModeClicked(page, st, id);
            return TRUE;
        }
        for (int i = 0; i < 3; i++) {
            if (st && !st->filling && (id == SlotAddr[i] || id == SlotAddr[i] + 1) &&
                (HIWORD(wParam) == EN_CHANGE))
                st->edited[i] = 1;
        }
        return FALSE;
    }
    case WM_NOTIFY: {
        NMHDR *hdr = (NMHDR *)lParam;
        for (int i = 0; i < 3; i++)
            if (st && !st->filling && hdr->idFrom == (UINT_PTR)SlotAddr[i] &&
                hdr->code == (UINT)IPN_FIELDCHANGED)
                st->edited[i] = 1;
        return FALSE;
    }
    case WM_CLOSE:
        if (wParam) SetWindowLongPtrW(page, DWLP_MSGRESULT, ProxyPageCommit(page, st));
        return TRUE;
    case WM_DESTROY:
        free(st);
        SetWindowLongPtrW(page, GWLP_USERDATA, 0);
        return FALSE;
    }
    return FALSE;
}
