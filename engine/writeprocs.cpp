// libcurl's write functions: the checks at a peer's first chunk, then storing every chunk
// into the target file (one positioned write) or the memory buffer.
#include "engine_internal.h"
#include <curl/curl.h>
#include <string.h>

static const size_t RAM_LIMIT = 0x2FFFFFF;    // largest memory-mode page
static const size_t RAM_FIRST = 4096;          // first buffer when the size is unknown

static bool isHttp(CURL *h)
{
    char *scheme = NULL;
    if (curl_easy_getinfo(h, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme) return true;
    return (scheme[0] | 0x20) == 'h';
}

static int32_t systemHr(DWORD e)
{
    return e ? HR_FROM_SYSTEM(e) : HR_NOMEMORY;
}

// Records a changed effective URL: url becomes "effective\0previous\0\0".
static bool noteEffectiveUrl(PEERSLOT *s, const char *eff)
{
    LDB *p = s->pLDB;
    const char *old = p->url ? p->url : "";
    if (!strcmp(eff, old)) return true;
    size_t a = strlen(eff), b = strlen(old);
    char *list = (char *)LocalAlloc(LMEM_FIXED, a + b + 3);
    if (!list) {
        s->hr = systemHr(GetLastError());
        return false;
    }
    memcpy(list, eff, a + 1);
    memcpy(list + a + 1, old, b + 1);
    list[a + b + 2] = 0;
    COMMTHRDSTRUCT *pCom = p->pInCom;
    if (pCom) cfLockList(pCom);
    char *prev = p->url;
    p->url = list;
    if (pCom) cfUnlockList(pCom);
    if (prev) LocalFree(prev);
    return true;
}

// cfOpenTargetAtData: the target of a task whose URL had no file name: named from url
// (the effective URL), "(N)" added while the name is taken, then created.
uint8_t cfOpenTargetAtData(PEERSLOT *s, const char *url, bool lockHeld)
{
    LDB *p = s->pLDB;
    PEERTAIL *t = cfTail(p);
    COMMTHRDSTRUCT *lockCom = lockHeld ? NULL : p->pInCom;   // the lock to take for a new sPath
    size_t n = p->sPath ? wcslen(p->sPath) : 0;
    if (n == 0 || p->sPath[n - 1] == '\\') {
        if (lockCom) cfLockList(lockCom);
        wchar_t *made = cfMakeTargetPath(url, &p->sPath);
        if (lockCom) cfUnlockList(lockCom);
        if (!made) {
            s->hr = HR_NOMEMORY;
            return 0;
        }
    }
    DWORD disposition = CREATE_NEW;
    bool truncate = false;
    if (p->flags & LDBF_OVERWRITE) {
        disposition = OPEN_ALWAYS;
        truncate = true;
        p->flags &= ~LDBF_OVERWRITE;
    }
    HANDLE f = INVALID_HANDLE_VALUE;
    DWORD e = ERROR_BAD_PATHNAME;
    for (int8_t mode = 0;; mode = 1) {
        if (!cfIsSafeTargetPathW(p->sPath)) {
            e = ERROR_BAD_PATHNAME;
            break;
        }
        f = CreateFileMkDirW(p->sPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, disposition,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, NULL);
        e = GetLastError();
        if (f != INVALID_HANDLE_VALUE || e != ERROR_FILE_EXISTS) break;
        if (lockCom) cfLockList(lockCom);
        wchar_t *renamed = cfMakeUniqueName(&p->sPath, mode);
        if (lockCom) cfUnlockList(lockCom);
        if (!renamed) {
            e = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
    }
    if (f == INVALID_HANDLE_VALUE) {
        s->hr = HR_FROM_SYSTEM(e);
        cfLogPrintf(p, "Не удалось открыть целевой файл с ошибкой %i\n", (int)e);
        return 0;
    }
    p->stream = f;
    if (t) {
        t->openedTarget = 1;
        t->truncatePending = truncate;
        t->createdFile = disposition == CREATE_NEW || e != ERROR_ALREADY_EXISTS;
    }
    cfPost(p->pInCom, UM_LOADPATH, 0, p);
    return 1;
}

// The first buffer of a memory-mode task. Returns false to stop the transfer.
static bool firstRamBuffer(PEERSLOT *s, PEERTAIL *t)
{
    LDB *p = s->pLDB;
    uint64_t want = p->dat_all ? p->dat_all : RAM_FIRST;
    if (want > RAM_LIMIT) {
        cfLogPrintf(p, "Err: размер указанных на приём данных не позволяет загрузить их в режиме записи ОЗУ\n");
        return false;
    }
    void *b = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, (size_t)want + 1);
    if (!b) {
        s->hr = systemHr(GetLastError());
        cfLogPrintf(p, "Err: не удалось выделить память под приём, код %lu\n", GetLastError());
        return false;
    }
    COMMTHRDSTRUCT *pCom = p->pInCom;
    if (pCom) cfLockList(pCom);
    p->stream = b;
    if (pCom) cfUnlockList(pCom);
    if (t) t->ramCap = (size_t)want;
    return true;
}

// Without a known size nothing is resumed: the first data fetch the whole file from byte 0
// again. What an earlier run stored goes, and the target is emptied before these bytes are
// written, so nothing of another answer stays behind their end. (libcurl may hand the first
// read to this function in several pieces: only the first piece, nothing written yet, counts.)
static void dropEarlierRun(PEERSLOT *s, LDB *p, PEERTAIL *t)
{
    if (s->wrote || !p->pDone || (p->pDone[0].in == p->pDone[0].out && !p->dat_recv)) return;
    COMMTHRDSTRUCT *pCom = p->pInCom;
    if (pCom) cfLockList(pCom);
    memset(p->pDone, 0, p->nCWRalloc * sizeof(DONERANGE));
    st64(&p->dat_recv, 0);
    if (pCom) cfUnlockList(pCom);
    if (t) t->truncatePending = 1;
}

size_t cfFirstWriteProc(const void *data, size_t size, size_t count, PEERSLOT *s)
{
    LDB *p = s->pLDB;
    CURL *h = s->handle;
    const bool memory = (p->flags & LDBF_INMEMORY) != 0;
    const bool http = isHttp(h);
    PEERTAIL *t = cfTail(p);
    if (s->hr) return 0;        // told to stop before its first data
    char *eff = NULL;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff && !noteEffectiveUrl(s, eff))
        return 0;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // An error or an unfollowed redirect in file mode: the peer ends with the status, nothing
    // is sized or stored.
    if (http && status >= 300 && !memory) {
        p->mpNoAllow |= MPNA_HTTPSTATUS;
        s->hr = (int32_t)status;
        return 0;
    }
    if (http && status < 300) {
        switch (cfCheckAnswer(s, status)) {
        case ANSWER_CHANGED:
            cfNoteChanged(p);
            s->hr = HR_BADRESUME;
            return 0;
        case ANSWER_BADRANGE:
            p->mpNoAllow |= MPNA_NORESUME;
            s->hr = HR_BADRESUME;
            cfLogPrintf(p, "Msg: сервер на RESUME вопрос дал неадекватный ответ. Докачка невозможна\n");
            return 0;
        case ANSWER_OK:
            break;
        }
    }
    if (!memory && !p->stream && !cfOpenTargetAtData(s, p->url, false)) return 0;
    curl_off_t cl = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) != CURLE_OK) cl = -1;
    if (p->dat_all == 0) {
        if (!memory) dropEarlierRun(s, p, t);
        if (cl > 0) {
            st64(&p->dat_all, (uint64_t)cl);
            if (http && status < 300) cfKeepValidator(p, h);
            cfPost(p->pInCom, UM_LOADSIZE, 0, p);
        } else {
            p->mpNoAllow |= MPNA_NORESUME;
            if (t) t->sizeUnknown = 1;
        }
    } else if (!(t && t->sizeUnknown)) {
        uint64_t v = cl > 0 ? (uint64_t)cl : 0;
        if (v != p->dat_all - s->dat_in && !(s->dat_sz && v == s->dat_sz + 1)) {
            p->mpNoAllow |= MPNA_NORESUME;
            s->hr = HR_BADRESUME;
            cfLogPrintf(p, "Msg: сервер на RESUME вопрос дал неадекватный ответ. Докачка невозможна\n");
            return 0;
        }
    }
    if (http) {
        if (status >= 300) {
            p->mpNoAllow |= MPNA_HTTPSTATUS;
        } else if (s->dat_in != 0 && status != 206) {
            s->hr = HR_NORESUME;
            p->mpNoAllow |= MPNA_NORESUME;
            cfLogPrintf(p, "Msg: сервер не поддерживает докачку\n");
            return 0;
        }
    }
    cfTrimDonorPeer(s);
    p->mpNoAllow &= ~MPNA_NEWPEER;
    if (s->hr != 0) {
        cfLogPrintf(p, "Msg: пир создан успешно, но нет смысла в его работе. Число разрешённых пиров сокращено \n");
        return 0;
    }
    if (!memory) {
        if (t && t->truncatePending) {
            LARGE_INTEGER zero;
            zero.QuadPart = 0;
            if (!SetFilePointerEx((HANDLE)p->stream, zero, NULL, FILE_BEGIN) || !SetEndOfFile((HANDLE)p->stream)) {
                DWORD e = GetLastError();
                s->hr = HR_FROM_SYSTEM(e);
                cfLogPrintf(p, "Err: не удалось очистить целевой файл, код %lu\n", e);
                return 0;
            }
            t->truncatePending = 0;
        }
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, cfWriteFileProc);
        return cfWriteFileProc(data, size, count, s);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, cfWriteRamProc);
    if (!p->stream && !firstRamBuffer(s, t)) return 0;
    return cfWriteRamProc(data, size, count, s);
}

// The stop rules common to both stores: a bounded part that is full ends with
// HR_PARTDONE; a set hr (a stop, a pointless peer) ends the transfer.
static size_t afterStore(PEERSLOT *s, size_t bytes)
{
    if (s->dat_sz && s->wrote > s->dat_sz) {
        s->hr = HR_PARTDONE;
        return 0;
    }
    return s->hr ? 0 : bytes;
}

size_t cfWriteFileProc(const void *data, size_t size, size_t count, PEERSLOT *s)
{
    LDB *p = s->pLDB;
    const size_t bytes = size * count;
    const uint64_t at = s->dat_in + s->wrote;
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.Offset = (DWORD)at;
    ov.OffsetHigh = (DWORD)(at >> 32);
    DWORD written = 0;
    SetLastError(0);
    if (!WriteFile((HANDLE)p->stream, data, (DWORD)bytes, &written, &ov) || written != bytes) {
        DWORD e = GetLastError();
        s->hr = HR_FROM_SYSTEM(e);
        cfLogPrintf(p, "Err: ошибка записи в целевой файл, код %lu\n", e);
        return 0;
    }
    // Bytes stored before (the start of a neighbouring part, a range fetched again) count once.
    const uint64_t fresh = cfFreshBytes(s, at, written);
    st64(&s->wrote, s->wrote + written);
    st64Release(&p->dat_recv, p->dat_recv + fresh);
    cfPostProgress(p);
    return afterStore(s, bytes);
}

size_t cfWriteRamProc(const void *data, size_t size, size_t count, PEERSLOT *s)
{
    LDB *p = s->pLDB;
    PEERTAIL *t = cfTail(p);
    const size_t bytes = size * count;
    const uint64_t at = s->dat_in + s->wrote, end = at + bytes;
    size_t cap = t ? t->ramCap : (size_t)p->dat_all;
    if (end > cap) {
        // Grow geometrically, never beyond the largest page.
        if (end > RAM_LIMIT) {
            cfLogPrintf(p, "Err: размер указанных на приём данных не позволяет загрузить их в режиме записи ОЗУ\n");
            return 0;
        }
        uint64_t want = cap ? cap : RAM_FIRST;
        while (want < end) want *= 2;
        if (want > RAM_LIMIT) want = RAM_LIMIT;
        void *b = LocalReAlloc(p->stream, (size_t)want + 1, LMEM_MOVEABLE | LMEM_ZEROINIT);
        if (!b) {
            DWORD e = GetLastError();
            s->hr = systemHr(e);
            cfLogPrintf(p, "Err: не удалось выделить память под приём, код %lu\n", e);
            return 0;
        }
        COMMTHRDSTRUCT *pCom = p->pInCom;
        if (pCom) cfLockList(pCom);
        p->stream = b;
        if (pCom) cfUnlockList(pCom);
        cap = (size_t)want;
        if (t) t->ramCap = cap;
    }
    char *buf = (char *)p->stream;
    memcpy(buf + at, data, bytes);
    if (end > p->dat_all) {
        st64(&p->dat_all, end);
        buf[end] = 0;
    }
    const uint64_t fresh = cfFreshBytes(s, at, bytes);
    st64(&s->wrote, s->wrote + bytes);
    st64Release(&p->dat_recv, p->dat_recv + fresh);
    cfPostProgress(p);
    return afterStore(s, bytes);
}
