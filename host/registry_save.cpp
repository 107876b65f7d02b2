// The save of a rescanned plug-in table into the PLUGINS section of "settings.ini": the two
// texts with their lengths, written so that the next start reads back the same table, and
// the file replaced only as a whole (the rest of it passes through unchanged).
#include "registry_internal.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// A growing UTF-16 text.
typedef struct WTEXT {
    wchar_t *p;
    size_t   len, cap;
    bool     failed;
} WTEXT;

static void Append(WTEXT *w, const wchar_t *s, size_t n)
{
    if (w->failed) return;
    if (n > 0x7FFFFFFF - w->len) {
        w->failed = true;
        return;
    }
    if (w->len + n + 1 > w->cap) {
        size_t cap = w->cap ? w->cap : 256;
        while (cap < w->len + n + 1) cap *= 2;
        wchar_t *p = (wchar_t *)realloc(w->p, cap * sizeof(wchar_t));
        if (!p) {
            w->failed = true;
            return;
        }
        w->p = p;
        w->cap = cap;
    }
    memcpy(w->p + w->len, s, n * sizeof(wchar_t));
    w->len += n;
    w->p[w->len] = 0;
}

// Appends a UTF-8 text; with clean set, blanks, ";" and control characters become '_'
// (they would cut the entry differently when it is read back).
static void AppendUtf8(WTEXT *w, const char *text, bool clean)
{
    if (!text || !*text) return;
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t *tmp = n > 0 ? (wchar_t *)malloc((size_t)n * sizeof(wchar_t)) : NULL;
    if (!tmp || !MultiByteToWideChar(CP_UTF8, 0, text, -1, tmp, n)) {
        free(tmp);
        w->failed = true;
        return;
    }
    if (clean)
        for (int i = 0; i < n - 1; i++)
            if (tmp[i] == L' ' || tmp[i] == L';' || tmp[i] < 0x20) tmp[i] = L'_';
    Append(w, tmp, (size_t)n - 1);
    free(tmp);
}

static void AppendNumber(WTEXT *w, uint32_t v)
{
    wchar_t digits[12];
    int n = 0;
    do {
        digits[11 - n++] = (wchar_t)(L'0' + v % 10);
        v /= 10;
    } while (v);
    Append(w, digits + 12 - n, (size_t)n);
}

// Library index k of a host, for either table form; 0xFFFFFFFF when it names none.
static uint32_t HostLib(const PLUGINTABLE *t, const PLUGINDOMAIN *d, uint32_t k)
{
    if (PLUGINTABLE_ISSCAN(t)) return PluginScanIndex(d, k);
    int32_t i = iddLibIndex(t, d->ppLibs[k]);
    return i ? (uint32_t)i - 1 : 0xFFFFFFFFu;
}

// Libs: "file name" per library, joined by ";".
static void BuildLibs(WTEXT *w, const PLUGINTABLE *t)
{
    for (uint32_t i = 0; t->pLibs && i < t->nLibs; i++) {
        if (i) Append(w, L";", 1);
        if (t->pLibs[i].szFile) {
            AppendUtf8(w, t->pLibs[i].szFile, true);
            Append(w, L" ", 1);
        }
        AppendUtf8(w, t->pLibs[i].szName, true);
    }
}

// Domains: "host i,j" per usable host, joined by ";". A host left without a library is
// written without its blank: "host " would read back as served by library 0.
static void BuildDomains(WTEXT *w, const PLUGINTABLE *t)
{
    bool first = true;
    for (uint32_t i = 0; t->pDomains && i < t->nDomains; i++) {
        const PLUGINDOMAIN *d = &t->pDomains[i];
        if (!d->szDomain || !RegUsableHost(d->szDomain, strlen(d->szDomain))) continue;
        if (!first) Append(w, L";", 1);
        first = false;
        AppendUtf8(w, d->szDomain, false);
        bool any = false;
        for (uint32_t k = 0; d->ppLibs && k < d->nLibs; k++) {
            uint32_t lib = HostLib(t, d, k);
            if (lib >= t->nLibs) continue;
            Append(w, any ? L"," : L" ", 1);
            any = true;
            AppendNumber(w, lib);
        }
    }
}

// Sets the four keys in their order; 0 done, 14 a key could not be set.
static uint8_t SetPluginKeys(WCHAR **buf, DWORD *len, const WTEXT *libs, const WTEXT *domains)
{
    IniSectionRange r;
    if (SelectOrCreateSection(buf, len, L"PLUGINS", &r)) return 14;
    const wchar_t *empty = L"";
    if (IniSetNumW(buf, len, L"LibsSz", (long long)libs->len, &r) != INI_OK ||
        IniSetStrW(buf, len, L"Libs", libs->p ? libs->p : empty, (DWORD)libs->len, &r) != INI_OK ||
        IniSetNumW(buf, len, L"DomainsSz", (long long)domains->len, &r) != INI_OK ||
        IniSetStrW(buf, len, L"Domains", domains->p ? domains->p : empty, (DWORD)domains->len, &r) != INI_OK)
        return 14;
    return 0;
}

uint8_t SavePluginTableTo(const wchar_t *path, const PLUGINTABLE *table)
{
    if (!table) return 12;
    WTEXT libs = {}, domains = {};
    BuildLibs(&libs, table);
    BuildDomains(&domains, table);
    uint8_t result = 0;
    WCHAR *buf = NULL;
    DWORD len = 0, err = 0;
    if (libs.failed || domains.failed) {
        result = 12;
    } else {
        // Only an existing file, and nobody else's handle on it while it is read.
        HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
        if (h == INVALID_HANDLE_VALUE) {
            result = 5;
        } else {
            buf = ReadSavableSettings(h, &len, &err);
            CloseHandle(h);
            if (!buf) result = 12;
        }
    }
    if (!result) result = SetPluginKeys(&buf, &len, &libs, &domains);
    if (!result) {
        DWORD chars = (DWORD)wcsnlen(buf, len);
        if (!chars || ReplaceSettingsFile(path, buf, chars)) result = 40;
    }
    free(buf);
    free(libs.p);
    free(domains.p);
    return result;
}

uint8_t SavePluginTable(const PLUGINTABLE *table)
{
    wchar_t path[MAX_PATH];
    if (!table) return 12;
    if (GetProgramFilePathW(L"settings.ini", path, MAX_PATH)) return 5;
    return SavePluginTableTo(path, table);
}
