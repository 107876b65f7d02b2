// Turning a planned peer slot into a running libcurl transfer.
#include "engine_internal.h"
#include "QavoShare.h"
#include <curl/curl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const long RECEIVE_BUFFER = 256 * 1024;
static const char PROTOCOLS[] = "http,https,ftp,ftps";

// Options every start sets, so that a reused (or reset) handle never runs with stale or
// missing ones. Returns the first refused option's code.
static CURLcode baseOptions(LDB *p, PEERSLOT *s)
{
    CURL *h = s->handle;
    CURLcode c;
#define SET(opt, val) if ((c = curl_easy_setopt(h, opt, val)) != CURLE_OK) return c
    SET(CURLOPT_VERBOSE, 1L);
    SET(CURLOPT_FILETIME, 1L);
    SET(CURLOPT_COOKIEFILE, "");
    SET(CURLOPT_STDERR, p->pLogStream ? p->pLogStream : stderr);
    SET(CURLOPT_DEBUGFUNCTION, cfDebugProc);
    SET(CURLOPT_DEBUGDATA, p);
    SET(CURLOPT_AUTOREFERER, 1L);
    SET(CURLOPT_PROTOCOLS_STR, PROTOCOLS);
    SET(CURLOPT_REDIR_PROTOCOLS_STR, PROTOCOLS);
    SET(CURLOPT_MAXREDIRS, 30L);
    SET(CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    SET(CURLOPT_PRIVATE, s);
#undef SET
    // The user agent and "all_proxy" are read under the lock that guards the environment.
    char proxy[1024];
    proxy[0] = 0;
    LockProxyEnv();
    c = curl_easy_setopt(h, CURLOPT_USERAGENT, p->UserAgent ? p->UserAgent : Settings.DefUserAgent);
    const char *env = getenv("all_proxy");
    bool hasProxy = env && *env;
    if (hasProxy) {
        strncpy(proxy, env, sizeof proxy - 1);
        proxy[sizeof proxy - 1] = 0;
    }
    UnlockProxyEnv();
    if (c != CURLE_OK) return c;
    if (hasProxy) {
        char shown[1100];
        size_t n = cfMaskSecrets(proxy, strlen(proxy), shown, sizeof shown - 1);
        shown[n] = 0;
        cfLogPrintf(p, "настраиваю SOCKS проксю...");
        if (curl_easy_setopt(h, CURLOPT_PROXY, proxy) != CURLE_OK)
            cfLogPrintf(p, "CURL отверг подаваемую проксю!!!\n");
        else
            cfLogPrintf(p, "прокси установлен в: %s\n", shown);
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, (long)CURLPROXY_SOCKS5);
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, (char *)NULL);
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, (long)CURLPROXY_HTTP);
    }
    return CURLE_OK;
}

// Whether the file at path holds no byte (or is not there): only then is a target that the
// task emptied after a change still its own. One that got bytes since (the user saved a file
// of that name, or the path now names another file) is somebody else's.
static bool holdsNothing(const wchar_t *path)
{
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &a)) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
    }
    return !(a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !a.nFileSizeHigh && !a.nFileSizeLow;
}

// Opens the target file at a peer start (named from the URL when sPath is a folder).
// Returns 1 when the task has its target or it is to be created at the first data.
static uint8_t openTargetAtStart(LDB *p, PEERSLOT *s)
{
    PEERTAIL *t = cfTail(p);
    size_t n = p->sPath ? wcslen(p->sPath) : 0;
    if (n == 0 || p->sPath[n - 1] == '\\') {
        if (!p->url || !GetNameInUrl(p->url, NULL)) return 1;   // named at the first data
        if (!cfMakeTargetPath(p->url, &p->sPath)) {
            s->hr = HR_NOMEMORY;
            p->state = LDBS_IDLE;
            return 0;
        }
        cfPost(p->pInCom, UM_LOADPATH, 0, p);
    }
    DWORD disposition = CREATE_NEW;
    bool truncate = false;
    if (t && t->ownTarget && !p->dat_recv && !holdsNothing(p->sPath)) t->ownTarget = 0;
    if (p->dat_recv) {
        disposition = OPEN_EXISTING;
    } else if ((p->flags & LDBF_OVERWRITE) || (t && t->ownTarget)) {
        // Replaced only when validated data arrive; the task's own target emptied after a
        // change on the server is opened as it is, not taken for somebody else's file.
        disposition = OPEN_ALWAYS;
        truncate = true;
        p->flags &= ~LDBF_OVERWRITE;
    }
    HANDLE f = INVALID_HANDLE_VALUE;
    DWORD e = ERROR_BAD_PATHNAME;
    if (cfIsSafeTargetPathW(p->sPath)) {
        f = CreateFileMkDirW(p->sPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, disposition,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, NULL);
        e = GetLastError();
    }
    if (f == INVALID_HANDLE_VALUE) {
        s->hr = HR_FROM_SYSTEM(e);
        cfLogPrintf(p, "Не удалось открыть целевой файл с ошибкой %i\n", (int)e);
        p->state = LDBS_IDLE;
        return 0;
    }
    p->stream = f;
    if (t) {
        t->openedTarget = 1;
        t->truncatePending = truncate;
        t->createdFile = disposition == CREATE_NEW || (disposition == OPEN_ALWAYS && e != ERROR_ALREADY_EXISTS);
    }
    return 1;
}

// cfStartPeer: makes or reuses the slot's easy handle, sets its options, opens the target
// when none is open and adds the handle to the multi handle. 1 started; 0 failed with the
// code in the slot's hr (and state 0 for a failure to make the handle, name or file).
uint8_t cfStartPeer(CURLM *multi, LDB *p, uint8_t slot)
{
    if (slot == CF_NOSLOT || !p || !p->pPeers || slot >= p->nCWRalloc) return 0;
    PEERSLOT *s = &p->pPeers[slot];
    if (!s->handle) {
        s->handle = curl_easy_init();
        if (!s->handle) {
            cfLogPrintf(p, "Не удалось создать пир CURL с ошибкой %i (%s)", 2, curl_easy_strerror(CURLE_FAILED_INIT));
            s->hr = HR_FROM_CURL(CURLE_FAILED_INIT);
            p->state = LDBS_IDLE;
            return 0;
        }
    }
    CURL *h = s->handle;
    HEADERCAPTURE *cap = (HEADERCAPTURE *)p->Headers;
    if (cap && LDBS_ISRUNNING(p->state) && cap->key == HEADERCAPTURE_ANY) cap->key = h;
    CURLcode c = baseOptions(p, s);
    if (c != CURLE_OK) {
        s->hr = HR_FROM_CURL(c);
        return 0;
    }
    if (!(p->flags & LDBF_INMEMORY) && !p->stream && !openTargetAtStart(p, s)) return 0;
#define SET(opt, val) if ((c = curl_easy_setopt(h, opt, val)) != CURLE_OK) { s->hr = HR_FROM_CURL(c); return 0; }
    SET(CURLOPT_FOLLOWLOCATION, 1L);
    PEERTAIL *tail = cfTail(p);
    SET(CURLOPT_FRESH_CONNECT, tail && tail->freshConnect ? 1L : 0L);
    SET(CURLOPT_URL, p->url);
    SET(CURLOPT_COOKIE, p->cookies && *p->cookies ? p->cookies : (char *)NULL);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 0L);
    SET(CURLOPT_WRITEFUNCTION, cfFirstWriteProc);
    SET(CURLOPT_WRITEDATA, s);
    SET(CURLOPT_RANGE, (char *)NULL);
    SET(CURLOPT_RESUME_FROM_LARGE, (curl_off_t)0);
    SET(CURLOPT_HTTPHEADER, (struct curl_slist *)NULL);
    if (s->dat_in && p->dat_all) {
        // Every ranged request names the file it continues: a changed file answers whole.
        PEERTAIL *t = cfTail(p);
        if (t && t->ifRange) SET(CURLOPT_HTTPHEADER, t->ifRange);
        if (p->flags & LDBF_RANGEHDR) {
            if (s->dat_sz)
                snprintf(s->range, sizeof s->range, "%" PRIu64 "-%" PRIu64, s->dat_in, s->dat_in + s->dat_sz);
            else
                snprintf(s->range, sizeof s->range, "%" PRIu64 "-", s->dat_in);
            SET(CURLOPT_RANGE, s->range);
        } else {
            SET(CURLOPT_RESUME_FROM_LARGE, (curl_off_t)s->dat_in);
        }
    }
#undef SET
    CURLMcode mc = curl_multi_add_handle(multi, h);
    if (mc != CURLM_OK) {
        s->hr = HR_FROM_CURLM(mc);
        return 0;
    }
    s->active = PEER_RUNNING;
    if (PEERTAIL *t = cfTail(p)) t->ran = 1;
    cfLogPrintf(p, "Пир %i: Создан\n", (int)slot);
    return 1;
}
