// The peer planner (which range a new peer takes), donor trimming, giving back the range of
// a failed peer, and the accounting at the end of every transfer: done ranges, completion,
// and the bookkeeping of a master whose child ended.
#include "engine_internal.h"
#include <curl/curl.h>
#include <string.h>

static unsigned usableSlots(const LDB *p)
{
    return p->nCWDs < p->nCWRalloc ? p->nCWDs : p->nCWRalloc;
}

static void clearSlot(PEERSLOT *s)
{
    s->dat_in = 0;
    st64(&s->dat_sz, 0);
    st64(&s->wrote, 0);
    s->hr = 0;
}

// Bytes a running slot still has to fetch (0 when it has reached the end of its part).
static uint64_t remaining(const PEERSLOT *s, uint64_t all)
{
    uint64_t pos = s->dat_in + s->wrote;
    if (s->dat_sz == 0) return all > pos ? all - pos : 0;
    return s->dat_sz > s->wrote ? s->dat_sz - s->wrote : 0;
}

// cfPlanPeer: plans the range of a new peer. Returns its slot (marked planned), or 0xFF
// with the reason in mpNoAllow (or in slot 0's hr for a refused resume).
uint8_t cfPlanPeer(LDB *p, uint32_t minimalBlock)
{
    if (!p || (p->state != LDBS_QUEUED && p->state != LDBS_RUNNING)) return CF_NOSLOT;
    if ((p->flags & LDBF_MASTER) || !p->pPeers || !p->nCWRalloc) return CF_NOSLOT;
    PEERSLOT *s = p->pPeers;
    const uint64_t all = p->dat_all;
    if (all == 0) {
        if (s[0].active) return CF_NOSLOT;
        clearSlot(&s[0]);
        return 0;
    }
    if (p->mpNoAllow) {
        if (p->state == LDBS_RUNNING) return CF_NOSLOT;
        if ((p->mpNoAllow & MPNA_NORESUME) && p->dat_recv) {
            cfLogPrintf(p, "Этот сервер не поддерживает докачку. Возобновление загрузки невозможно! \n");
            s[0].hr = HR_NORESUME;
            return CF_NOSLOT;
        }
    }
    const unsigned n = usableSlots(p);
    unsigned idle = n;
    for (unsigned i = 0; i < n; i++)
        if (s[i].active == PEER_IDLE) {
            idle = i;
            break;
        }
    if (idle == n) {
        p->mpNoAllow |= MPNA_NOSLOT;
        return CF_NOSLOT;
    }
    PEERSLOT *np = &s[idle];
    clearSlot(np);

    // A gap behind a stored range that no running peer covers.
    const DONERANGE *d = p->pDone;
    for (unsigned j = 0; j < p->nCWRalloc; j++) {
        if (d[j].out == 0 || d[j].out >= all - 1) break;
        const uint64_t cand = d[j].out;
        bool covered = false;
        for (unsigned k = 0; k < n && !covered; k++)
            covered = s[k].active && s[k].dat_in <= cand && (s[k].dat_sz == 0 || s[k].dat_in + s[k].dat_sz > cand);
        if (covered) continue;
        // The gap ends where the next stored range begins, or where the part of a running
        // peer begins (a failed peer's gap while others run): no byte is fetched twice.
        uint64_t end = (j + 1 < p->nCWRalloc && d[j + 1].out != 0) ? d[j + 1].in : 0;
        for (unsigned k = 0; k < p->nCWRalloc; k++)
            if (s[k].active && s[k].dat_in > cand && (end == 0 || s[k].dat_in < end)) end = s[k].dat_in;
        np->dat_in = cand;
        st64(&np->dat_sz, end ? end - cand : 0);
        goto planned;
    }

    // Split the largest remaining part of a running peer.
    {
        int winner = -1;
        uint64_t best = 0;
        for (unsigned k = 0; k < n; k++) {
            if (!s[k].active) continue;
            uint64_t r = remaining(&s[k], all);
            if (r > best) {
                best = r;
                winner = (int)k;
            }
        }
        if (winner < 0) {
            if (idle == 0) {            // nothing runs: the whole file
                np->dat_in = 0;
                st64(&np->dat_sz, 0);
                goto planned;
            }
            p->mpNoAllow |= MPNA_TOOSMALL;
            return CF_NOSLOT;
        }
        const uint64_t half = best / 2;
        if (half < minimalBlock) {
            p->mpNoAllow |= MPNA_TOOSMALL;
            return CF_NOSLOT;
        }
        PEERSLOT *donor = &s[winner];
        np->dat_in = donor->dat_in + donor->wrote + 1 + half;
        st64(&np->dat_sz, donor->dat_sz ? donor->dat_in + donor->dat_sz - np->dat_in : 0);
        donor->donor |= 1;
    }
planned:
    np->active = PEER_PLANNED;
    p->mpNoAllow |= MPNA_NEWPEER;
    return (uint8_t)idle;
}

// cfTrimDonorPeer: at a new peer's first data, shortens the peer that promised it the back
// half of its part. Returns the donor's slot, or 0xFF when there was none or the split was
// wrong; a pointless new peer gets hr HR_PARTDONE and the task one peer less.
uint8_t cfTrimDonorPeer(PEERSLOT *np)
{
    LDB *p = np->pLDB;
    PEERSLOT *s = p->pPeers;
    const unsigned n = usableSlots(p);
    unsigned k = 0;
    while (k < n && !(s[k].active && (s[k].donor & 1))) k++;
    if (k == n) return CF_NOSLOT;
    PEERSLOT *donor = &s[k];
    if (np->dat_in <= donor->dat_in) {
        cfLogPrintf(p, "!!!Обнаружена ошибка в системе создания новых пиров!\n");
        return CF_NOSLOT;
    }
    if (np->dat_in < donor->dat_in + donor->wrote) {
        np->hr = HR_PARTDONE;
        unsigned count = 0;
        for (unsigned i = 0; i < n; i++)
            if (s[i].active) count++;
        if (count) p->nCWDs = (uint8_t)(count - 1);
        return (uint8_t)k;
    }
    // Runs inside a write callback, without the list lock: one atomic store for readers
    // of the peer block.
    st64(&donor->dat_sz, np->dat_in - donor->dat_in);
    donor->donor &= ~1;
    return (uint8_t)k;
}

static void enterRange(LDB *p, uint64_t a, uint64_t b);
static void mergeRanges(LDB *p);

// cfReleasePeerRange: a failed peer's range goes back. What it stored is recorded as a done
// range, and the gap behind it is left to the planner (any slot, while other peers run).
// A peer that stored nothing cancels a pending split, or a running peer whose part ends
// where the failed one began takes it over. The failed slot's part and count are cleared.
uint8_t cfReleasePeerRange(LDB *p, uint8_t slot)
{
    if (!p || !p->pPeers || slot >= p->nCWRalloc) return CF_NOSLOT;
    PEERSLOT *s = p->pPeers, *f = &s[slot];
    const bool stored = f->wrote != 0;
    if (stored) {
        enterRange(p, f->dat_in, f->dat_in + f->wrote);
        mergeRanges(p);
        // A gap to plan, not a split: a refused split does not keep it waiting.
        p->mpNoAllow &= ~MPNA_TOOSMALL;
    }
    uint8_t result = CF_NOSLOT;
    const unsigned n = usableSlots(p);
    for (unsigned k = 0; k < n; k++) {
        PEERSLOT *o = &s[k];
        if (!o->active || o->hr != 0) continue;
        if (o->donor & 1) {
            o->donor &= ~1;
            break;
        }
        if (o == f) break;
        if (stored) continue;       // taking the part over would fetch the stored bytes again
        cfLogPrintf(p, "!!!ВНИМАНИЕ! вход в процедуру расширения существующего! сейчас это глюк! \n");
        if (f->dat_in == o->dat_in + o->dat_sz && f->dat_in >= o->dat_in) {
            st64(&o->dat_sz, f->dat_sz ? o->dat_sz + f->dat_sz : 0);
            result = (uint8_t)k;
            break;
        }
    }
    clearSlot(f);
    return result;
}

// ---- done ranges ----
static void enterRange(LDB *p, uint64_t a, uint64_t b)
{
    DONERANGE *d = p->pDone;
    const unsigned n = p->nCWRalloc;
    for (unsigned j = 0; j < n; j++) {
        if (d[j].in == d[j].out) {
            d[j].in = a;
            d[j].out = b;
            return;
        }
        if (a < d[j].in) {
            if (b >= d[j].in) {
                d[j].in = a;
                if (b > d[j].out) d[j].out = b;
                return;
            }
            if (d[n - 1].in == d[n - 1].out) {
                memmove(d + j + 1, d + j, (n - 1 - j) * sizeof(DONERANGE));
                d[j].in = a;
                d[j].out = b;
                return;
            }
            break;
        }
        if (a <= d[j].out) {
            if (b > d[j].out) d[j].out = b;
            return;
        }
    }
    cfLogPrintf(p, "критическая ошибка алгоритма сохранения данных!\n");
}

static void mergeRanges(LDB *p)
{
    DONERANGE *d = p->pDone;
    const unsigned n = p->nCWRalloc;
    unsigned j = 1;
    while (j < n && d[j].in != d[j].out) {
        if (d[j - 1].out >= d[j].in) {
            if (d[j].out > d[j - 1].out) d[j - 1].out = d[j].out;
            memmove(d + j, d + j + 1, (n - 1 - j) * sizeof(DONERANGE));
            d[n - 1].in = d[n - 1].out = 0;
        } else {
            j++;
        }
    }
}

// ---- the count of stored bytes ----
namespace {
struct Span {
    uint64_t a, b;
};

// Length of the union of spans (sorted here in place).
uint64_t unionLength(Span *v, unsigned k)
{
    for (unsigned i = 1; i < k; i++)
        for (unsigned j = i; j > 0 && v[j].a < v[j - 1].a; j--) {
            Span x = v[j];
            v[j] = v[j - 1];
            v[j - 1] = x;
        }
    uint64_t total = 0, reach = 0;
    for (unsigned i = 0; i < k; i++) {
        uint64_t a = v[i].a > reach ? v[i].a : reach;
        if (v[i].b > a) total += v[i].b - a;
        if (v[i].b > reach) reach = v[i].b;
    }
    return total;
}

// The stored spans of a task, clipped to [from, to): its done ranges and every slot's
// written bytes but those of skip. Returns their number.
unsigned storedSpans(const LDB *p, const PEERSLOT *skip, uint64_t from, uint64_t to, Span *v)
{
    unsigned k = 0;
    auto add = [&](uint64_t a, uint64_t b) {
        if (a < from) a = from;
        if (b > to) b = to;
        if (a < b) v[k++] = Span{a, b};
    };
    for (unsigned j = 0; j < p->nCWRalloc; j++) add(p->pDone[j].in, p->pDone[j].out);
    for (unsigned i = 0; i < p->nCWRalloc; i++) {
        const PEERSLOT *o = &p->pPeers[i];
        if (o != skip && o->wrote) add(o->dat_in, o->dat_in + o->wrote);
    }
    return k;
}
}  // namespace

uint64_t cfFreshBytes(const PEERSLOT *s, uint64_t at, uint64_t n)
{
    const LDB *p = s->pLDB;
    if (!n || !p->pPeers || (p->flags & LDBF_MASTER)) return n;
    Span v[2 * 255];
    unsigned k = storedSpans(p, s, at, at + n, v);
    return n - unionLength(v, k);
}

uint64_t cfStoredBytes(const LDB *p)
{
    if (!p->pPeers || (p->flags & LDBF_MASTER)) return p->dat_recv;
    Span v[2 * 255];
    unsigned k = storedSpans(p, NULL, 0, UINT64_MAX, v);
    return unionLength(v, k);
}

void cfEndHeaderCapture(LDB *p)
{
    PEERTAIL *t = cfTail(p);
    if (!t || !t->capture) return;
    t->capture = 0;
    if (!p->Headers) return;
    HEADERCAPTURE *h = (HEADERCAPTURE *)p->Headers;
    uint32_t used = h->cbUsed;
    memmove(p->Headers, HEADERCAPTURE_BYTES(h), used);
    p->Headers[used] = 0;
    char *shrunk = (char *)LocalReAlloc(p->Headers, used + 1, LMEM_MOVEABLE);
    if (shrunk) p->Headers = shrunk;
}

// Forgets what the task stored of a file that changed on the server: the done ranges, the
// counts, the size, the identity and the bytes themselves (the target is emptied, the page
// buffer freed). false when the target could not be emptied.
static bool discardStored(LDB *p, PEERTAIL *t)
{
    memset(p->pDone, 0, p->nCWRalloc * sizeof(DONERANGE));
    for (unsigned i = 0; i < p->nCWRalloc; i++) clearSlot(&p->pPeers[i]);
    st64(&p->dat_recv, 0);
    st64(&p->dat_all, 0);
    p->mpNoAllow = 0;
    t->sizeUnknown = 0;
    cfForgetValidator(t);
    if (!p->stream) return true;
    if (p->flags & LDBF_INMEMORY) {
        LocalFree(p->stream);
        p->stream = NULL;
        t->ramCap = 0;
        return true;
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (SetFilePointerEx((HANDLE)p->stream, zero, NULL, FILE_BEGIN) && SetEndOfFile((HANDLE)p->stream)) {
        t->ownTarget = 1;           // a later start opens it again as the task's own
        return true;
    }
    cfLogPrintf(p, "Err: не удалось очистить целевой файл, код %lu\n", GetLastError());
    return false;
}

// Whether a task whose file changed on the server goes on in this run: what it stored is
// discarded, and a running task restarts from byte 0, once.
static bool restartsAfterChange(LDB *p, PEERTAIL *t)
{
    t->changed = 0;
    if (!discardStored(p, t)) {
        p->pPeers[0].hr = HR_BADRESUME;
        return false;
    }
    if (p->state != LDBS_RUNNING) {
        cfLogPrintf(p, "Msg: загруженные части отброшены\n");
        return false;
    }
    if (t->restarted) {
        cfLogPrintf(p, "Err: файл на сервере снова изменился, загрузка невозможна\n");
        p->pPeers[0].hr = HR_BADRESUME;
        return false;
    }
    t->restarted = 1;
    if (t->capture && p->Headers) {     // the headers of the version that will be stored
        HEADERCAPTURE *h = (HEADERCAPTURE *)p->Headers;
        h->key = HEADERCAPTURE_ANY;
        h->cbUsed = 0;
    }
    cfLogPrintf(p, "Msg: загруженные части отброшены, загрузка начата заново с начала файла\n");
    return true;
}

// Whether the task holds the whole file: by the done table whenever the size is known,
// else by slot 0 having ended without an error in this run.
static bool isComplete(LDB *p, const PEERTAIL *t)
{
    if (!p->pPeers || !p->nCWRalloc) return false;
    const DONERANGE *d = p->pDone;
    if (p->dat_all && !(t && t->sizeUnknown))
        return d[0].in == 0 && d[0].out >= p->dat_all && (p->nCWRalloc < 2 || d[1].out == 0);
    return t && t->ran && p->pPeers[0].hr == 0;
}

// cfPeerDone: records what the ended peers stored, and when no transfer of the task is
// left, closes the target, decides complete or interrupted, and tells the main window.
void cfPeerDone(LDB *p, COMMTHRDSTRUCT *pCom, uint8_t slot)
{
    if (!p) return;
    const bool master = (p->flags & LDBF_MASTER) != 0;
    PEERSLOT *s = master ? NULL : p->pPeers;
    const unsigned n = s ? p->nCWRalloc : 0;
    bool active = false;
    for (unsigned i = 0; i < n; i++) {
        if (s[i].active) {
            active = true;
            continue;
        }
        if (!s[i].wrote) continue;
        enterRange(p, s[i].dat_in, s[i].dat_in + s[i].wrote);
        st64(&s[i].wrote, 0);
        s[i].dat_in = 0;
        st64(&s[i].dat_sz, 0);
    }
    if (n) {
        mergeRanges(p);
        // A range the full table had to drop is no longer counted (it is fetched again).
        st64(&p->dat_recv, cfStoredBytes(p));
    }
    PEERTAIL *t = cfTail(p);
    if (slot == 0 && t && t->capture && p->Headers) ((HEADERCAPTURE *)p->Headers)->key = 0;
    if (active) return;

    for (unsigned i = 0; i < n; i++) s[i].donor = 0;   // no split survives the run
    // What this run stored of a changed file is gone: unless its restart from byte 0 runs,
    // the run ends interrupted (stopped by the user or the exit, also while the restart is
    // pending), never complete with nothing.
    bool discarded = t && t->restartPending;
    if (t && t->changed) {
        if (restartsAfterChange(p, t)) {
            t->restartPending = 1;     // the engine's next turn starts the peer (the target stays open)
            return;
        }
        discarded = true;
    }
    if (t) t->restartPending = 0;
    bool complete = !discarded && isComplete(p, t);
    const bool ran = t && t->ran;
    if (!(p->flags & LDBF_INMEMORY)) {
        if (complete && ran && !t->openedTarget && !p->stream && s) {
            // An empty transfer of a URL without a name: its (empty) file is made now.
            char *eff = NULL;
            if (!s[0].handle || curl_easy_getinfo(s[0].handle, CURLINFO_EFFECTIVE_URL, &eff) != CURLE_OK) eff = NULL;
            if (!cfOpenTargetAtData(&s[0], eff ? eff : p->url, true)) complete = false;
        }
        if (p->stream) {
            HANDLE f = (HANDLE)p->stream;
            if (complete && t && t->truncatePending) {
                // An empty file replaces the old one; a file that cannot be emptied is not done.
                LARGE_INTEGER zero;
                zero.QuadPart = 0;
                if (!SetFilePointerEx(f, zero, NULL, FILE_BEGIN) || !SetEndOfFile(f)) {
                    DWORD e = GetLastError();
                    cfLogPrintf(p, "Err: не удалось очистить целевой файл, код %lu\n", e);
                    s[0].hr = HR_FROM_SYSTEM(e);
                    complete = false;
                }
                t->truncatePending = 0;
            }
            CloseHandle(f);
            p->stream = NULL;
            if (!complete && p->dat_recv == 0 && t && t->createdFile && p->sPath && DeleteFileW(p->sPath))
                t->ownTarget = 0;       // gone: a later start creates it anew
        }
    } else if (!p->stream && complete) {
        p->stream = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, 1);
        if (!p->stream) complete = false;
    } else if (p->stream && t && t->ramCap > p->dat_all) {
        void *shrunk = LocalReAlloc(p->stream, (size_t)p->dat_all + 1, LMEM_MOVEABLE);
        if (shrunk) p->stream = shrunk;
    }
    if (t && t->counted && pCom && pCom->wRunning) pCom->wRunning--;
    const bool childCounted = t && t->childCounted;
    if (t) {
        t->ran = t->counted = t->childCounted = 0;
        t->createdFile = t->truncatePending = t->openedTarget = t->freshConnect = 0;
    }
    cfEndHeaderCapture(p);
    int8_t state;
    if (!complete) {
        cfLogPrintf(p, "Загрузка прервана\n");
        state = LDBS_IDLE;
    } else {
        cfLogPrintf(p, "Загрузка завершена\n");
        int32_t hr = s[0].hr;
        state = (hr < 0 || hr >= 300) ? LDBS_IDLE : LDBS_COMPLETE;
    }
    p->state = state;
    if (state == LDBS_COMPLETE) cfFreePeers(p);
    cfPost(pCom, UM_LOADSTATE, (WPARAM)(intptr_t)state, p);
    if (p->link && pCom) cfMasterChildEnded(pCom, p, childCounted);
}

// ---- masters ----
static int recountChildren(COMMTHRDSTRUCT *pCom, LDB *m, bool *running)
{
    int mi = cfFindLDB(pCom, m);
    *running = false;
    if (mi < 0) return -1;
    uint32_t done = 0;
    for (uint32_t k = 1; k <= m->nChilds && mi + k < pCom->nLDBs; k++) {
        int8_t st = pCom->ppLDBs[mi + k]->state;
        if (st == LDBS_COMPLETE) done++;
        if (LDBS_ISRUNNING(st)) *running = true;
    }
    m->nRdyChilds = done;
    return mi;
}

bool cfMasterSettle(COMMTHRDSTRUCT *pCom, LDB *m)
{
    bool running;
    if (recountChildren(pCom, m, &running) < 0 || running || m->nRdy) return false;
    if (!m->pLogStream) cfOpenLogPipe(m, pCom);
    if (m->nChilds == m->nRdyChilds) {
        cfLogPrintf(m, "Все загрузки завершены. \n");
        m->state = LDBS_COMPLETE;
    } else {
        cfLogPrintf(m, "Обработка завершена. Не всё загружено. \n");
        m->state = LDBS_IDLE;
    }
    cfPostState(m);
    return true;
}

void cfMasterChildEnded(COMMTHRDSTRUCT *pCom, LDB *child, bool childCounted)
{
    LDB *m = child->link;
    if (!m || !(m->flags & LDBF_MASTER)) return;
    if (childCounted && m->nRdy) m->nRdy--;
    bool running;
    if (recountChildren(pCom, m, &running) < 0) return;
    // A queued master settles when it starts.
    if (m->state == LDBS_QUEUED || m->state == LDBS_STARTNOW || !cfMasterSettle(pCom, m))
        cfPostState(m);
}
