// The image-album plug-in's three exports. HasAction leaves the parsing to the panel; it
// turns the 404 of an album address into the item page of the same id.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "panel.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// A peer failure with this HTTP status: the address is no album.
const int32_t NOT_FOUND = 404;

int32_t SwitchToItemPage(LDB *task, QUERYFN query)
{
    void **table = NULL;
    if (task->pAdv != PICVO_NOLIST || !(task->flags & LDBF_INMEMORY) || !task->url || !query ||
        query((const IFACEID *)IID_DLcontrol, (void **)&table) != 0 || !table)
        return 0;
    DLC_RESETLDBFN reset = (DLC_RESETLDBFN)table[DLC_RESETLDB];
    char *url = task->url;
    task->url = NULL;
    if (!reset(task, 1)) {
        task->url = url;
        return 0;
    }
    bool noMemory;
    char *item = PicvoItemUrl(url, &noMemory);
    if (!item) {
        if (noMemory && task->pLogStream)
            fprintf(task->pLogStream, "Picvo: Ошибка выделения памяти: %i\n", (int)GetLastError());
        task->url = url;
        return 0;
    }
    LocalFree(url);
    task->url = item;
    task->pAdv = PICVO_ITEMSET;
    return HAR_HANDLED;
}

} // namespace

HINSTANCE PicvoModule(void)
{
    return (HINSTANCE)&__ImageBase;
}

extern "C" {

__declspec(dllexport) uint8_t __cdecl GetAbout(PLUGINABOUT *about)
{
    if (!about)
        return 0;
    about->szDomains = (char *)PicvoHostList;
    about->wszName = (wchar_t *)L"Picvo";
    if (about->bRequest & 0x0C) {
        about->wszDescription =
            (wchar_t *)L"Тестовая пикво-грузилка для отладки работы с плагинами и расширенной загрузкой";
        about->wszCredits = (wchar_t *)PicvoCredits;
    }
    return 1;
}

__declspec(dllexport) DLGPROC __cdecl GetProcAndIddForUrl(const char *url, int *idd)
{
    if (url && strstr(url, PicvoHost) && strstr(url, "localhost"))
        return NULL;
    if (idd)
        *idd = IDD_PLUGIN;
    return iddPicvoLoadProc;
}

__declspec(dllexport) int32_t __cdecl HasAction(LDB *task, int32_t action, QUERYFN query)
{
    if (!task)
        return 0;
    if (action == HA_COMPLETE)
        return (task->flags & LDBF_INMEMORY) && task->stream ? HAR_SETUP : 0;
    if (action == NOT_FOUND)
        return SwitchToItemPage(task, query);
    return 0;
}

} // extern "C"
