// The running plug-in registry: the one heap block of its block form, built from the PLUGINS
// texts (or from one bound DLL) by one walk that runs twice, first counting, then filling;
// and the frees of both table forms.
#include "registry_internal.h"
#include <stdlib.h>
#include <string.h>

// The receiver of a walk. Counting adds up what the block must hold; filling writes into
// the block, each write checked against what counting found.
struct REGSINK {
    bool          fill;
    bool          bad;          // a write did not fit: the passes disagreed
    uint32_t      nLibs;
    uint32_t      nDomains;
    size_t        nSlots;       // plug-in pointers of all hosts
    size_t        cbText;       // bytes of all texts with their terminators
    uint32_t      curCount;     // plug-ins of the host being walked
    bool          inHost;
    // the block while filling
    char         *text, *textEnd;
    PLUGINLIB    *libs;
    PLUGINDOMAIN *domains;
    PLUGINLIB   **slots;
    uint32_t      libsCap, domainsCap;
    size_t        slotsCap;
};

static bool AddSize(size_t *total, size_t add)
{
    if (*total > SIZE_MAX - add) return false;
    *total += add;
    return true;
}

// Copies len bytes and a terminator into the text area; NULL when they do not fit.
static char *SinkText(REGSINK *s, const char *p, size_t len)
{
    if (!s->fill) {
        if (!AddSize(&s->cbText, len) || !AddSize(&s->cbText, 1)) s->bad = true;
        return NULL;
    }
    if ((size_t)(s->textEnd - s->text) < len + 1) {
        s->bad = true;
        return NULL;
    }
    char *at = s->text;
    memcpy(at, p, len);
    at[len] = 0;
    s->text += len + 1;
    return at;
}

void RegAddLib(REGSINK *s, const char *file, size_t fileLen, int hasFile, const char *name, size_t nameLen)
{
    s->inHost = false;
    if (s->fill && s->nLibs >= s->libsCap) {
        s->bad = true;
        return;
    }
    char *f = hasFile ? SinkText(s, file, fileLen) : NULL;
    char *n = SinkText(s, name, nameLen);
    if (s->fill) {
        PLUGINLIB *lib = &s->libs[s->nLibs];
        lib->szFile = f;
        lib->szName = n;
        lib->pOps = NULL;
    }
    s->nLibs++;
}

void RegAddHost(REGSINK *s, const char *host, size_t len)
{
    s->inHost = false;
    if (!RegUsableHost(host, len)) return;
    if (s->fill && s->nDomains >= s->domainsCap) {
        s->bad = true;
        return;
    }
    char *h = SinkText(s, host, len);
    if (s->fill) {
        PLUGINDOMAIN *d = &s->domains[s->nDomains];
        d->szDomain = h;
        d->nLibs = 0;
        d->ppLibs = &s->slots[s->nSlots];
    }
    s->nDomains++;
    s->curCount = 0;
    s->inHost = true;
}

void RegAddIndex(REGSINK *s, uint32_t index)
{
    // Indexes name libraries walked before; a host's list holds at most 65,535 of them.
    if (!s->inHost || index >= s->nLibs || s->curCount >= REG_MAXHOSTLIBS) return;
    if (s->fill) {
        if (s->nSlots >= s->slotsCap) {
            s->bad = true;
            return;
        }
        s->slots[s->nSlots] = &s->libs[index];
        s->domains[s->nDomains - 1].nLibs++;
    }
    s->nSlots++;
    s->curCount++;
}

int RegUsableHost(const char *host, size_t len)
{
    // An empty piece and a bare "~" would match every URL; ";" and blanks would not survive
    // a save and reload.
    if (len == 0 || (len == 1 && host[0] == '~')) return 0;
    for (size_t i = 0; i < len; i++)
        if (host[i] == ';' || host[i] == ' ' || (unsigned char)host[i] < 0x20) return 0;
    return 1;
}

// Size of the block for the counts, or 0 when it overflows.
static size_t BlockSize(const REGSINK *c, uint32_t *cbStrings, uint32_t *cbDomains)
{
    size_t text = c->cbText, libs, domains = 0, slots;
    if (!AddSize(&text, 3)) return 0;
    text &= ~(size_t)3;
    if (c->nLibs > SIZE_MAX / sizeof(PLUGINLIB)) return 0;
    libs = (size_t)c->nLibs * sizeof(PLUGINLIB);
    if (c->nDomains) {
        if (c->nDomains > SIZE_MAX / sizeof(PLUGINDOMAIN) || c->nSlots >= SIZE_MAX / sizeof(PLUGINLIB *)) return 0;
        domains = (size_t)c->nDomains * sizeof(PLUGINDOMAIN);
        slots = (c->nSlots + 1) * sizeof(PLUGINLIB *);
        if (!AddSize(&domains, slots)) return 0;
    }
    size_t total = sizeof(PLUGINTABLE);
    if (!AddSize(&total, text) || !AddSize(&total, libs) || !AddSize(&total, domains)) return 0;
    if (total > 0xFFFFFFFFu) return 0;
    *cbStrings = (uint32_t)text;
    *cbDomains = (uint32_t)domains;
    return total;
}

PLUGINTABLE *RegBuildBlock(REGWALK walk, const void *ctx)
{
    REGSINK count = {};
    walk(&count, ctx);
    PLUGINTABLE *t;
    if (count.bad) return NULL;
    if (!count.nLibs || !count.nDomains) {
        // Nothing to serve: an empty table, not a failure.
        t = (PLUGINTABLE *)calloc(1, sizeof(PLUGINTABLE));
        if (t) t->cbSize = sizeof(PLUGINTABLE);
        return t;
    }
    uint32_t cbStrings = 0, cbDomains = 0;
    size_t size = BlockSize(&count, &cbStrings, &cbDomains);
    if (!size || !(t = (PLUGINTABLE *)calloc(1, size))) return NULL;
    char *base = (char *)t;
    t->cbSize = (uint32_t)size;
    t->cbStrings = cbStrings;
    t->cbDomains = cbDomains;
    t->pStrings = base + sizeof(PLUGINTABLE);
    t->pLibs = (PLUGINLIB *)(t->pStrings + cbStrings);
    t->pDomains = (PLUGINDOMAIN *)(base + size - cbDomains);

    REGSINK fill = {};
    fill.fill = true;
    fill.text = t->pStrings;
    fill.textEnd = t->pStrings + cbStrings;
    fill.libs = t->pLibs;
    fill.libsCap = count.nLibs;
    fill.domains = t->pDomains;
    fill.domainsCap = count.nDomains;
    fill.slots = (PLUGINLIB **)(t->pDomains + count.nDomains);
    fill.slotsCap = count.nSlots;
    walk(&fill, ctx);
    if (fill.bad || fill.nLibs != count.nLibs || fill.nDomains != count.nDomains || fill.nSlots != count.nSlots) {
        free(t);
        return NULL;
    }
    t->nLibs = fill.nLibs;
    t->nDomains = fill.nDomains;
    return t;
}

// ---- the PLUGINS texts ----

struct PLUGINTEXTS {
    const char *libs;           // the Libs text in UTF-8
    const char *domains;        // the Domains text (8-bit)
};

// An index as strtoul reads it in base 10 (leading white space, a '+'), but only when the
// whole piece is the number: a '-', junk behind the digits, a sign without a digit or an
// overflow of 32 bits drop it. An empty piece (white space at most) reads as 0. 1 with *out
// set, or 0.
int RegParseIndex(const char *p, size_t len, uint32_t *out)
{
    size_t i = 0;
    while (i < len && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) i++;
    if (i == len) {
        *out = 0;
        return 1;
    }
    if (p[i] == '+') i++;
    if (i == len) return 0;
    uint32_t v = 0;
    for (; i < len; i++) {
        if (p[i] < '0' || p[i] > '9') return 0;
        uint32_t d = (uint32_t)(p[i] - '0');
        if (v > (0xFFFFFFFFu - d) / 10) return 0;
        v = v * 10 + d;
    }
    *out = v;
    return 1;
}

// Libs: entries cut at ";" (one at the very end adds none); in an entry the word behind
// the last blank is the display name, the word before it the file name, earlier words are
// dropped; an entry without a blank has a display name only.
static void WalkLibsText(REGSINK *s, const char *p)
{
    while (*p) {
        const char *end = strchr(p, ';');
        if (!end) end = p + strlen(p);
        const char *last = NULL;
        for (const char *q = p; q < end; q++)
            if (*q == ' ') last = q;
        if (!last) {
            RegAddLib(s, NULL, 0, 0, p, (size_t)(end - p));
        } else {
            const char *file = last;
            while (file > p && file[-1] != ' ') file--;
            RegAddLib(s, file, (size_t)(last - file), 1, last + 1, (size_t)(end - last - 1));
        }
        if (!*end) break;
        p = end + 1;
    }
}

// Domains: entries cut at ";"; the host is what stands before the entry's first blank (the
// whole entry without one, which then has no index), the indexes behind it are cut at ","
// (so "h " has one index piece and "h ,1," three, each empty one reading as 0).
static void WalkDomainsText(REGSINK *s, const char *p)
{
    while (*p) {
        const char *end = strchr(p, ';');
        if (!end) end = p + strlen(p);
        const char *blank = (const char *)memchr(p, ' ', (size_t)(end - p));
        RegAddHost(s, p, (size_t)((blank ? blank : end) - p));
        for (const char *q = blank ? blank + 1 : NULL; q;) {
            const char *comma = (const char *)memchr(q, ',', (size_t)(end - q));
            const char *stop = comma ? comma : end;
            uint32_t index;
            if (RegParseIndex(q, (size_t)(stop - q), &index)) RegAddIndex(s, index);
            q = comma ? comma + 1 : NULL;
        }
        if (!*end) break;
        p = end + 1;
    }
}

static void WalkPluginTexts(REGSINK *s, const void *ctx)
{
    const PLUGINTEXTS *texts = (const PLUGINTEXTS *)ctx;
    WalkLibsText(s, texts->libs);
    WalkDomainsText(s, texts->domains);
}

char *RegUtf8Copy(const wchar_t *text)
{
    if (!text) text = L"";
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (n <= 0) n = 1;
    char *u = (char *)malloc((size_t)n);
    if (!u) return NULL;
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, u, n, NULL, NULL)) u[0] = 0;
    u[n - 1] = 0;
    return u;
}

PLUGINTABLE *ParsePluginTable(const char *domains, const wchar_t *libs)
{
    char *utf8 = RegUtf8Copy(libs);
    if (!utf8) return NULL;
    PLUGINTEXTS texts = {utf8, domains ? domains : ""};
    PLUGINTABLE *t = RegBuildBlock(WalkPluginTexts, &texts);
    free(utf8);
    return t;
}

// ---- freeing ----

void FreePluginTable(PLUGINTABLE *table)
{
    if (!table) return;
    if (PLUGINTABLE_ISSCAN(table)) {
        FreeScannedPluginTable(table);
        return;
    }
    for (uint32_t i = 0; table->pLibs && i < table->nLibs; i++) {
        PLUGINOPS *ops = table->pLibs[i].pOps;
        if (!ops) continue;
        table->pLibs[i].pOps = NULL;
        if (ops->hModule) FreeLibrary(ops->hModule);
        free(ops);
    }
    free(table);
}

void FreeScannedPluginTable(PLUGINTABLE *table)
{
    if (!table) return;
    if (!PLUGINTABLE_ISSCAN(table)) {
        FreePluginTable(table);
        return;
    }
    for (uint32_t i = 0; table->pLibs && i < table->nLibs; i++) {
        free(table->pLibs[i].szFile);
        free(table->pLibs[i].szName);
    }
    free(table->pLibs);
    for (uint32_t i = 0; table->pDomains && i < table->nDomains; i++) {
        free(table->pDomains[i].szDomain);
        free(table->pDomains[i].ppLibs);
    }
    free(table->pDomains);
    free(table);
}
