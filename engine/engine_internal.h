// Engine-private helpers shared by the engine's source files.
#ifndef QAVO_ENGINE_INTERNAL_H
#define QAVO_ENGINE_INTERNAL_H

#include <winsock2.h>   // before windows.h, as libcurl's headers need it
#include "QavoEngine.h"
#include "settings.h"

// Per-run bookkeeping of a task, kept behind the done-range table in the same peer block
// (so it lives and dies with the block and needs no field of the shared record). A start
// clears it except for the marks of an open target, the header capture, the identity of the
// file and the mark of an emptied target of its own (kept across stop and restart).
struct PEERTAIL {
    uint8_t  ran;             // a peer of this run has started
    uint8_t  counted;         // counted in wRunning in this run
    uint8_t  childCounted;    // counted in the master's nRdy in this run
    uint8_t  createdFile;     // this run created the target file
    uint8_t  truncatePending; // overwrite: truncate at the first validated data
    uint8_t  sizeUnknown;     // the first data brought no size
    uint8_t  openedTarget;    // the target was opened in this run
    uint8_t  capture;         // Headers holds a HEADERCAPTURE block of this start
    uint8_t  changed;         // an answer showed that the file changed on the server
    uint8_t  restarted;       // this run restarted once from byte 0 after a change
    uint8_t  restartPending;  // every transfer ended, the task goes on from byte 0
    uint8_t  validatorKind;   // VALIDATOR_ of validator
    uint8_t  freshConnect;    // a reset closed the handles: the next run opens new connections
    uint8_t  ownTarget;       // the target at sPath is this task's own, emptied after a change
    uint32_t lastProgress;    // tick of the last UM_LOADPROGRESS
    size_t   ramCap;          // memory mode: data capacity (the buffer holds ramCap + 1)
    struct curl_slist *ifRange;   // "If-Range: validator", sent with every ranged request
    char     validator[160];  // the first answer's strong ETag, else its Last-Modified
};
#define VALIDATOR_NONE  0
#define VALIDATOR_ETAG  1
#define VALIDATOR_DATE  2

// A reset that closed the task's handles marks it; the next run takes the mark (true when it
// was there) and opens new connections.
void cfMarkFreshConnect(LDB *p);
bool cfTakeFreshConnect(LDB *p);

inline PEERTAIL *cfTail(LDB *p)
{
    return (p && p->pPeers && p->nCWRalloc && !(p->flags & LDBF_MASTER))
        ? reinterpret_cast<PEERTAIL *>(p->pDone + p->nCWRalloc) : nullptr;
}

inline size_t cfPeerBlockSize(unsigned n)
{
    return n * (sizeof(PEERSLOT) + sizeof(DONERANGE)) + sizeof(PEERTAIL);
}

// Atomic access to the flag byte and to the 64-bit counters the GUI reads.
inline bool ctsTest(COMMTHRDSTRUCT *c, uint8_t bit)
{
    return (__atomic_load_n(&c->bFlags, __ATOMIC_ACQUIRE) & bit) != 0;
}
inline void ctsSet(COMMTHRDSTRUCT *c, uint8_t bit) { __atomic_fetch_or(&c->bFlags, bit, __ATOMIC_ACQ_REL); }
inline void ctsClear(COMMTHRDSTRUCT *c, uint8_t bit) { __atomic_fetch_and(&c->bFlags, (uint8_t)~bit, __ATOMIC_ACQ_REL); }
inline uint64_t ld64(const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
inline void st64(uint64_t *p, uint64_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }
// A store that makes the stores before it visible first (a slot's wrote before dat_recv).
inline void st64Release(uint64_t *p, uint64_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// Posting to the main window: state, size and path messages are never lost (a failed post
// is kept and retried in order); progress is throttled to one per task per interval.
void cfPost(COMMTHRDSTRUCT *pCom, UINT msg, WPARAM wParam, LDB *p);
void cfPostProgress(LDB *p);
bool cfFlushPosts(void);          // true when nothing is left waiting
inline void cfPostState(LDB *p) { cfPost(p->pInCom, UM_LOADSTATE, (WPARAM)(intptr_t)p->state, p); }

// The list operations for code that already holds the list lock.
uint8_t cfStartLocked(LDB *p, uint8_t now);
uint8_t cfStopLocked(LDB *p);

// A master's bookkeeping after one of its children left a running state (lock held).
void cfMasterChildEnded(COMMTHRDSTRUCT *pCom, LDB *child, bool childCounted);
// Gives a master its final state when none of its children runs; true when it did.
bool cfMasterSettle(COMMTHRDSTRUCT *pCom, LDB *m);

// Opens (creating) the target when the first data arrive or an empty transfer completes:
// names it from url when sPath is a folder, renames on collisions. 0 on failure (hr set).
// lockHeld: the caller holds the list lock already (the end of a transfer).
uint8_t cfOpenTargetAtData(PEERSLOT *s, const char *url, bool lockHeld);

// Masks secrets in log text: header values of Authorization, Proxy-Authorization, Cookie
// and Set-Cookie, FTP PASS, cookie values in libcurl's notes and user:password in URLs.
// Writes at most cap bytes to out and returns the length written.
size_t cfMaskSecrets(const char *in, size_t n, char *out, size_t cap);
// Writes raw bytes into the task's log in one write (dropped without a channel).
void cfLogWrite(LDB *p, const char *data, size_t n);
// A result code and its text for a log line; the text is trimmed and never NULL.
struct ErrText {
    char buf[256];
};
const char *cfErrText(int32_t hr, ErrText &t);

// What the checks of an HTTP answer at a peer's first data make of it.
enum AnswerVerdict {
    ANSWER_OK,          // store it
    ANSWER_BADRANGE,    // not the bytes that were asked: refused, as by a server without ranges
    ANSWER_CHANGED,     // another validator or size: the file changed on the server
};
// Checks a 2xx answer (status) of the slot's transfer against what was asked and against the
// file's identity; nothing is changed.
AnswerVerdict cfCheckAnswer(PEERSLOT *s, long status);
// Parses "bytes first-last/total"; false for "bytes */total", an unknown total or a malformed text.
bool cfParseContentRange(const char *text, uint64_t *first, uint64_t *last, uint64_t *total);
// Keeps the answer's strong ETag, else its Last-Modified, as the file's identity, sent as
// If-Range with every ranged request of the task.
void cfKeepValidator(LDB *p, CURL *h);
// Marks the task's file as changed on the server (logged once per change).
void cfNoteChanged(LDB *p);
void cfForgetValidator(PEERTAIL *t);

// Bytes of [at, at + n) that neither the done table nor another peer of the slot's task has
// stored yet: what storing them adds to the task's count of stored bytes.
uint64_t cfFreshBytes(const PEERSLOT *s, uint64_t at, uint64_t n);
// The task's stored bytes: the union of its done ranges and what its peers wrote.
uint64_t cfStoredBytes(const LDB *p);
// Ends a start's header capture: the Headers block becomes the text collected so far (lock held).
void cfEndHeaderCapture(LDB *p);

// The thread the engine runs on (0 before it starts).
bool cfOnEngineThread(COMMTHRDSTRUCT *pCom);

#endif
