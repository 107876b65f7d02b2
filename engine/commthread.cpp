// The engine thread: one libcurl multi handle, one turn after another: start queued tasks,
// add peers, carry out stops, wait for the sockets, let libcurl work, sort out every ended
// transfer. It parks (waits for a wake-up) when nothing runs.
#include "engine_internal.h"
#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>

// ---- posting ----
namespace {
struct Post {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
SRWLOCK postLock = SRWLOCK_INIT;
Post *backlog;
size_t backlogCount, backlogCap;
const DWORD PROGRESS_INTERVAL = 200;   // ms between two progress messages of one task
}

void cfPost(COMMTHRDSTRUCT *pCom, UINT msg, WPARAM wParam, LDB *p)
{
    if (!pCom || !pCom->hwndNotify) return;
    AcquireSRWLockExclusive(&postLock);
    if (backlogCount == 0 && PostMessageW(pCom->hwndNotify, msg, wParam, (LPARAM)p)) {
        ReleaseSRWLockExclusive(&postLock);
        return;
    }
    if (backlogCount == backlogCap) {
        size_t cap = backlogCap ? backlogCap * 2 : 64;
        Post *b = (Post *)realloc(backlog, cap * sizeof(Post));
        if (b) {
            backlog = b;
            backlogCap = cap;
        }
    }
    if (backlogCount < backlogCap) backlog[backlogCount++] = Post{pCom->hwndNotify, msg, wParam, (LPARAM)p};
    ReleaseSRWLockExclusive(&postLock);
}

bool cfFlushPosts(void)
{
    AcquireSRWLockExclusive(&postLock);
    size_t done = 0;
    while (done < backlogCount) {
        const Post &q = backlog[done];
        if (!PostMessageW(q.hwnd, q.msg, q.wParam, q.lParam)) {
            if (!IsWindow(q.hwnd)) { done++; continue; }   // the window is gone: drop
            break;
        }
        done++;
    }
    memmove(backlog, backlog + done, (backlogCount - done) * sizeof(Post));
    backlogCount -= done;
    bool empty = backlogCount == 0;
    ReleaseSRWLockExclusive(&postLock);
    return empty;
}

void cfPostProgress(LDB *p)
{
    PEERTAIL *t = cfTail(p);
    COMMTHRDSTRUCT *pCom = p->pInCom;
    if (!t || !pCom || !pCom->hwndNotify) return;
    DWORD now = GetTickCount();
    if (t->lastProgress && now - t->lastProgress < PROGRESS_INTERVAL) return;
    t->lastProgress = now ? now : 1;
    PostMessageW(pCom->hwndNotify, UM_LOADPROGRESS, 0, (LPARAM)p);   // a lost one is harmless
}

// ---- thread control ----
uint8_t cfStartCommThread(COMMTHRDSTRUCT *pCom)
{
    if (pCom->hrError) return 1;
    DWORD id = 0;
    HANDLE h = CreateThread(NULL, 0, cfCommThreadProc, pCom, CREATE_SUSPENDED, &id);
    if (!h) {
        pCom->hrError = HR_FROM_SYSTEM(GetLastError());
        return 1;
    }
    pCom->dwThreadId = id;
    pCom->hThread = h;
    ResumeThread(h);
    return 0;
}

void cfWakeCommThread(COMMTHRDSTRUCT *pCom)
{
    if (pCom && pCom->hMulti) curl_multi_wakeup(pCom->hMulti);
}

// cfStopCommThread: always asks the engine to quit, wakes it, and waits (bounded) for the
// thread to end; running tasks are stopped on the way.
void cfStopCommThread(COMMTHRDSTRUCT *pCom)
{
    if (!pCom->hThread) return;
    ctsSet(pCom, CTS_QUIT);
    cfWakeCommThread(pCom);
    DWORD start = GetTickCount();
    while (WaitForSingleObject(pCom->hThread, 100) == WAIT_TIMEOUT) {
        if (GetTickCount() - start > 15000) break;
        cfWakeCommThread(pCom);
    }
}

// ---- the turn ----
namespace {

struct Engine {
    COMMTHRDSTRUCT *com;
    CURLM *multi;
    int nRunning;
};

bool anyChildRunning(COMMTHRDSTRUCT *pCom, int mi)
{
    LDB *m = pCom->ppLDBs[mi];
    for (uint32_t k = 1; k <= m->nChilds && mi + k < pCom->nLDBs; k++)
        if (LDBS_ISRUNNING(pCom->ppLDBs[mi + k]->state)) return true;
    return false;
}

void logHr(LDB *p, const char *format, int slot, int32_t hr)
{
    ErrText t;
    const char *text = cfErrText(hr, t);
    if (slot >= 0) cfLogPrintf(p, format, slot, (unsigned)hr, text);
    else cfLogPrintf(p, format, (unsigned)hr, text);
}

// A start attempt ended with the task out of the running states: the master hears of it.
void childLeft(COMMTHRDSTRUCT *pCom, LDB *p)
{
    if (p->link && p->state <= 0) cfMasterChildEnded(pCom, p, false);
}

void startRule(Engine &e, int index)
{
    COMMTHRDSTRUCT *pCom = e.com;
    LDB *p = pCom->ppLDBs[index];
    if (!cfOpenLogPipe(p, pCom)) {
        ctsSet(pCom, CTS_NOPIPE);
        return;
    }
    if (p->flags & LDBF_MASTER) {
        for (uint32_t k = 1; k <= p->nChilds && index + k < pCom->nLDBs; k++)
            cfStartLocked(pCom->ppLDBs[index + k], 0);
        p->state = LDBS_RUNNING;
        cfLogPrintf(p, "Комплексная загрузка начата \n");
        cfPostState(p);
        if (!anyChildRunning(pCom, index)) cfMasterSettle(pCom, p);
        return;
    }
    LDB *m = p->link;
    if (m && (m->flags & LDBF_MASTER) && m->nRdy >= m->nCWDs) return;
    uint8_t code = cfAllocPeers(p);
    if (code) {
        p->state = LDBS_IDLE;
        cfLogPrintf(p, "отказ в старте загрузки! код:%i \n", code);
        cfPostState(p);
        childLeft(pCom, p);
        return;
    }
    p->state = LDBS_QUEUED;
    // A new run; a target file left open by a start that is being retried keeps its marks.
    // (No block at all when nCWDs is 0: the planner then refuses the start.)
    PEERTAIL *t = cfTail(p);
    if (t) {
        PEERTAIL kept = *t;
        memset(t, 0, sizeof(*t));
        t->capture = kept.capture;
        t->freshConnect = cfTakeFreshConnect(p);
        t->validatorKind = kept.validatorKind;
        t->ownTarget = kept.ownTarget;
        t->ifRange = kept.ifRange;
        memcpy(t->validator, kept.validator, sizeof t->validator);
        if (p->flags & LDBF_INMEMORY) {
            t->ramCap = p->stream ? (size_t)p->dat_all : 0;
        } else if (p->stream) {
            t->openedTarget = kept.openedTarget;
            t->createdFile = kept.createdFile;
            t->truncatePending = kept.truncatePending;
        }
    }
    uint8_t slot = cfPlanPeer(p, GetMinimalBlock());
    if (slot == CF_NOSLOT) {
        p->state = LDBS_IDLE;
        cfEndHeaderCapture(p);          // the capture of a start being retried
        cfLogPrintf(p, "не удалось создать пир! \n");
        cfPostState(p);
        childLeft(pCom, p);
        return;
    }
    if (p->Headers) {
        LocalFree(p->Headers);
        p->Headers = NULL;
    }
    if (p->IDplugin != 0 && p->IDplugin != -1) {
        HEADERCAPTURE *h = (HEADERCAPTURE *)LocalAlloc(LMEM_FIXED, 255);
        if (h) {
            h->key = HEADERCAPTURE_ANY;
            h->cbUsed = 0;
            p->Headers = (char *)h;
            t->capture = 1;
        }
    } else if (t) {
        t->capture = 0;
    }
    if (cfStartPeer(e.multi, p, slot)) {
        p->state = LDBS_RUNNING;
        if (m && (m->flags & LDBF_MASTER)) {
            m->nRdy++;
            t->childCounted = 1;
        }
        pCom->wRunning++;
        t->counted = 1;
        e.nRunning++;
    } else {
        logHr(p, "не удалось создать поток из-за ошибки: 0x%x(%s)\n", -1, p->pPeers[slot].hr);
        p->pPeers[slot].active = PEER_IDLE;
        if (p->state == LDBS_IDLE) cfEndHeaderCapture(p);   // a plug-in reads the text
    }
    cfPostState(p);
    childLeft(pCom, p);
}

void extraPeerRule(Engine &e, LDB *p)
{
    PEERTAIL *t = cfTail(p);
    if (t && t->changed) return;        // what runs now is being stopped
    uint8_t slot = cfPlanPeer(p, GetMinimalBlock());
    if (slot == CF_NOSLOT) return;
    int8_t state = p->state;
    if (!cfStartPeer(e.multi, p, slot)) {
        cfReleasePeerRange(p, slot);
        p->pPeers[slot].active = PEER_IDLE;
        p->state = state;          // the other peers still run
    }
}

// A running task whose file changed on the server, and whose transfers have all ended, starts
// again from byte 0 (its size is unknown again, so the planner gives slot 0 the whole file).
// When the peer cannot start, the task ends.
void restartRule(Engine &e, LDB *p)
{
    cfTail(p)->restartPending = 0;
    uint8_t slot = cfPlanPeer(p, GetMinimalBlock());
    if (slot != CF_NOSLOT) {
        if (cfStartPeer(e.multi, p, slot)) {
            e.nRunning++;
            return;
        }
        logHr(p, "не удалось создать поток из-за ошибки: 0x%x(%s)\n", -1, p->pPeers[slot].hr);
        p->pPeers[slot].active = PEER_IDLE;
    }
    cfPeerDone(p, e.com, slot == CF_NOSLOT ? 0 : slot);
}

// The other running peers of a task whose file changed on the server stop at once: what
// they fetch belongs to another version.
void stopForChange(LDB *p, PEERSLOT *ended)
{
    for (unsigned i = 0; i < p->nCWRalloc; i++) {
        PEERSLOT *s = &p->pPeers[i];
        if (s == ended || !s->active) continue;
        if (s->handle) {
            curl_easy_setopt(s->handle, CURLOPT_TIMEOUT, 1L);
            curl_easy_setopt(s->handle, CURLOPT_CONNECTTIMEOUT, 1L);
        }
        if (s->hr == 0) s->hr = HR_STOPPED;
    }
}

void stopRule(Engine &e, int index)
{
    COMMTHRDSTRUCT *pCom = e.com;
    LDB *p = pCom->ppLDBs[index];
    if (p->flags & LDBF_MASTER) {
        for (uint32_t k = 1; k <= p->nChilds && index + k < pCom->nLDBs; k++)
            cfStopLocked(pCom->ppLDBs[index + k]);
        p->state = LDBS_STOPPING;
        if (!anyChildRunning(pCom, index)) cfMasterSettle(pCom, p);
        return;
    }
    bool any = false;
    if (p->pPeers) {
        for (unsigned i = 0; i < p->nCWRalloc; i++) {
            PEERSLOT *s = &p->pPeers[i];
            if (!s->active) continue;
            if (s->handle) {
                curl_easy_setopt(s->handle, CURLOPT_TIMEOUT, 1L);
                curl_easy_setopt(s->handle, CURLOPT_CONNECTTIMEOUT, 1L);
            }
            s->hr = HR_STOPPED;
            any = true;
        }
    }
    if (any) {
        p->state = LDBS_STOPPING;
        cfLogPrintf(p, "Оcтановлена пользователем \n");
    } else {
        p->state = LDBS_IDLE;
        cfPeerDone(p, pCom, 0);
    }
}

// Returns true when a task is left in a queued state it could not leave in this scan.
bool scan(Engine &e)
{
    COMMTHRDSTRUCT *pCom = e.com;
    bool waiting = false;
    for (uint32_t i = 0; i < pCom->nLDBs; i++) {
        LDB *p = pCom->ppLDBs[i];
        if (!p) continue;
        int16_t maxLoads = __atomic_load_n(&Settings.MaxLoads, __ATOMIC_RELAXED);
        bool nopipe = ctsTest(pCom, CTS_NOPIPE);
        switch (p->state) {
        case LDBS_QUEUED:
        case LDBS_STARTNOW:
            if (!nopipe && (p->state == LDBS_STARTNOW || (int)pCom->wRunning < (int)maxLoads))
                startRule(e, (int)i);
            if (p->state == LDBS_QUEUED || p->state == LDBS_STARTNOW) waiting = true;
            break;
        case LDBS_RUNNING:
            if (p->flags & LDBF_MASTER) break;
            if (cfTail(p) && cfTail(p)->restartPending)
                restartRule(e, p);
            else
                extraPeerRule(e, p);
            break;
        case LDBS_STOPREQUEST:
            stopRule(e, (int)i);
            break;
        default:
            break;
        }
    }
    return waiting;
}

// Finds the slot of an ended transfer: its private pointer, checked against the list.
PEERSLOT *slotOf(COMMTHRDSTRUCT *pCom, CURL *h)
{
    PEERSLOT *s = NULL;
    if (curl_easy_getinfo(h, CURLINFO_PRIVATE, (char **)&s) != CURLE_OK || !s) return NULL;
    for (uint32_t i = 0; i < pCom->nLDBs; i++) {
        LDB *p = pCom->ppLDBs[i];
        if (!p || (p->flags & LDBF_MASTER) || !p->pPeers) continue;
        if (s < p->pPeers || s >= p->pPeers + p->nCWRalloc) continue;
        int8_t st = p->state;
        if ((st == LDBS_RUNNING || st == LDBS_STOPREQUEST || st == LDBS_STOPPING || st == LDBS_STARTNOW) &&
            s->handle == h)
            return s;
        return NULL;
    }
    return NULL;
}

bool isHttp(CURL *h)
{
    char *scheme = NULL;
    if (curl_easy_getinfo(h, CURLINFO_SCHEME, &scheme) != CURLE_OK || !scheme) return true;
    return (scheme[0] == 'H' || scheme[0] == 'h') && (scheme[1] == 'T' || scheme[1] == 't');
}

// Whether the answer that ended a resume with error 33 (an HTTP 2xx without a range) shows
// that the file changed: another validator or another size.
bool answerShowsChange(PEERSLOT *s, CURL *h)
{
    long status = 0;
    if (!isHttp(h) || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
    return status >= 200 && status < 300 && cfCheckAnswer(s, status) == ANSWER_CHANGED;
}

void transferDone(Engine &e, CURL *h, CURLcode code)
{
    COMMTHRDSTRUCT *pCom = e.com;
    cfLockList(pCom);
    PEERSLOT *s = slotOf(pCom, h);
    if (!s) {
        cfUnlockList(pCom);
        return;
    }
    LDB *p = s->pLDB;
    int slot = (int)(s - p->pPeers);
    cfLogPrintf(p, "Curl остановил Пир %i: с кодом %i(%s)\n", slot, (int)code, curl_easy_strerror(code));
    switch (code) {
    case CURLE_OK:
        break;
    case CURLE_WRITE_ERROR:
        if (s->hr <= 0) {
            cfReleasePeerRange(p, (uint8_t)slot);
            s->hr = HR_REJECTED;
        }
        break;
    case CURLE_RANGE_ERROR:
        if (s->hr == HR_STOPPED || p->state == LDBS_STOPREQUEST || p->state == LDBS_STOPPING) {
            p->flags |= LDBF_RANGEHDR;
            s->hr = HR_STOPPED;         // a stop in progress: no restart without its time-out
            break;
        }
        if (answerShowsChange(s, h)) {
            // A resume answered whole because the file is another one (If-Range failed): no
            // retry with a Range text, which would only meet the new file again.
            cfNoteChanged(p);
            cfReleasePeerRange(p, (uint8_t)slot);
            s->hr = HR_REJECTED;
            break;
        }
        p->flags |= LDBF_RANGEHDR;
        if (cfTail(p) && cfTail(p)->changed) {
            cfReleasePeerRange(p, (uint8_t)slot);
            s->hr = HR_REJECTED;
            break;
        }
        s->active = PEER_PLANNED;
        s->hr = 0;
        cfLogPrintf(p, "Пробую RANGE метод... \n");
        if (cfStartPeer(e.multi, p, (uint8_t)slot)) {
            e.nRunning++;
            cfUnlockList(pCom);
            return;
        }
        {   // The restart failed: the transfer has ended after all.
            int32_t hr = s->hr;
            cfReleasePeerRange(p, (uint8_t)slot);
            s->hr = hr ? hr : HR_FROM_CURL(code);
        }
        break;
    default:
        if (code == CURLE_OPERATION_TIMEDOUT && s->hr == HR_STOPPED) break;
        cfReleasePeerRange(p, (uint8_t)slot);
        s->hr = HR_FROM_CURL(code);
        break;
    }
    if (cfTail(p) && cfTail(p)->changed) stopForChange(p, s);
    if (s->hr == 0 && isHttp(h)) {
        long status = 0;
        if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 300) s->hr = status;
    }
    logHr(p, "Пир %i: Остановлен с кодом 0x%x(%s)\n", slot, s->hr);
    if (s->hr >= 300 && s->hr < 400) {
        char *target = NULL;
        CURLcode r = curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
        if (r != CURLE_OK || !target) {
            cfLogPrintf(p, "Останов по перенавравлению, однако CURL не вернул целевой URL с кодом %i", (int)r);
            if (r) s->hr = HR_FROM_CURL(r);   // otherwise the status stays: no success
        } else {
            size_t n = strlen(target) + 1;
            char *copy = (char *)LocalAlloc(LMEM_FIXED, n + 1);
            if (!copy) {
                DWORD err = GetLastError();
                s->hr = HR_FROM_SYSTEM(err);
                cfLogPrintf(p, "Сбой выделения памяти! код : %i ", (int)err);
            } else {
                memcpy(copy, target, n);
                copy[n] = 0;             // a one-text list: the text and an empty text
                if (p->url) LocalFree(p->url);
                p->url = copy;
            }
        }
    }
    s->active = PEER_IDLE;
    cfPeerDone(p, pCom, (uint8_t)slot);
    p->mpNoAllow &= ~MPNA_NOSLOT;
    cfUnlockList(pCom);
}

}  // namespace

DWORD WINAPI cfCommThreadProc(LPVOID arg)
{
    Engine e;
    e.com = (COMMTHRDSTRUCT *)arg;
    e.multi = e.com->hMulti;
    e.nRunning = 1;
    COMMTHRDSTRUCT *pCom = e.com;
    cfLockList(pCom);
    pCom->pnRunning = &e.nRunning;
    if (!pCom->dwThreadId) pCom->dwThreadId = GetCurrentThreadId();
    cfUnlockList(pCom);
    for (;;) {
        bool posted = cfFlushPosts();
        if (ctsTest(pCom, CTS_QUIT)) {
            bool any = false;
            cfLockList(pCom);
            for (uint32_t i = 0; i < pCom->nLDBs; i++) {
                LDB *p = pCom->ppLDBs[i];
                if (!p || !LDBS_ISRUNNING(p->state)) continue;
                any = true;
                if (p->state != LDBS_STOPREQUEST && p->state != LDBS_STOPPING) p->state = LDBS_STOPREQUEST;
            }
            if (!any) pCom->pnRunning = NULL;
            cfUnlockList(pCom);
            if (!any) {
                cfFlushPosts();
                ctsSet(pCom, CTS_PARKED);
                return 0;
            }
        }
        cfLockList(pCom);
        bool waiting = scan(e);
        bool empty = pCom->nLDBs == 0;
        cfUnlockList(pCom);
        if (empty || e.nRunning == 0) {
            // Park: a wake-up given at any time since the scan began ends the wait at once.
            int timeout = !posted ? 100 : waiting ? 1000 : 30000;
            ctsSet(pCom, CTS_PARKED);
            curl_multi_poll(e.multi, NULL, 0, timeout, NULL);
            ctsClear(pCom, CTS_PARKED);
            continue;
        }
        curl_multi_poll(e.multi, NULL, 0, 1000, NULL);
        CURLMcode mc;
        do {
            mc = curl_multi_perform(e.multi, &e.nRunning);
        } while (mc == CURLM_CALL_MULTI_PERFORM);
        int queued;
        CURLMsg *msg;
        while ((msg = curl_multi_info_read(e.multi, &queued)) != NULL) {
            if (msg->msg != CURLMSG_DONE) {
                cfLockList(pCom);
                if (pCom->nLDBs) cfLogPrintf(pCom->ppLDBs[0], "Принято сообщение %i \n", (int)msg->msg);
                cfUnlockList(pCom);
                continue;
            }
            CURL *h = msg->easy_handle;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(e.multi, h);
            transferDone(e, h, code);
        }
    }
}
