// The plug-ins page (106) of the settings dialog: the registry's libraries and hosts, and the
// rescan of the program's folder, which writes the PLUGINS section for the next start.
#include "shell_internal.h"
#include "../host/QavoHost.h"
#include <stdlib.h>
#include <string.h>

#define LINEBUF 260   // one list line, in UTF-16 units

// UTF-8 text into out (cap units, always terminated); returns the units written without the
// terminator. A text that does not fit is cut, never inside a surrogate pair.
static int Utf8Into(const char *text, wchar_t *out, int cap)
{
    if (cap <= 0) return 0;
    out[0] = 0;
    int n = text ? MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0) : 0;
    if (n <= 1) return 0;
    wchar_t *all = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
    if (!all) return 0;
    MultiByteToWideChar(CP_UTF8, 0, text, -1, all, n);
    int keep = n - 1 < cap - 1 ? n - 1 : cap - 1;
    if (keep > 0 && keep < n - 1 && all[keep - 1] >= 0xD800 && all[keep - 1] < 0xDC00) keep--;
    memcpy(out, all, (size_t)keep * sizeof(wchar_t));
    out[keep] = 0;
    free(all);
    return keep;
}

void iddFillPluginLists(HWND page, const PLUGINTABLE *table)
{
    if (!table) return;
    HWND libs = GetDlgItem(page, IDC_PLUGINLIBS), hosts = GetDlgItem(page, IDC_PLUGINHOSTS);
    SendMessageW(libs, LB_RESETCONTENT, 0, 0);
    for (uint32_t i = 0; i < table->nLibs && table->pLibs; i++) {
        const PLUGINLIB *lib = &table->pLibs[i];
        wchar_t line[LINEBUF];
        int n = lib->szFile ? Utf8Into(lib->szFile, line, LINEBUF) : 0;
        if (lib->szFile && n + 3 < LINEBUF - 1) {
            wcscpy(line + n, L" - ");
            n += 3;
        }
        if (n + 1 < LINEBUF) Utf8Into(lib->szName, line + n, LINEBUF - n);
        SendMessageW(libs, LB_ADDSTRING, 0, (LPARAM)line);
    }
    SendMessageW(hosts, LB_RESETCONTENT, 0, 0);
    for (uint32_t i = 0; i < table->nDomains && table->pDomains; i++) {
        wchar_t line[LINEBUF];
        Utf8Into(table->pDomains[i].szDomain, line, LINEBUF);
        SendMessageW(hosts, LB_ADDSTRING, 0, (LPARAM)line);
    }
}

static void Rescan(HWND page)
{
    PLUGINTABLE *found = ScanPlugins();
    iddFillPluginLists(page, found);
    uint8_t rc = SavePluginTable(found);
    if (rc) {
        MessageBoxA(page, "Не удалось записать конфиг файл.\nПроверь наличие и правильность его формата!",
                    szProductA, MB_OK);
        if (rc == 40) MessageBoxA(page, "возможно конфиг файл был повреждён при записи!", szProductA, MB_OK);
    }
    wchar_t text[256];
    if (LoadStringW(hAppInstance, IDS_RESTARTNEEDED, text, 256) <= 0) text[0] = 0;
    MessageBoxW(page, text, szProductW, MB_OK | MB_ICONWARNING);
    FreeScannedPluginTable(found);
}

INT_PTR CALLBACK iddPluginsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        iddFillPluginLists(page, pPluginTable);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_RESCAN) {
            Rescan(page);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}
