// The rescan of the program's folder: every "*.dll" whose export table names the three entry
// points is loaded by its full path, asked what it serves, and unloaded again; the result is
// a scan-form table for the save. The running registry is not touched.
#include "registry_internal.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define SCAN_STEP    16
#define SCAN_NAMEBUF 260        // bytes of a file or display name in UTF-8, terminator included

typedef struct SCAN {
    PLUGINTABLE *t;
    uint32_t     libsCap, domainsCap;
} SCAN;

// Grows an array of count entries by SCAN_STEP when it is full; 0 when memory ran out.
static int Grow(void **array, uint32_t count, uint32_t *cap, size_t entry)
{
    if (count < *cap) return 1;
    if (*cap > 0xFFFFFFFFu - SCAN_STEP || (size_t)(*cap + SCAN_STEP) > SIZE_MAX / entry) return 0;
    void *p = realloc(*array, (size_t)(*cap + SCAN_STEP) * entry);
    if (!p) return 0;
    memset((char *)p + (size_t)*cap * entry, 0, SCAN_STEP * entry);
    *array = p;
    *cap += SCAN_STEP;
    return 1;
}

static char *CopyText(const char *p, size_t len)
{
    char *c = (char *)malloc(len + 1);
    if (!c) return NULL;
    memcpy(c, p, len);
    c[len] = 0;
    return c;
}

// The host entry equal to the piece gets the library, or a new entry is made. 0 when
// memory ran out.
static int AddHostPiece(SCAN *s, const char *piece, size_t len, uint32_t lib)
{
    PLUGINTABLE *t = s->t;
    PLUGINDOMAIN *d = NULL;
    for (uint32_t i = 0; i < t->nDomains && !d; i++)
        if (strlen(t->pDomains[i].szDomain) == len && memcmp(t->pDomains[i].szDomain, piece, len) == 0)
            d = &t->pDomains[i];
    if (!d) {
        if (!Grow((void **)&t->pDomains, t->nDomains, &s->domainsCap, sizeof(PLUGINDOMAIN))) return 0;
        char *text = CopyText(piece, len);
        if (!text) return 0;
        d = &t->pDomains[t->nDomains++];
        d->szDomain = text;
    }
    uint32_t *list = (uint32_t *)(void *)d->ppLibs;
    // A plug-in that names a host twice is listed for it once; a host's list is 16 bits.
    if ((d->nLibs && list[d->nLibs - 1] == lib) || d->nLibs >= REG_MAXHOSTLIBS) return 1;
    list = (uint32_t *)realloc(list, ((size_t)d->nLibs + 1) * sizeof(uint32_t));
    if (!list) return 0;
    list[d->nLibs++] = lib;
    d->ppLibs = (PLUGINLIB **)(void *)list;
    return 1;
}

// Takes the plug-in into the table. 1 taken; 0 skipped; -1 memory ran out.
static int AddPlugin(SCAN *s, const char *file, const ABOUTREAD *about)
{
    char name[SCAN_NAMEBUF];
    const wchar_t *w = about->about.wszName ? about->about.wszName : L"";
    if (!WideCharToMultiByte(CP_UTF8, 0, w, -1, name, SCAN_NAMEBUF, NULL, NULL)) return 0;
    PLUGINTABLE *t = s->t;
    if (!Grow((void **)&t->pLibs, t->nLibs, &s->libsCap, sizeof(PLUGINLIB))) return -1;
    uint32_t index = t->nLibs++;
    PLUGINLIB *lib = &t->pLibs[index];
    lib->szFile = CopyText(file, strlen(file));
    lib->szName = CopyText(name, strlen(name));
    if (!lib->szFile || !lib->szName) return -1;
    for (const char *p = about->about.szDomains ? about->about.szDomains : ""; *p;) {
        const char *blank = strchr(p, ' ');
        size_t len = blank ? (size_t)(blank - p) : strlen(p);
        if (RegUsableHost(p, len) && !AddHostPiece(s, p, len, index)) return -1;
        p += len;
        if (*p) p++;
    }
    return 1;
}

// A found name the rescan may list: it ends in ".dll", survives the PLUGINS texts (no
// blank, ";" or ","), and fits the name buffer in UTF-8.
static int IsListableName(const wchar_t *name, char *utf8)
{
    size_t n = wcslen(name);
    if (n <= 4 || _wcsicmp(name + n - 4, L".dll") != 0 || wcspbrk(name, L" ;,")) return 0;
    return WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, SCAN_NAMEBUF, NULL, NULL) > 0;
}

// Examines one file. 1 listed or skipped; -1 memory ran out.
static int ScanFile(SCAN *s, const wchar_t *dir, const wchar_t *name)
{
    char file[SCAN_NAMEBUF];
    wchar_t path[MAX_PATH];
    if (!IsListableName(name, file) || wcslen(dir) + wcslen(name) >= MAX_PATH) return 1;
    wcscpy(path, dir);
    wcscat(path, name);
    if (!RegExportsPluginNames(path)) return 1;
    HMODULE module = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return 1;
    int r = 1;
    PLUGINOPS *ops = RegBindOps(module);
    if (ops) {
        ABOUTREAD about;
        int read = RegReadAbout(ops->GetAbout, module, &about);
        if (read < 0) r = -1;
        if (read > 0) {
            r = AddPlugin(s, file, &about) < 0 ? -1 : 1;
            RegReleaseAbout(&about);
        }
        free(ops);
    }
    FreeLibrary(module);
    return r;
}

// Gives an array back the room it does not use.
static void *Shrink(void *array, uint32_t count, size_t entry)
{
    if (!count) {
        free(array);
        return NULL;
    }
    void *p = realloc(array, (size_t)count * entry);
    return p ? p : array;
}

PLUGINTABLE *ScanPluginsIn(const wchar_t *dir)
{
    SCAN s = {};
    s.t = (PLUGINTABLE *)calloc(1, sizeof(PLUGINTABLE));
    if (!s.t || !Grow((void **)&s.t->pLibs, 0, &s.libsCap, sizeof(PLUGINLIB)) ||
        !Grow((void **)&s.t->pDomains, 0, &s.domainsCap, sizeof(PLUGINDOMAIN))) {
        FreeScannedPluginTable(s.t);
        return NULL;
    }
    wchar_t mask[MAX_PATH];
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW fd;
    if (dir && wcslen(dir) + 5 < MAX_PATH) {
        wcscpy(mask, dir);
        wcscat(mask, L"*.dll");
        find = FindFirstFileW(mask, &fd);
    }
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (ScanFile(&s, dir, fd.cFileName) < 0) {
                FindClose(find);
                FreeScannedPluginTable(s.t);
                return NULL;
            }
        } while (FindNextFileW(find, &fd));
        FindClose(find);
    }
    PLUGINTABLE *t = s.t;
    t->pLibs = (PLUGINLIB *)Shrink(t->pLibs, t->nLibs, sizeof(PLUGINLIB));
    t->pDomains = (PLUGINDOMAIN *)Shrink(t->pDomains, t->nDomains, sizeof(PLUGINDOMAIN));
    return t;
}

PLUGINTABLE *ScanPlugins(void)
{
    const wchar_t *dir = GetProgramDirW();
    if (dir) return ScanPluginsIn(dir);
    // No program folder: nothing to list, which is not a failure.
    return (PLUGINTABLE *)calloc(1, sizeof(PLUGINTABLE));
}
