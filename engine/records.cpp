// The engine structure, the task record, its peer block, the list lock and the task's log
// channel.
#include "engine_internal.h"
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static const uint32_t LIST_STEP = 16;   // the list grows and shrinks in steps of 16 places

void cfLockList(COMMTHRDSTRUCT *pCom)
{
    while (__atomic_fetch_or(&pCom->bFlags, (uint8_t)CTS_LOCK, __ATOMIC_ACQUIRE) & CTS_LOCK)
        Sleep(0);
}

void cfUnlockList(COMMTHRDSTRUCT *pCom)
{
    __atomic_fetch_and(&pCom->bFlags, (uint8_t)~CTS_LOCK, __ATOMIC_RELEASE);
}

bool cfOnEngineThread(COMMTHRDSTRUCT *pCom)
{
    return pCom && pCom->dwThreadId && GetCurrentThreadId() == pCom->dwThreadId;
}

// cfInitCOMMTHRDSTRUCT: zeroes the structure, makes the list, initialises libcurl and the
// multi handle. Returns 0, or 1 with the failing step's code in hrError.
uint8_t cfInitCOMMTHRDSTRUCT(COMMTHRDSTRUCT *pCom)
{
    memset(pCom, 0, sizeof(*pCom));
    pCom->cbLDBs = LIST_STEP * sizeof(LDB *);
    pCom->ppLDBs = (LDB **)calloc(1, pCom->cbLDBs);
    if (!pCom->ppLDBs) {
        pCom->cbLDBs = 0;
        pCom->hrError = HR_NOMEMORY;
        return 1;
    }
    CURLcode c = curl_global_init(CURL_GLOBAL_ALL);
    if (c != CURLE_OK) {
        pCom->hrError = HR_FROM_CURL(c);
        return 1;
    }
    pCom->hMulti = curl_multi_init();
    if (!pCom->hMulti) {
        pCom->hrError = HR_CURLM_NOMULTI;
        return 1;
    }
    return 0;
}

// cfUninitCOMMTHRDSTRUCT: stops the engine thread, frees the list (not the tasks) and
// releases libcurl. An engine that does not end within the bounded wait keeps them.
void cfUninitCOMMTHRDSTRUCT(COMMTHRDSTRUCT *pCom)
{
    cfStopCommThread(pCom);
    if (pCom->hThread && WaitForSingleObject(pCom->hThread, 0) == WAIT_TIMEOUT) {
        // The engine did not end in time: what it may still touch is left in place.
        pCom->hrError = HR_FROM_SYSTEM(WAIT_TIMEOUT);
        return;
    }
    free(pCom->ppLDBs);
    if (pCom->hThread) CloseHandle(pCom->hThread);
    CURLMcode c = CURLM_OK;
    if (pCom->hMulti) c = curl_multi_cleanup(pCom->hMulti);
    memset(pCom, 0, sizeof(*pCom));
    pCom->hrError = c != CURLM_OK ? HR_FROM_CURLM(c) : 0;
    curl_global_cleanup();
}

LDB *cfNewLDB(int extraBytes)
{
    if (extraBytes < 0) extraBytes = 0;
    LDB *p = (LDB *)malloc(sizeof(LDB) + (size_t)extraBytes);
    if (!p) return NULL;
    memset(p, 0, sizeof(LDB));
    p->state = LDBS_UNLISTED;
    p->nCWDs = 1;
    p->IDplugin = -1;
    p->pAdv = extraBytes ? (void *)(p + 1) : NULL;
    return p;
}

static void destroyHandles(LDB *p)
{
    if ((p->flags & LDBF_MASTER) || !p->pPeers) return;
    for (unsigned i = 0; i < p->nCWRalloc; i++) {
        if (p->pPeers[i].handle) {
            curl_easy_cleanup(p->pPeers[i].handle);
            p->pPeers[i].handle = NULL;
        }
    }
}

static void releasePeerBlock(LDB *p)
{
    if (p->flags & LDBF_MASTER) return;
    destroyHandles(p);
    cfForgetValidator(cfTail(p));
    free(p->pPeers);
    p->pPeers = NULL;
    p->pDone = NULL;
    p->nCWRalloc = 0;
}

static void closeStream(LDB *p)
{
    if (!p->stream) return;
    if (p->flags & LDBF_INMEMORY)
        LocalFree(p->stream);
    else if (p->stream != INVALID_HANDLE_VALUE)
        CloseHandle((HANDLE)p->stream);
    p->stream = NULL;
}

// Tasks whose transfer handles a reset closed. Their next run opens new connections: closing
// a handle leaves its connection in the multi handle's pool, and the peer block (where a run
// keeps its marks) may not exist at the reset. Few at a time; a lock of their own, since the
// GUI marks them and the engine thread takes the mark at the start of a run.
static SRWLOCK freshLock = SRWLOCK_INIT;
static LDB **freshTasks;
static size_t freshCount, freshCap;

void cfMarkFreshConnect(LDB *p)
{
    AcquireSRWLockExclusive(&freshLock);
    size_t i = 0;
    while (i < freshCount && freshTasks[i] != p) i++;
    if (i == freshCount) {
        if (freshCount == freshCap) {
            size_t cap = freshCap ? freshCap * 2 : 8;
            LDB **grown = (LDB **)realloc(freshTasks, cap * sizeof(LDB *));
            if (grown) {
                freshTasks = grown;
                freshCap = cap;
            }
        }
        if (freshCount < freshCap) freshTasks[freshCount++] = p;  // no memory: pooled connections
    }
    ReleaseSRWLockExclusive(&freshLock);
}

bool cfTakeFreshConnect(LDB *p)
{
    bool found = false;
    AcquireSRWLockExclusive(&freshLock);
    for (size_t i = 0; i < freshCount; i++) {
        if (freshTasks[i] != p) continue;
        freshTasks[i] = freshTasks[--freshCount];
        found = true;
        break;
    }
    ReleaseSRWLockExclusive(&freshLock);
    return found;
}

uint8_t cfFreeLDB(LDB *p)
{
    if (!p || p->pInCom || LDBS_ISRUNNING(p->state)) {
        errno = EINVAL;
        return 0;
    }
    cfCloseLogPipe(p, 1);
    cfTakeFreshConnect(p);
    releasePeerBlock(p);
    if (p->url) LocalFree(p->url);
    if (p->sPath) LocalFree(p->sPath);
    closeStream(p);
    if (p->UserAgent) LocalFree(p->UserAgent);
    if (p->Headers) LocalFree(p->Headers);
    if (p->cookies) LocalFree(p->cookies);
    free(p);
    return 1;
}

uint8_t cfResetLDB(LDB *p, uint8_t closeHandles)
{
    if (!p || LDBS_ISRUNNING(p->state)) return 0;
    if (p->url) LocalFree(p->url);
    p->url = NULL;
    closeStream(p);
    p->state = p->pInCom ? LDBS_IDLE : LDBS_UNLISTED;
    p->flags &= (LDBF_CHILD | LDBF_MASTER);
    p->mpNoAllow = 0;
    st64(&p->dat_all, 0);
    st64(&p->dat_recv, 0);
    p->LastRecv = 0;
    p->LastTime = 0;
    if (closeHandles && !(p->flags & LDBF_MASTER)) cfMarkFreshConnect(p);
    if ((p->flags & LDBF_MASTER) || !p->pPeers) return 1;
    for (unsigned i = 0; i < p->nCWRalloc; i++) {
        PEERSLOT *s = &p->pPeers[i];
        if (s->handle) {
            if (closeHandles) {
                curl_easy_cleanup(s->handle);
                s->handle = NULL;
            } else {
                curl_easy_reset(s->handle);
            }
        }
        s->hr = 0;
        st64(&s->wrote, 0);
        s->dat_in = 0;
        s->dat_sz = 0;
        s->donor = 0;
    }
    memset(p->pDone, 0, p->nCWRalloc * sizeof(DONERANGE));
    cfForgetValidator(cfTail(p));
    memset(cfTail(p), 0, sizeof(PEERTAIL));
    return 1;
}

// cfAllocPeers: grows the peer block to nCWDs slots and done-range entries (it never
// shrinks). 0 done, 22 NULL, 13 a master, 12 no memory (the old block stays).
uint8_t cfAllocPeers(LDB *p)
{
    if (!p) return 22;
    if (p->flags & LDBF_MASTER) return 13;
    unsigned want = p->nCWDs, had = p->pPeers ? p->nCWRalloc : 0;
    if (want <= had) return 0;
    char *block = (char *)realloc(p->pPeers, cfPeerBlockSize(want));
    if (!block) return 12;
    PEERSLOT *slots = (PEERSLOT *)block;
    DONERANGE *oldDone = (DONERANGE *)(block + had * sizeof(PEERSLOT));
    DONERANGE *newDone = (DONERANGE *)(block + want * sizeof(PEERSLOT));
    PEERTAIL tail = {};
    if (had) memcpy(&tail, oldDone + had, sizeof(tail));
    memmove(newDone, oldDone, had * sizeof(DONERANGE));
    memset(newDone + had, 0, (want - had) * sizeof(DONERANGE));
    memset(slots + had, 0, (want - had) * sizeof(PEERSLOT));
    memcpy(newDone + want, &tail, sizeof(tail));
    for (unsigned i = 0; i < want; i++) slots[i].pLDB = p;
    p->pPeers = slots;
    p->pDone = newDone;
    p->nCWRalloc = (uint8_t)want;
    return 0;
}

uint8_t cfFreePeers(LDB *p)
{
    if (!p) return 22;
    if ((p->flags & LDBF_MASTER) || LDBS_ISRUNNING(p->state)) return 13;
    releasePeerBlock(p);
    p->nRdy = 0;
    return 0;
}

// ---- log channel ----
// A task's log is an unnamed temporary file: the write end is an unbuffered binary stream
// that every writer shares (one write per line, so each writer's order is kept), the read
// end has a position of its own and is drained by the GUI. Writes never wait for the
// drain and the channel has no size limit.

static HANDLE openLogFile(HANDLE *reader)
{
    static LONG counter;
    wchar_t dir[MAX_PATH], name[MAX_PATH + 64];
    DWORD n = GetTempPathW(MAX_PATH, dir);
    if (!n || n >= MAX_PATH) return INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 16; tries++) {
        _snwprintf(name, MAX_PATH + 63, L"%sqavo-log-%lu-%lu.tmp", dir, GetCurrentProcessId(),
                   (unsigned long)InterlockedIncrement(&counter));
        name[MAX_PATH + 63] = 0;
        HANDLE w = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
        if (w == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return INVALID_HANDLE_VALUE;
        }
        HANDLE r = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               NULL, OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, NULL);
        if (r == INVALID_HANDLE_VALUE) {
            CloseHandle(w);
            return INVALID_HANDLE_VALUE;
        }
        *reader = r;
        return w;
    }
    return INVALID_HANDLE_VALUE;
}

static uint8_t makeLogChannel(LDB *p)
{
    HANDLE r = NULL;
    HANDLE w = openLogFile(&r);
    if (w == INVALID_HANDLE_VALUE) return 0;
    int fd = _open_osfhandle((intptr_t)w, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(w);
        CloseHandle(r);
        return 0;
    }
    FILE *f = _fdopen(fd, "wb");
    if (!f) {
        _close(fd);
        CloseHandle(r);
        return 0;
    }
    setvbuf(f, NULL, _IONBF, 0);
    p->hLogPipe = r;
    p->pLogStream = f;
    return 1;
}

// cfOpenLogPipe: gives the task a log channel. When none can be made and the caller is not
// the engine thread, the first finished task without a plug-in gives up its log to make
// room (once). Returns 1 when the task has a channel.
uint8_t cfOpenLogPipe(LDB *p, COMMTHRDSTRUCT *pCom)
{
    if (!p) return 0;
    if (p->pLogStream) return 1;
    if (p->hLogPipe) {          // a read end without a stream: start afresh
        CloseHandle(p->hLogPipe);
        p->hLogPipe = NULL;
    }
    if (makeLogChannel(p)) return 1;
    if (!pCom || cfOnEngineThread(pCom)) return 0;
    for (uint32_t i = 0; i < pCom->nLDBs; i++) {
        LDB *q = pCom->ppLDBs[i];
        if (!q || q == p || q->state >= 0 || !q->hLogPipe) continue;
        if (q->IDplugin != 0 && q->IDplugin != -1) continue;
        cfCloseLogPipe(q, 1);
        return makeLogChannel(p);
    }
    return 0;
}

void cfCloseLogPipe(LDB *p, uint8_t freeText)
{
    if (!p) return;
    if (p->hLogPipe) {
        if (p->pLogStream) fclose(p->pLogStream);
        p->pLogStream = NULL;
        CloseHandle(p->hLogPipe);
        p->hLogPipe = NULL;
    }
    if (freeText && p->sLogText) {
        free(p->sLogText);
        p->sLogText = NULL;
        p->nLogText = 0;
    }
}

uint32_t cfDrainLogPipe(LDB *p)
{
    if (!p || !p->hLogPipe) return 0;
    LARGE_INTEGER size, pos, zero;
    zero.QuadPart = 0;
    if (!GetFileSizeEx(p->hLogPipe, &size) || !SetFilePointerEx(p->hLogPipe, zero, &pos, FILE_CURRENT))
        return 0;
    int64_t avail = size.QuadPart - pos.QuadPart;
    if (avail <= 0) return 0;
    const int64_t room = 0x7FFFFFFF - (int64_t)p->nLogText;
    if (avail > (64 << 20)) avail = 64 << 20;     // a very long backlog comes in pieces
    if (avail > room) avail = room;
    if (avail <= 0) return 0;
    char *text = (char *)realloc(p->sLogText, p->nLogText + (size_t)avail);
    if (!text) return 0;
    p->sLogText = text;
    DWORD got = 0;
    if (!ReadFile(p->hLogPipe, text + p->nLogText, (DWORD)avail, &got, NULL)) return 0;
    p->nLogText += got;
    return got;
}

void cfLogWrite(LDB *p, const char *data, size_t n)
{
    FILE *f = p ? p->pLogStream : NULL;
    if (f && n) fwrite(data, 1, n, f);
}

int cfLogPrintf(LDB *p, const char *format, ...)
{
    if (!p || !p->pLogStream) return -1;
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return -1;                      // a failed format writes nothing
    if ((size_t)n >= sizeof buf) n = sizeof buf - 1;   // cut, not dropped
    buf[n] = 0;
    cfLogWrite(p, buf, (size_t)n);
    return n;
}
