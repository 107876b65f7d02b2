// The task dump: Ctrl+I in the task tree writes every field of the caret row's task, its
// peer slots and its done ranges into the task's own log.
#include "engine_internal.h"
#include "../gridctl/TreeControlEx.h"
#include <inttypes.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

const int  CONSOLE_ID = 1011;            // the main window's log console
const UINT CONSOLE_LOGADDED = 0x401;     // to the console: wParam bytes appended, lParam the task

// A text copied out of a task; p NULL: the task's pointer was NULL.
struct Text {
    char *p;
    size_t n;
};

// What the dump prints, copied under the list lock.
struct Snapshot {
    LDB rec;
    Text url, ua, headers, cookies;
    wchar_t *path;
    size_t nPath;
    PEERSLOT *slots;       // rec.nCWRalloc entries, or NULL
    DONERANGE *done;
    FILE *stream;          // the task's log stream at the time of the copy
    bool failed;           // a copy could not be made: nothing is written
};

// Bytes of a local-heap block; 0 for NULL or a block the heap does not know.
size_t blockBytes(const void *p)
{
    return p ? (size_t)LocalSize((HLOCAL)p) : 0;
}

void copyText(Snapshot &s, Text &t, const char *src, size_t n)
{
    t.p = NULL;
    t.n = 0;
    if (!src) return;
    t.p = (char *)malloc(n + 1);
    if (!t.p) {
        s.failed = true;
        return;
    }
    memcpy(t.p, src, n);
    t.p[n] = 0;
    t.n = n;
}

// A zero-terminated text held in a local-heap block, never read beyond the block.
void copyBlockText(Snapshot &s, Text &t, const char *src)
{
    copyText(s, t, src, src ? strnlen(src, blockBytes(src)) : 0);
}

// Whether Headers holds the capture block of a start: the engine marks it from the moment
// it makes the block until it turns it into text (also when the start fails or is retried).
bool capturing(LDB *p)
{
    const PEERTAIL *t = cfTail(p);
    return p->Headers && t && t->capture;
}

// The header text: while a capture block is active, the bytes it collected (its count
// capped by the block's size); otherwise the plain text.
void copyHeaders(Snapshot &s, LDB *p)
{
    const char *h = p->Headers;
    if (capturing(p)) {
        size_t size = blockBytes(h);
        size_t room = size > sizeof(HEADERCAPTURE) ? size - sizeof(HEADERCAPTURE) : 0;
        size_t used = ((const HEADERCAPTURE *)h)->cbUsed;
        if (size < sizeof(HEADERCAPTURE)) used = 0;
        copyText(s, s.headers, HEADERCAPTURE_BYTES(h), used < room ? used : room);
    } else {
        copyBlockText(s, s.headers, h);
    }
}

// A peer slot, field by field: its count and its part size are changed by the engine while it
// runs without the list lock (a donor is shortened inside a write callback), so they are read
// as whole 64-bit values.
void copySlot(PEERSLOT &to, const PEERSLOT &from)
{
    to.pLDB = from.pLDB;
    to.active = from.active;
    to.donor = from.donor;
    to.handle = from.handle;
    to.hr = from.hr;
    to.wrote = ld64(&from.wrote);
    to.dat_in = from.dat_in;
    to.dat_sz = ld64(&from.dat_sz);
    memcpy(to.range, from.range, sizeof to.range);
}

void takeSnapshot(Snapshot &s, LDB *p)
{
    memset(&s, 0, sizeof s);
    COMMTHRDSTRUCT *pCom = p->pInCom;
    if (pCom) cfLockList(pCom);
    memcpy(&s.rec, p, sizeof(LDB));
    s.rec.dat_all = ld64(&p->dat_all);
    s.rec.dat_recv = ld64(&p->dat_recv);
    s.stream = p->pLogStream;
    copyBlockText(s, s.url, p->url);             // the first text of the list only
    copyBlockText(s, s.ua, p->UserAgent);
    copyBlockText(s, s.cookies, p->cookies);
    copyHeaders(s, p);
    if (p->sPath) {
        s.nPath = wcsnlen(p->sPath, blockBytes(p->sPath) / sizeof(wchar_t));
        s.path = (wchar_t *)malloc((s.nPath + 1) * sizeof(wchar_t));
        if (s.path) memcpy(s.path, p->sPath, s.nPath * sizeof(wchar_t));
        else s.failed = true;
    }
    unsigned n = p->nCWRalloc;
    if (!(p->flags & LDBF_MASTER) && p->pPeers && n) {
        s.slots = (PEERSLOT *)malloc(n * (sizeof(PEERSLOT) + sizeof(DONERANGE)));
        if (s.slots) {
            s.done = (DONERANGE *)(s.slots + n);
            for (unsigned i = 0; i < n; i++) copySlot(s.slots[i], p->pPeers[i]);
            memcpy(s.done, p->pDone, n * sizeof(DONERANGE));
        } else {
            s.failed = true;
        }
    }
    if (pCom) cfUnlockList(pCom);
}

void freeSnapshot(Snapshot &s)
{
    free(s.url.p);
    free(s.ua.p);
    free(s.headers.p);
    free(s.cookies.p);
    free(s.path);
    free(s.slots);
}

// The dump's text, grown as it is written.
struct Out {
    char *p = NULL;
    size_t n = 0, cap = 0;
    bool failed = false;

    char *room(size_t k)
    {
        if (failed) return NULL;
        if (cap - n < k) {
            size_t want = cap ? cap : 1024;
            while (want - n < k) want *= 2;
            char *b = (char *)realloc(p, want);
            if (!b) {
                failed = true;
                return NULL;
            }
            p = b;
            cap = want;
        }
        return p + n;
    }
    void put(const char *s, size_t k)
    {
        if (char *at = room(k)) {
            memcpy(at, s, k);
            n += k;
        }
    }
    void put(const char *s) { put(s, strlen(s)); }
    void fmt(const char *format, ...)
    {
        va_list ap;
        va_start(ap, format);
        int k = vsnprintf(NULL, 0, format, ap);
        va_end(ap);
        char *at = k >= 0 ? room((size_t)k + 1) : NULL;
        if (!at) {
            failed = true;
            return;
        }
        va_start(ap, format);
        vsnprintf(at, (size_t)k + 1, format, ap);
        va_end(ap);
        n += (size_t)k;
    }
    // A text of the task: "(null)" for none; secrets masked; zero bytes never reach the log
    // (a copy of the console's text would end there).
    void text(const Text &t, bool mask)
    {
        if (!t.p) {
            put("(null)");
            return;
        }
        size_t cap = t.n * 2 + 64;
        char *at = room(cap);
        if (!at) return;
        size_t k = t.n;
        if (mask) k = cfMaskSecrets(t.p, t.n, at, cap);
        else memcpy(at, t.p, k);
        for (size_t i = 0; i < k; i++)
            if (!at[i]) at[i] = '.';
        n += k;
    }
};

unsigned long hex(const void *p)
{
    return (unsigned long)(uintptr_t)p;
}

void format(Out &o, const Snapshot &s)
{
    const LDB &r = s.rec;
    o.fmt("дебаг-инфо загрузки: item: %lX\nurl: ", hex(r.item));
    o.text(s.url, true);
    o.put("\nsPath: ");
    if (!s.path) {
        o.put("(null)");
    } else if (s.nPath) {
        int k = WideCharToMultiByte(CP_ACP, 0, s.path, (int)s.nPath, NULL, 0, NULL, NULL);
        char *at = k > 0 ? o.room((size_t)k) : NULL;
        if (at && WideCharToMultiByte(CP_ACP, 0, s.path, (int)s.nPath, at, k, NULL, NULL) == k) o.n += (size_t)k;
    }
    o.fmt("\nstream: %lX (буфер?: %i)\n", hex(r.stream), (int)(r.flags & LDBF_INMEMORY));
    o.put("UserAgent: ");
    o.text(s.ua, false);
    o.put("\nHeaders: ");
    o.text(s.headers, true);
    o.put("\ncookies: ");
    o.put(!s.cookies.p ? "(null)" : s.cookies.n ? "***" : "");
    o.fmt("\nstate: %X / mpNoAllow: %X / flags: %X\n", (unsigned)(int)r.state, (unsigned)r.mpNoAllow,
          (unsigned)r.flags);
    o.fmt("link: %lX / pInCom: %lX\ndat_all: %" PRId64 " / dat_recv: %" PRId64 "\nLastRecv: %" PRId64
          " / LastTime: %i\nnCWDs: %i / nCWRalloc: %i / nRdy: %i\n",
          hex(r.link), hex(r.pInCom), (int64_t)r.dat_all, (int64_t)r.dat_recv, (int64_t)r.LastRecv,
          (int)r.LastTime, (int)r.nCWDs, (int)r.nCWRalloc, (int)r.nRdy);
    o.fmt("nChilds: %X / nRdyChilds: %X\n", (unsigned)r.nChilds, (unsigned)r.nRdyChilds);
    if (s.slots) {
        o.put("{\n");
        for (unsigned i = 0; i < r.nCWRalloc; i++) {
            const PEERSLOT &p = s.slots[i];
            o.fmt("pLDB: %lX / active: %i\nhandle: %lX / hr: %X\nwrote: %" PRId64 " / dat_in: %" PRId64
                  " / dat_sz: %" PRId64 "\nrange: %.*s\n====\n",
                  hex(p.pLDB), (int)p.active, hex(p.handle), (unsigned)p.hr, (int64_t)p.wrote,
                  (int64_t)p.dat_in, (int64_t)p.dat_sz, (int)strnlen(p.range, sizeof p.range), p.range);
        }
        o.put("}{\n");
        for (unsigned i = 0; i < r.nCWRalloc; i++)
            o.fmt("in: %" PRId64 " / out: %" PRId64 "\n====\n", (int64_t)s.done[i].in, (int64_t)s.done[i].out);
        o.put("}\n");
    }
    o.fmt("Reserved: %02X %02X %02X %02X %02X %02X", r.Reserved[0], r.Reserved[1], r.Reserved[2],
          r.Reserved[3], r.Reserved[4], r.Reserved[5]);
    o.fmt("\nIDplugin: %X // pAdv: %lX\n", (unsigned)r.IDplugin, hex(r.pAdv));
}

// A task without a log channel (never started, or its channel closed when it finished):
// the text goes straight into its log text, and the console hears of it.
void appendToLogText(LDB *p, HWND tree, const char *text, size_t n)
{
    if (n > 0x7FFFFFFFu - p->nLogText) return;
    char *b = (char *)realloc(p->sLogText, p->nLogText + n);
    if (!b) return;
    memcpy(b + p->nLogText, text, n);
    p->sLogText = b;
    p->nLogText += (uint32_t)n;
    HWND console = GetDlgItem(GetParent(tree), CONSOLE_ID);
    if (console) PostMessageW(console, CONSOLE_LOGADDED, (WPARAM)n, (LPARAM)p);
}

}  // namespace

// cfDumpLDB: writes the dump of the task in the caret row of the grid that sent the
// notification into that task's log; nothing without a caret row or a task.
void cfDumpLDB(const NMHDR *hdr)
{
    if (!hdr || !hdr->hwndFrom) return;
    HWND tree = hdr->hwndFrom;
    HTXITEM caret = (HTXITEM)SendMessageW(tree, TXM_GETNEXTITEM, TXGN_CARET, 0);
    if (!caret) return;
    TXITEM it;
    memset(&it, 0, sizeof it);
    it.mask = TXIF_PARAM;
    it.hItem = caret;
    it.column = 0;
    if (!SendMessageW(tree, TXM_GETITEM, 0, (LPARAM)&it) || !it.lParam) return;
    LDB *p = (LDB *)it.lParam;

    Snapshot s;
    takeSnapshot(s, p);
    Out o;
    if (!s.failed) format(o, s);
    if (!s.failed && !o.failed && o.n) {
        // The engine only opens a channel, never closes one: a stream seen under the lock
        // stays open on this thread. Written into it, the dump follows every line waiting.
        if (s.stream) cfLogWrite(p, o.p, o.n);
        else appendToLogText(p, tree, o.p, o.n);
    }
    free(o.p);
    freeSnapshot(s);
}
