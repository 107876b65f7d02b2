// A plug-in's about record as the loader and the rescan read it: host list and display
// name, string resources of the plug-in module loaded into host buffers, and the release
// of whatever the host or (for replies 2 and 3) the plug-in allocated.
#include "registry_internal.h"
#include <string.h>

#define IS_RESOURCE_ID(p) ((uintptr_t)(p) < 0x10000)

static int LoadResourceText(HMODULE module, UINT id, char *buf, int cch) { return LoadStringA(module, id, buf, cch); }
static int LoadResourceText(HMODULE module, UINT id, wchar_t *buf, int cch) { return LoadStringW(module, id, buf, cch); }

// When *text is a string id, loads the string (at most 127 characters) into a new local-heap
// buffer *own and points *text at it. 0 when the buffer cannot be allocated.
template <class C> static int LoadWhenId(HMODULE module, C **text, C **own)
{
    if (!IS_RESOURCE_ID(*text)) return 1;
    *own = (C *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, 128 * sizeof(C));
    if (!*own) return 0;
    LoadResourceText(module, (UINT)(uintptr_t)*text, *own, 128);
    (*own)[127] = 0;
    *text = *own;
    return 1;
}

int RegReadAbout(GETABOUTFN getAbout, HMODULE module, ABOUTREAD *r)
{
    memset(r, 0, sizeof(*r));
    r->given.bRequest = 3;
    uint8_t reply = getAbout(&r->given);
    if (!reply) return 0;
    // Only the two low bits tell who owns the texts; other bits alone count as static texts.
    r->owner = (reply & 3) ? (reply & 3) : 1;
    r->about = r->given;
    if (!LoadWhenId(module, &r->about.szDomains, &r->szOwnDomains) ||
        !LoadWhenId(module, &r->about.wszName, &r->wszOwnName)) {
        RegReleaseAbout(r);
        return -1;
    }
    return 1;
}

void RegReleaseAbout(ABOUTREAD *r)
{
    if (r->szOwnDomains) LocalFree(r->szOwnDomains);
    if (r->wszOwnName) LocalFree(r->wszOwnName);
    if (r->owner == 2 || r->owner == 3) {
        void *texts[4] = {r->given.szDomains, r->given.wszName, r->given.wszDescription, r->given.wszCredits};
        for (void *p : texts)
            if (!IS_RESOURCE_ID(p)) LocalFree(p);
    }
    memset(r, 0, sizeof(*r));
}
