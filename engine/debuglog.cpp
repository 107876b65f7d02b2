// libcurl's debug callback (the verbose trace into the task's log, cookie collection and
// header capture) and the masking of secrets in everything that reaches a log.
#include "engine_internal.h"
#include <curl/curl.h>
#include <stdlib.h>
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
        // user:password@ after "://", or at the start of a bare proxy value (the line's
        // start, or a word that follows a blank, a quote or "=")
        bool authority = (i + 3 <= n && s[i] == ':' && s[i + 1] == '/' && s[i + 2] == '/');
        bool word = i == 0 || s[i - 1] == ' ' || s[i - 1] == '\'' || s[i - 1] == '"' || s[i - 1] == '=';
        if (authority || word) {
            size_t a = authority ? i + 3 : i, j = a, colon = 0;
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

// Puts the name=value pair of one Set-Cookie value into the task's cookie text: the pair of
// the same name is replaced in its place, others are kept, attributes are dropped, so the
// text holds one entry per cookie name. false when the text could not be made.
static bool storeCookie(LDB *p, const char *value, size_t n)
{
    size_t end = 0;
    while (end < n && value[end] != ';') end++;
    size_t a = 0;
    while (a < end && (value[a] == ' ' || value[a] == '\t')) a++;
    while (end > a && (value[end - 1] == ' ' || value[end - 1] == '\t')) end--;
    const char *pair = value + a;
    const size_t len = end - a;
    size_t name = 0;
    while (name < len && pair[name] != '=') name++;
    if (name == 0 || name == len) return true;      // no name=value: nothing to send back
    const char *old = p->cookies ? p->cookies : "";
    const size_t oldLen = strlen(old);
    size_t entries = 1;             // each entry gets at most a "; " of its own
    for (size_t i = 0; i < oldLen; i++) entries += old[i] == ';';
    char *text = (char *)LocalAlloc(LMEM_FIXED, oldLen + 2 * entries + len + 3);
    if (!text) return false;
    size_t at = 0;
    auto append = [&](const char *entry, size_t k) {
        if (at) {
            memcpy(text + at, "; ", 2);
            at += 2;
        }
        memcpy(text + at, entry, k);
        at += k;
    };
    bool placed = false;
    for (size_t i = 0; i < oldLen;) {
        size_t e = i;
        while (e < oldLen && old[e] != ';') e++;
        size_t b = i, k = e;
        while (b < e && (old[b] == ' ' || old[b] == '\t')) b++;
        while (k > b && (old[k - 1] == ' ' || old[k - 1] == '\t')) k--;
        i = e < oldLen ? e + 1 : e;
        if (k == b) continue;
        if (k - b > name && old[b + name] == '=' && !memcmp(old + b, pair, name)) {
            if (!placed) append(pair, len);     // a later entry of the same name goes
            placed = true;
            continue;
        }
        append(old + b, k - b);
    }
    if (!placed) append(pair, len);
    text[at] = 0;
    COMMTHRDSTRUCT *pCom = p->pInCom;
    if (pCom) cfLockList(pCom);
    char *prev = p->cookies;
    p->cookies = text;
    if (pCom) cfUnlockList(pCom);
    if (prev) LocalFree(prev);
    return true;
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
        if (!storeCookie(p, value, v)) peerFailed(p, h);
    }
}

// Writes text into the task's log in pieces of at most LOG_PIECE bytes, cut at line ends
// where there are any; every piece is one write.
static const size_t LOG_PIECE = 2048;
static void writePieces(LDB *p, const char *text, size_t n)
{
    size_t done = 0;
    while (done < n) {
        size_t take = n - done;
        if (take > LOG_PIECE) {
            take = LOG_PIECE;
            while (take > 1 && text[done + take - 1] != '\n') take--;
            if (take <= 1) take = LOG_PIECE;
        }
        cfLogWrite(p, text + done, take);
        done += take;
    }
}

int cfDebugProc(CURL *handle, int type, char *data, size_t size, void *user)
{
    LDB *p = (LDB *)user;
    if (!p || type < CURLINFO_TEXT || type > CURLINFO_HEADER_OUT) return 0;
    if (type == CURLINFO_HEADER_IN && !(p->flags & LDBF_MASTER)) collectHeader(p, handle, data, size);
    if (!p->pLogStream) return 0;
    static const char *const prefix[] = {"* ", "< ", "> "};
    // The whole block is masked before it is cut into pieces, so a secret on a line longer
    // than a piece is masked as a whole. Masking grows a line by a few bytes at most.
    char local[8192];
    const size_t cap = 2 + 2 * size + 64;
    char *buf = cap <= sizeof local ? local : (char *)malloc(cap);
    if (!buf) return 0;             // what cannot be masked is not written
    memcpy(buf, prefix[type], 2);
    size_t n = 2 + cfMaskSecrets(data, size, buf + 2, cap - 2);
    writePieces(p, buf, n);
    if (buf != local) free(buf);
    return 0;
}
