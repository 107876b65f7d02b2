// libcurl's debug callback (the verbose trace into the task's log, cookie collection and
// header capture) and the masking of secrets in everything that reaches a log.
#include "engine_internal.h"
#include <curl/curl.h>
#include <string.h>

namespace {

bool startsWithNoCase(const char *s, size_t n, const char *word)
{
    size_t w = strlen(word);
    if (n < w) return false;
    for (size_t i = 0; i < w; i++) {
        char a = s[i], b = word[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

struct Out {
    char *p;
    size_t n, cap;
    void put(const char *s, size_t k)
    {
        if (k > cap - n) k = cap - n;
        memcpy(p + n, s, k);
        n += k;
    }
    void put(const char *s) { put(s, strlen(s)); }
};

const char MASK[] = "***";

// Copies one line (without its end) and replaces the password of every "scheme://user:pass@"
// and the value of every cookie note (Added/Replaced cookie name="value").
void maskLine(const char *s, size_t n, Out &o)
{
    static const char *const headers[] = {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"};
    for (const char *h : headers) {
        if (startsWithNoCase(s, n, h)) {
            o.put(s, strlen(h));
            o.put(" ");
            o.put(MASK);
            return;
        }
    }
    if (startsWithNoCase(s, n, "PASS ")) {
        o.put(s, 5);
        o.put(MASK);
        return;
    }
    size_t i = 0;
    while (i < n) {
        // user:password@ after "://", or at the start of a bare proxy value
        bool authority = (i + 3 <= n && s[i] == ':' && s[i + 1] == '/' && s[i + 2] == '/');
        if (authority || i == 0) {
            size_t a = authority ? i + 3 : 0, j = a, colon = 0;
            while (j < n && s[j] != '@' && s[j] != '/' && s[j] != ' ' && s[j] != '\'' && s[j] != '"') {
                if (s[j] == ':' && !colon) colon = j;
                j++;
            }
            if (j < n && s[j] == '@' && colon) {
                o.put(s + i, colon + 1 - i);
                o.put(MASK);
                i = j;
                continue;
            }
            if (authority) {
                o.put(s + i, 3);
                i += 3;
                continue;
            }
        }
        if (startsWithNoCase(s + i, n - i, "Added cookie ") || startsWithNoCase(s + i, n - i, "Replaced cookie ")) {
            size_t j = i;
            while (j < n && s[j] != '"') j++;
            if (j < n) {
                size_t k = j + 1;
                while (k < n && s[k] != '"') k++;
                o.put(s + i, j + 1 - i);
                o.put(MASK);
                i = k;
                continue;
            }
        }
        o.put(s + i, 1);
        i++;
    }
}

}  // namespace

size_t cfMaskSecrets(const char *in, size_t n, char *out, size_t cap)
{
    Out o{out, 0, cap};
    size_t i = 0;
    while (i < n && o.n < cap) {
        size_t e = i;
        while (e < n && in[e] != '\r' && in[e] != '\n') e++;
        maskLine(in + i, e - i, o);
        size_t f = e;
        while (f < n && (in[f] == '\r' || in[f] == '\n')) f++;
        o.put(in + e, f - e);
        i = f;
    }
    return o.n;
}

// Grows a local-heap block to hold at least need bytes, in steps of 255 bytes.
static char *growBlock(char *block, size_t &size, size_t need)
{
    if (size >= need) return block;
    size_t grown = size;
    while (grown < need) grown += 255;
    char *b = block ? (char *)LocalReAlloc(block, grown, LMEM_MOVEABLE) : (char *)LocalAlloc(LMEM_FIXED, grown);
    if (b) size = grown;
    return b;
}

static void peerFailed(LDB *p, CURL *h)
{
    DWORD e = GetLastError();
    if (!p->pPeers || (p->flags & LDBF_MASTER)) return;
    for (unsigned i = 0; i < p->nCWRalloc; i++)
        if (p->pPeers[i].handle == h) p->pPeers[i].hr = e ? HR_FROM_SYSTEM(e) : HR_NOMEMORY;
}

static void collectHeader(LDB *p, CURL *h, const char *data, size_t size)
{
    COMMTHRDSTRUCT *pCom = p->pInCom;
    HEADERCAPTURE *cap = (HEADERCAPTURE *)p->Headers;
    if (cap && cap->key == h) {
        size_t have = LocalSize(p->Headers);
        size_t need = sizeof(HEADERCAPTURE) + cap->cbUsed + size;
        if (pCom) cfLockList(pCom);
        char *b = growBlock(p->Headers, have, need);
        if (b) {
            p->Headers = b;
            cap = (HEADERCAPTURE *)b;
            memcpy(HEADERCAPTURE_BYTES(cap) + cap->cbUsed, data, size);
            cap->cbUsed += (uint32_t)size;
        }
        if (pCom) cfUnlockList(pCom);
        if (!b) peerFailed(p, h);
    }
    if (size > 12 && !memcmp(data, "Set-Cookie: ", 12)) {
        size_t v = size - 12;
        const char *value = data + 12;
        while (v && (value[v - 1] == '\n' || value[v - 1] == '\r')) v--;
        size_t old = p->cookies ? strlen(p->cookies) : 0;
        size_t need = old + (old ? 2 : 0) + v + 1;
        if (pCom) cfLockList(pCom);
        char *b = p->cookies ? (char *)LocalReAlloc(p->cookies, need, LMEM_MOVEABLE) : (char *)LocalAlloc(LMEM_FIXED, need);
        if (b) {
            char *at = b + old;
            if (old) {
                memcpy(at, "; ", 2);
                at += 2;
            }
            memcpy(at, value, v);
            at[v] = 0;
            p->cookies = b;
        }
        if (pCom) cfUnlockList(pCom);
        if (!b) peerFailed(p, h);
    }
}

int cfDebugProc(CURL *handle, int type, char *data, size_t size, void *user)
{
    LDB *p = (LDB *)user;
    if (!p || type < CURLINFO_TEXT || type > CURLINFO_HEADER_OUT) return 0;
    if (type == CURLINFO_HEADER_IN && !(p->flags & LDBF_MASTER)) collectHeader(p, handle, data, size);
    if (!p->pLogStream) return 0;
    static const char *const prefix[] = {"* ", "< ", "> "};
    char buf[8192];
    // Long blocks go out in pieces; every piece is one write.
    size_t done = 0;
    bool first = true;
    while (done < size || first) {
        size_t take = size - done;
        if (take > 2048) {
            take = 2048;
            while (take > 1 && data[done + take - 1] != '\n') take--;
            if (take <= 1) take = 2048;
        }
        size_t n = 0;
        if (first) {
            memcpy(buf, prefix[type], 2);
            n = 2;
        }
        n += cfMaskSecrets(data + done, take, buf + n, sizeof buf - n);
        cfLogWrite(p, buf, n);
        done += take;
        first = false;
    }
    return 0;
}
