// Binding plug-in DLLs: a registry entry on its first use (LoadPlugin), the one DLL of the
// command line's "-l:" (LoadSinglePlugin), and the lookup of a task's plug-in.
#include "registry_internal.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

PLUGINOPS *RegBindOps(HMODULE module)
{
    PLUGINOPS *ops = (PLUGINOPS *)calloc(1, sizeof(PLUGINOPS));
    if (!ops) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    ops->hModule = module;
    ops->HasAction = (HASACTIONFN)GetProcAddress(module, "HasAction");
    ops->GetProcAndIddForUrl = ops->HasAction ? (GETPROCANDIDDFORURLFN)GetProcAddress(module, "GetProcAndIddForUrl") : NULL;
    ops->GetAbout = ops->GetProcAndIddForUrl ? (GETABOUTFN)GetProcAddress(module, "GetAbout") : NULL;
    if (!ops->GetAbout) {
        DWORD err = GetLastError();
        free(ops);
        SetLastError(err ? err : ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    return ops;
}

// A name of one file in one folder: no folder part, no drive, not "." or "..".
static int IsBareFileName(const wchar_t *name)
{
    if (!name[0] || wcspbrk(name, L"\\/:")) return 0;
    return wcscmp(name, L".") != 0 && wcscmp(name, L"..") != 0;
}

PLUGINOPS *LoadPlugin(const char *szFile)
{
    wchar_t name[MAX_PATH], path[MAX_PATH];
    if (!szFile || !MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, szFile, -1, name, MAX_PATH) ||
        !IsBareFileName(name)) {
        SetLastError(ERROR_INVALID_NAME);
        return NULL;
    }
    DWORD err = GetProgramFilePathW(name, path, MAX_PATH);
    if (err) {
        SetLastError(err == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : err);
        return NULL;
    }
    // The full path, and the DLL's own folder for what it imports in turn.
    HMODULE module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return NULL;
    PLUGINOPS *ops = RegBindOps(module);
    if (!ops) {
        err = GetLastError();
        FreeLibrary(module);
        SetLastError(err);
    }
    return ops;
}

PLUGINOPS *GetLDBPluginOps(LDB *pLDB)
{
    if (!pLDB || pLDB->IDplugin == -1) return NULL;
    const PLUGINTABLE *t = pPluginTable;
    uint32_t index = (uint32_t)pLDB->IDplugin - 1;
    if (!t || !t->pLibs || index >= t->nLibs) {
        cfLogPrintf(pLDB, "Err: Данная загрузка связана с несуществующим плагином!!!");
        return NULL;
    }
    return t->pLibs[index].pOps;
}

// ---- "-l:" ----

// The one library of a DLL given by path, serving each piece of its host list.
struct SINGLEDLL {
    const char *file;           // UTF-8, as loaded
    const char *name;           // UTF-8 display name
    const char *hosts;          // blank-separated host list
};

static void WalkSingleDll(REGSINK *s, const void *ctx)
{
    const SINGLEDLL *d = (const SINGLEDLL *)ctx;
    RegAddLib(s, d->file, strlen(d->file), 1, d->name, strlen(d->name));
    for (const char *p = d->hosts; *p;) {
        const char *blank = strchr(p, ' ');
        size_t len = blank ? (size_t)(blank - p) : strlen(p);
        RegAddHost(s, p, len);
        RegAddIndex(s, 0);
        p += len;
        if (*p) p++;
    }
}

// A bound one-library table for the loaded module, or NULL when it is not a usable plug-in
// or memory ran out (the module is then the caller's to unload).
static PLUGINTABLE *BindSingleDll(HMODULE module, const wchar_t *path)
{
    PLUGINOPS *ops = RegBindOps(module);
    if (!ops) return NULL;
    ABOUTREAD about;
    PLUGINTABLE *t = NULL;
    if (RegReadAbout(ops->GetAbout, module, &about) == 1) {
        char *file = RegUtf8Copy(path);
        char *name = RegUtf8Copy(about.about.wszName);
        if (file && name && about.about.szDomains) {
            SINGLEDLL dll = {file, name, about.about.szDomains};
            t = RegBuildBlock(WalkSingleDll, &dll);
            // No usable host: nothing the program could offer the plug-in for.
            if (t && !t->nDomains) {
                free(t);
                t = NULL;
            }
        }
        free(file);
        free(name);
        RegReleaseAbout(&about);
    }
    if (!t) {
        free(ops);
        return NULL;
    }
    t->pLibs[0].pOps = ops;
    return t;
}

void LoadSinglePlugin(const char *path, PLUGINTABLE **ppTable)
{
    if (!path || !ppTable) return;
    wchar_t given[MAX_PATH], full[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, given, MAX_PATH)) return;
    DWORD n = GetFullPathNameW(given, MAX_PATH, full, NULL);
    if (!n || n >= MAX_PATH) return;
    // By its full path: a bare name must not be looked for along the DLL search order.
    HMODULE module = LoadLibraryExW(full, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return;
    MessageBoxA(NULL, "Библиотека загружена...", szProductA, MB_OK | MB_ICONINFORMATION);
    FreePluginTable(*ppTable);
    *ppTable = NULL;
    PLUGINTABLE *t = BindSingleDll(module, full);
    if (!t) FreeLibrary(module);
    *ppTable = t;
}
