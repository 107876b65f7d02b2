// Proxy set-up: proxy addresses reach libcurl and the engine only through the environment
// variables "http_proxy", "https_proxy", "ftp_proxy" and "all_proxy".
#include "shell_internal.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Turns proxy addresses from the registry's system settings or from the INI file into environment
// variables. SetProxyVariable changes a variable and its entry in OwnValues under one lock, so a
// save can tell the program's own values from inherited ones. Address arrays keep the slot order
// HTTP, FTP, SOCKS, and a first octet of 0 means an empty slot. The readers leave a slot alone
// when they find nothing for it, so callers zero the array first.
static const char *const OwnNames[4] = {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy"};
// What the program itself last put into each variable (NULL: it never set one).
static char *OwnValues[4];

// The match is exact and case-sensitive; any other name gives -1 and has no remembered value.
static int OwnIndex(const char *name)
{
    for (int i = 0; i < 4; i++)
        if (strcmp(OwnNames[i], name) == 0) return i;
    return -1;
}

// The pointer belongs to OwnValues, and the next successful SetProxyVariable for that name frees
// it, so hold LockProxyEnv while using it. NULL means the program never set the variable; an empty
// string means it removed it.
const char *GetOwnProxyValue(const char *name)
{
    int i = name ? OwnIndex(name) : -1;
    return i >= 0 ? OwnValues[i] : NULL;
}

int IsStorableProxyValue(const char *value)
{
    if (!value || !*value) return 0;
    // A line break would break the file's lines; user:password@ is a secret.
    return !strchr(value, '\r') && !strchr(value, '\n') && !strchr(value, '@');
}

// Returns 0, 22 for a bad name or a line break, or 12 when memory or _putenv fails. A NULL value
// counts as empty and removes the variable. Names outside OwnNames are set but not remembered.
int SetProxyVariable(const char *name, const char *value)
{
    if (!name || !*name || strchr(name, '=')) return 22;
    if (!value) value = "";
    if (strchr(value, '\r') || strchr(value, '\n')) return 22;
    size_t n = strlen(name) + strlen(value) + 2;
    char *entry = (char *)malloc(n);
    // Copied before the variable changes, so running out of memory leaves both the environment and
    // the record as they were.
    char *own = _strdup(value);
    if (!entry || !own) {
        free(entry);
        free(own);
        return 12;
    }
    snprintf(entry, n, "%s=%s", name, value);
    LockProxyEnv();
    int rc = _putenv(entry);  // keeps its own copy; "name=" removes the variable
    int i = OwnIndex(name);
    if (rc == 0 && i >= 0) {
        free(OwnValues[i]);
        OwnValues[i] = own;
        // The table owns the copy now; the free below then does nothing. After a failure or for an
        // unknown name it releases the copy.
        own = NULL;
    }
    UnlockProxyEnv();
    free(entry);
    free(own);
    return rc == 0 ? 0 : 12;
}

// Reads a number as atoi does (blanks, a sign, digits), without overflow: the value wraps
// modulo 2^32, so its low bits are those of the written number.
static const char *ReadNumber(const char *p, uint32_t *value)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
    int neg = 0;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    // Unsigned arithmetic makes the wrap well defined: "-1" gives 4294967295, whose low byte is
    // 255.
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10u + (uint32_t)(*p++ - '0');
    *value = neg ? 0u - v : v;
    return p;
}

// Returns 0, 22 for NULL, or 9 when a dot or the colon is missing; octets read before a failure
// stay in addr. Parts are cut to their width, not range-checked, so a caller that needs an exact
// match must format the result and compare, as ParseShownProxy does.
uint8_t ParseIpPort(const char *text, PROXYADDR *addr)
{
    if (!text) return 22;
    const char *p = text;
    uint32_t v;
    for (int i = 0; i < 4; i++) {
        // A part without digits reads as 0, so a host name such as "proxy.lan:8080" leaves ip[0]
        // at 0, the mark of an empty slot.
        p = ReadNumber(p, &v);
        addr->ip[i] = (uint8_t)v;
        if (i < 3) {
            p = strchr(p, '.');
            if (!p) return 9;
            p++;
        }
    }
    p = strchr(p, ':');
    if (!p) return 9;
    ReadNumber(p + 1, &v);
    addr->port = (uint16_t)v;
    return 0;
}

void ParseSystemProxyText(const char *text, PROXYADDR addr[3])
{
    if (!text) return;
    if (!strchr(text, '=')) {
        ParseIpPort(text, &addr[PROXY_HTTP]);
        ParseIpPort(text, &addr[PROXY_FTP]);
        return;
    }
    // There is one slot for both, and the https entry wins. The search for "http=" cannot hit
    // "https=", where an 's' stands before the '='.
    const char *p = strstr(text, "https=");
    if (p)
        ParseIpPort(p + 6, &addr[PROXY_HTTP]);
    else if ((p = strstr(text, "http=")))
        ParseIpPort(p + 5, &addr[PROXY_HTTP]);
    if ((p = strstr(text, "ftp="))) ParseIpPort(p + 4, &addr[PROXY_FTP]);
    if ((p = strstr(text, "socks="))) ParseIpPort(p + 6, &addr[PROXY_SOCKS]);
}

void ReadSystemProxies(PROXYADDR addr[3])
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                      0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD enable = 0, size = sizeof(enable), type = 0;
    if (RegQueryValueExA(key, "ProxyEnable", NULL, &type, (BYTE *)&enable, &size) != ERROR_SUCCESS ||
        size != sizeof(enable) || enable == 0) {
        RegCloseKey(key);
        return;
    }
    // Only a text value is read, into a buffer one longer than its size and terminated.
    size = 0;
    // With no buffer this call only reports type and size; the limit bounds the allocation.
    if (RegQueryValueExA(key, "ProxyServer", NULL, &type, NULL, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size > 65536) {
        RegCloseKey(key);
        return;
    }
    char *text = (char *)malloc(size + 1);
    if (!text) {
        RegCloseKey(key);
        return;
    }
    DWORD got = size;
    // The value may have changed since its size was asked for, so type and size are checked again.
    LONG rc = RegQueryValueExA(key, "ProxyServer", NULL, &type, (BYTE *)text, &got);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && type == REG_SZ && got <= size) {
        // Registry text may be stored without a terminator; the extra byte leaves room for one
        // even when got equals size.
        text[got] = 0;
        ParseSystemProxyText(text, addr);
    }
    free(text);
}

void ApplySystemProxies(void)
{
    static const char *const names[3] = {"http_proxy", "ftp_proxy", "all_proxy"};
    PROXYADDR addr[3];
    memset(addr, 0, sizeof(addr));
    ReadSystemProxies(addr);
    for (int i = 0; i < 3; i++) {
        // An empty slot leaves its variable as it was; it does not remove it.
        if (!addr[i].ip[0]) continue;
        char value[32];
        snprintf(value, sizeof(value), "%u.%u.%u.%u:%u", addr[i].ip[0], addr[i].ip[1], addr[i].ip[2],
                 addr[i].ip[3], addr[i].port);
        SetProxyVariable(names[i], value);
    }
}

// A UTF-16 value as 8-bit text of the ANSI code page, sized by the conversion itself.
static char *NarrowCopy(const WCHAR *w)
{
    // The length -1 makes the count include the terminator.
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, NULL, 0, NULL, NULL);
    if (n <= 0) return NULL;
    char *a = (char *)malloc(n);
    if (!a) return NULL;
    if (!WideCharToMultiByte(CP_ACP, 0, w, -1, a, n, NULL, NULL)) a[0] = 0;
    a[n - 1] = 0;
    return a;
}

// Passes each text on as written, without ParseIpPort, so host names work here too. ProxyHTTP
// serves both http and https. The range must be that of the section holding these keys; a missing
// key leaves its variable alone.
void ApplyManualProxies(WCHAR *buf, DWORD len, IniSectionRange *range)
{
    static const struct { const WCHAR *key; const char *var1, *var2; } keys[3] = {
        {L"ProxyHTTP", "http_proxy", "https_proxy"},
        {L"ProxyFTP", "ftp_proxy", NULL},
        {L"ProxySOCKS", "all_proxy", NULL},
    };
    for (int i = 0; i < 3; i++) {
        WCHAR value[244];
        if (IniGetStrW(buf, len, keys[i].key, value, 244, range) != INI_OK) continue;
        char *a = NarrowCopy(value);
        if (!a) continue;
        SetProxyVariable(keys[i].var1, a);
        if (keys[i].var2) SetProxyVariable(keys[i].var2, a);
        free(a);
    }
}

// Reads the file afresh and only fills addr; the environment stays untouched until the proxy page
// is committed. A failure on the way leaves the remaining slots as the caller set them.
void ReadIniProxies(PROXYADDR addr[3])
{
    wchar_t path[MAX_PATH];
    if (GetProgramFilePathW(L"settings.ini", path, MAX_PATH)) return;
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD len = 0;
    WCHAR *buf = IniWInit(h, &len);
    CloseHandle(h);
    if (!buf) return;
    IniSectionRange r;
    if (IniSetSectionW(buf, len, L"GENERAL", &r) == INI_OK) {
        static const WCHAR *const keys[3] = {L"ProxyHTTP", L"ProxyFTP", L"ProxySOCKS"};
        for (int i = 0; i < 3; i++) {
            WCHAR value[244];
            if (IniGetStrW(buf, len, keys[i], value, 244, &r) != INI_OK) continue;
            char *a = NarrowCopy(value);
            if (a) ParseIpPort(a, &addr[i]);
            free(a);
        }
    }
    free(buf);
}
