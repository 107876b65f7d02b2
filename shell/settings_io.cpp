// "settings.ini": loaded once at start-up into the SETTINGS record (with the plug-in registry
// and the proxy environment), written back at exit. The program never creates the file, and
// a save replaces it only as a whole, through a temporary file in the same folder.
#include "shell_internal.h"
#include "external.h"
#include <stdlib.h>
#include <string.h>

// Loading copies the file's keys into the global Settings record, one section at a time, and sets
// the proxy variables and the plug-in table on the way. Saving reads the file again, edits that
// text in memory and passes it to ReplaceSettingsFile. A section must be selected before its keys
// are used, because the range in r tells the INI calls where to look. The user agent pointer is
// changed under LockProxyEnv, the lock that also covers the proxy variables.
static const wchar_t szSettingsFile[] = L"settings.ini";
// The heap copy of the user agent that loading made (DefUserAgent points at it or at the
// built-in text).
static char *LoadedUserAgent;

// DefUserAgent goes back to the built-in text before the heap copy is freed, so the record never
// points at freed memory. A pointer set from elsewhere is kept, and a second call does nothing.
void FreeLoadedUserAgent(void)
{
    if (!LoadedUserAgent) return;
    LockProxyEnv();
    if (Settings.DefUserAgent == LoadedUserAgent) Settings.DefUserAgent = (char *)SETTINGS_DEFUSERAGENT;
    UnlockProxyEnv();
    free(LoadedUserAgent);
    LoadedUserAgent = NULL;
}

static int64_t Clamp64(long long v, long long lo, long long hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Reads the PLUGINS section's two texts (their sizes checked against the text) and builds
// the plug-in registry from them.
static void LoadPluginSection(WCHAR *buf, DWORD len, IniSectionRange *r)
{
    // Both sizes must be present before anything is built; otherwise pPluginTable keeps its value.
    long long libsSz, domainsSz;
    if (IniGetNumW(buf, len, L"LibsSz", &libsSz, r) != INI_OK) return;
    if (IniGetNumW(buf, len, L"DomainsSz", &domainsSz, r) != INI_OK) return;
    // Neither text can be longer than the file that holds it, so larger sizes are refused, which
    // also bounds the allocation.
    if (libsSz < 0 || domainsSz < 0 || libsSz > (long long)len || domainsSz > (long long)len) return;
    // One block holds three texts: wide libs, wide domains, then narrow domains. With LibsSz 10
    // and DomainsSz 4 that is 11 + 5 = 16 units, so domainsW starts at unit 11 and the narrow copy
    // at byte 32 with 5 bytes. The wide parts come first to stay aligned.
    size_t units = (size_t)libsSz + (size_t)domainsSz + 2;
    WCHAR *w = (WCHAR *)malloc(units * sizeof(WCHAR) + (size_t)domainsSz + 1);
    if (!w) return;
    WCHAR *libs = w, *domainsW = w + libsSz + 1;
    char *domains = (char *)(w + units);
    domains[0] = 0;
    if (domainsSz > 0 && IniGetStrW(buf, len, L"Domains", domainsW, (DWORD)domainsSz + 1, r) == INI_OK) {
        int n = WideCharToMultiByte(CP_ACP, WC_COMPOSITECHECK | WC_DEFAULTCHAR, domainsW, -1, domains,
                                    (int)domainsSz + 1, NULL, NULL);
        if (n <= 0) domains[0] = 0;  // does not fit: no hosts
        domains[domainsSz] = 0;
    }
    if (IniGetStrW(buf, len, L"Libs", libs, (DWORD)libsSz + 1, r) != INI_OK) libs[0] = 0;
    libs[libsSz] = 0;
    // Both texts are freed right after this call, so the table must not point into them.
    pPluginTable = ParsePluginTable(domains, libs);
    free(w);
}

// Returns 0, a Windows error, or 8 when the user agent cannot be copied. A missing key leaves its
// field alone, so defaults must be in the record beforehand.
DWORD LoadSettingsFrom(const wchar_t *path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD len = 0;
    WCHAR *buf = IniWInit(h, &len);
    // Taken before CloseHandle, which may change the last error.
    DWORD err = buf ? 0 : GetLastError();
    CloseHandle(h);
    if (!buf) return err ? err : ERROR_INVALID_DATA;

    DWORD result = 0;
    IniSectionRange r;
    long long v;
    if (IniSetSectionW(buf, len, L"GENERAL", &r) == INI_OK) {
        WCHAR text[260];
        if (IniGetStrW(buf, len, L"DefSavePath", text, 260, &r) == INI_OK) {
            text[259] = 0;
            wcscpy(Settings.DefSavePath, text);
        }
        if (IniGetStrW(buf, len, L"DefUserAgent", text, 260, &r) == INI_OK) {
            text[259] = 0;
            int n = WideCharToMultiByte(CP_ACP, 0, text, -1, NULL, 0, NULL, NULL);
            char *agent = n > 0 ? (char *)malloc(n) : NULL;
            if (!agent) {
                result = 8;
                // The remaining keys and sections are skipped, but a system proxy mode already in
                // the record still takes effect below.
                goto done;
            }
            if (!WideCharToMultiByte(CP_ACP, 0, text, -1, agent, n, NULL, NULL)) agent[0] = 0;
            agent[n - 1] = 0;
            // The old copy goes first, while LoadedUserAgent still names it; only then is the new
            // one installed and remembered. Loading again therefore leaks nothing.
            FreeLoadedUserAgent();
            LockProxyEnv();
            Settings.DefUserAgent = agent;
            UnlockProxyEnv();
            LoadedUserAgent = agent;
        }
        if (IniGetNumW(buf, len, L"ProxyMoode", &v, &r) == INI_OK) Settings.ProxyMoode = (int8_t)v;
        // Done here because r still covers GENERAL, where the addresses stand. The mode is tested
        // even if its key was missing; the value already in the record then decides.
        if (Settings.ProxyMoode == 2) ApplyManualProxies(buf, len, &r);
        // Clamped while still 64 bits wide: 4294967297 becomes 10, where a cast to int first would
        // give 1.
        if (IniGetNumW(buf, len, L"MaxLoads", &v, &r) == INI_OK) SetMaxLoads((int)Clamp64(v, 1, 10));
        // A negative number becomes the floor instead of wrapping to a huge block. SaveSettingsTo
        // does not write this key.
        if (IniGetNumW(buf, len, L"MinimalBlock", &v, &r) == INI_OK)
            Settings.MinimalBlock = (uint32_t)Clamp64(v, SETTINGS_MINBLOCK_FLOOR, 0xFFFFFFFFll);
    }
    if (IniSetSectionW(buf, len, L"WINDOW", &r) == INI_OK) {
        if (IniGetNumW(buf, len, L"SizeX", &v, &r) == INI_OK) Settings.SizeX = (int32_t)v;
        if (IniGetNumW(buf, len, L"SizeY", &v, &r) == INI_OK) Settings.SizeY = (int32_t)v;
        for (int i = 0; i < 6; i++) {
            WCHAR key[8] = L"Column0";
            // Index 6 is the digit of "Column0", giving Column0 to Column5; this scheme has room
            // for one digit only.
            key[6] = (WCHAR)(L'0' + i);
            if (IniGetNumW(buf, len, key, &v, &r) == INI_OK) Settings.Column[i] = (uint16_t)v;
        }
    }
    if (IniSetSectionW(buf, len, L"PLUGINS", &r) == INI_OK) LoadPluginSection(buf, len, &r);
done:
    free(buf);
    // System addresses come from the registry and need no buffer, so this also runs after the
    // early exit.
    if (Settings.ProxyMoode == 1) ApplySystemProxies();
    return result;
}

// Reads the file whole and checks that the save may replace it; the INI text or NULL.
static WCHAR *ReadSavableFile(const wchar_t *path, DWORD *len, DWORD *err)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        *err = GetLastError();
        return NULL;
    }
    WCHAR *buf = ReadSavableSettings(h, len, err);
    // Must be closed before the save moves the new file into place: a handle opened without delete
    // sharing would block the replacement.
    CloseHandle(h);
    return buf;
}

// Each slot that is skipped keeps the text its key has in the file. There is no key for
// https_proxy, since loading sets it from ProxyHTTP. The buffer and length go by address because
// an edit may change both.
static void SetProxyKeys(WCHAR **buf, DWORD *len, IniSectionRange *r)
{
    static const struct { const WCHAR *key; const char *var; } keys[3] = {
        {L"ProxyHTTP", "http_proxy"}, {L"ProxyFTP", "ftp_proxy"}, {L"ProxySOCKS", "all_proxy"}};
    for (int i = 0; i < 3; i++) {
        char *value = NULL;
        LockProxyEnv();
        // The pointers from getenv and GetOwnProxyValue hold only until the variable changes, so
        // comparing and copying happen inside the lock and the conversion outside it.
        const char *now = getenv(keys[i].var);
        const char *own = GetOwnProxyValue(keys[i].var);
        // Only a value the program put there itself, and never a secret or a line break.
        if (now && own && strcmp(now, own) == 0 && IsStorableProxyValue(now)) value = _strdup(now);
        UnlockProxyEnv();
        if (!value) continue;
        int n = MultiByteToWideChar(CP_ACP, 0, value, -1, NULL, 0);
        WCHAR *w = n > 0 ? (WCHAR *)malloc(n * sizeof(WCHAR)) : NULL;
        if (w && MultiByteToWideChar(CP_ACP, 0, value, -1, w, n))
            IniSetStrW(buf, len, keys[i].key, w, (DWORD)wcslen(w), r);
        free(w);
        free(value);
    }
}

// Returns 0 or an error. Every exit before ReplaceSettingsFile leaves the file on disk as it was.
DWORD SaveSettingsTo(const wchar_t *path)
{
    DWORD len = 0, err = 0;
    WCHAR *buf = ReadSavableFile(path, &len, &err);
    if (!buf) return err ? err : ERROR_INVALID_DATA;

    // The whole new text is built first; the file is replaced only when it is complete.
    IniSectionRange r;
    // A file without the section gets one. From here r belongs to GENERAL, until WINDOW is
    // selected below.
    if (SelectOrCreateSection(&buf, &len, L"GENERAL", &r)) {
        free(buf);
        return ERROR_INVALID_DATA;
    }
    IniSetStrW(&buf, &len, L"DefSavePath", Settings.DefSavePath, (DWORD)wcslen(Settings.DefSavePath), &r);
    const char *agent = Settings.DefUserAgent ? Settings.DefUserAgent : SETTINGS_DEFUSERAGENT;
    int n = MultiByteToWideChar(CP_ACP, 0, agent, -1, NULL, 0);
    WCHAR *wagent = n > 0 ? (WCHAR *)malloc(n * sizeof(WCHAR)) : NULL;
    // If the conversion fails, the key keeps its text from the file and the save goes on.
    if (wagent && MultiByteToWideChar(CP_ACP, 0, agent, -1, wagent, n)) {
        wagent[n - 1] = 0;
        IniSetStrW(&buf, &len, L"DefUserAgent", wagent, (DWORD)wcslen(wagent), &r);
    }
    free(wagent);
    IniSetNumW(&buf, &len, L"ProxyMoode", Settings.ProxyMoode, &r);
    // In the other modes the address keys stay as they are, so ReadIniProxies can still show them
    // when the user returns to manual mode.
    if (Settings.ProxyMoode == 2) SetProxyKeys(&buf, &len, &r);
    // Only the number itself matters and no other data depends on it, so a relaxed read is enough.
    IniSetNumW(&buf, &len, L"MaxLoads", __atomic_load_n(&Settings.MaxLoads, __ATOMIC_RELAXED), &r);

    if (SelectOrCreateSection(&buf, &len, L"WINDOW", &r)) {
        free(buf);  // the GENERAL changes are dropped with the buffer
        return ERROR_INVALID_DATA;
    }
    IniSetNumW(&buf, &len, L"SizeX", Settings.SizeX, &r);
    IniSetNumW(&buf, &len, L"SizeY", Settings.SizeY, &r);
    for (int i = 0; i < 6; i++) {
        WCHAR key[8] = L"Column0";
        key[6] = (WCHAR)(L'0' + i);
        IniSetNumW(&buf, &len, key, Settings.Column[i], &r);
    }
    // Counts up to the first zero, at most len units. An empty result is an error, so the file is
    // never replaced by an empty one.
    DWORD chars = (DWORD)wcsnlen(buf, len);
    err = chars ? ReplaceSettingsFile(path, buf, chars) : ERROR_INVALID_DATA;
    free(buf);
    return err;
}

// Looks for the file in the program's folder; if the path cannot be built, that error is returned
// and the record stays unchanged.
DWORD LoadSettings(void)
{
    wchar_t path[MAX_PATH];
    DWORD err = GetProgramFilePathW(szSettingsFile, path, MAX_PATH);
    return err ? err : LoadSettingsFrom(path);
}

// Writes the record as it stands, so it must have been filled by defaults or LoadSettings first.
DWORD SaveSettings(void)
{
    wchar_t path[MAX_PATH];
    DWORD err = GetProgramFilePathW(szSettingsFile, path, MAX_PATH);
    return err ? err : SaveSettingsTo(path);
}
