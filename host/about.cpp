// A plug-in's about record as the loader and the rescan read it: host list and display
// name, string resources of the plug-in module loaded into host buffers, and the release
// of whatever the host or (for replies 2 and 3) the plug-in allocated.
#include "registry_internal.h"
#include <string.h>

#define IS_RESOURCE_ID(p) ((uintptr_t)(p) < 0x10000)

int RegReadAbout(GETABOUTFN getAbout, HMODULE module, ABOUTREAD *r)
{
    memset(r, 0, sizeof(*r));
    r->given.bRequest = 3;
    uint8_t reply = getAbout(&r->given);
    if (!reply) return 0;
    // Only the two low bits tell who owns the texts; other bits alone count as static texts.
    r->owner = (reply & 3) ? (reply & 3) : 1;
    r->about = r->given;
    if (IS_RESOURCE_ID(r->given.szDomains)) {
        r->szOwnDomains = (char *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, 128);
        if (!r->szOwnDomains) {
            RegReleaseAbout(r);
            return -1;
        }
        LoadStringA(module, (UINT)(uintptr_t)r->given.szDomains, r->szOwnDomains, 128);
        r->szOwnDomains[127] = 0;
        r->about.szDomains = r->szOwnDomains;
    }
    if (IS_RESOURCE_ID(r->given.wszName)) {
        r->wszOwnName = (wchar_t *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, 256);
        if (!r->wszOwnName) {
            RegReleaseAbout(r);
            return -1;
        }
        LoadStringW(module, (UINT)(uintptr_t)r->given.wszName, r->wszOwnName, 128);
        r->wszOwnName[127] = 0;
        r->about.wszName = r->wszOwnName;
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
