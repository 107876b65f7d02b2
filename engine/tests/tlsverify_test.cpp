// Certificate verification of the engine's transfers. Wine's Schannel accepts every
// certificate, so a refused certificate cannot be seen here; instead this program's imports
// of libcurl are watched: every transfer the engine hands to libcurl must keep peer and host
// verification on (libcurl's defaults, or set on explicitly).
#include "harness.h"
#include <curl/curl.h>
#include <stdarg.h>
#include <map>

using namespace harness;

namespace {

// The verification options as a handle holds them; -1 = not set since init or reset
// (libcurl's default: on). 0 turns a check off.
struct Verify {
    long peer = -1, host = -1, proxyPeer = -1, proxyHost = -1;
    std::string url;
};

SRWLOCK spyLock = SRWLOCK_INIT;
std::map<CURL *, Verify> handles;
std::vector<Verify> transfers;     // the handle as it was at each curl_multi_add_handle

typedef CURL *(*InitFn)(void);
typedef void (*ResetFn)(CURL *);
typedef CURLcode (*SetoptFn)(CURL *, CURLoption, ...);
typedef CURLMcode (*AddFn)(CURLM *, CURL *);
InitFn realInit;
ResetFn realReset;
SetoptFn realSetopt;
AddFn realAdd;

CURL *spyInit(void)
{
    CURL *h = realInit();
    AcquireSRWLockExclusive(&spyLock);
    handles[h] = Verify();
    ReleaseSRWLockExclusive(&spyLock);
    return h;
}

void spyReset(CURL *h)
{
    realReset(h);
    AcquireSRWLockExclusive(&spyLock);
    handles[h] = Verify();
    ReleaseSRWLockExclusive(&spyLock);
}

CURLcode spySetopt(CURL *h, CURLoption opt, ...)
{
    va_list ap;
    va_start(ap, opt);
    CURLcode r;
    if (opt >= CURLOPTTYPE_OFF_T && opt < CURLOPTTYPE_BLOB) {
        r = realSetopt(h, opt, va_arg(ap, curl_off_t));
    } else {
        void *value = va_arg(ap, void *);     // a long, a pointer or a function: one word here
        r = realSetopt(h, opt, value);
        AcquireSRWLockExclusive(&spyLock);
        Verify &v = handles[h];
        switch (opt) {
        case CURLOPT_SSL_VERIFYPEER: v.peer = (long)(intptr_t)value; break;
        case CURLOPT_SSL_VERIFYHOST: v.host = (long)(intptr_t)value; break;
        case CURLOPT_PROXY_SSL_VERIFYPEER: v.proxyPeer = (long)(intptr_t)value; break;
        case CURLOPT_PROXY_SSL_VERIFYHOST: v.proxyHost = (long)(intptr_t)value; break;
        case CURLOPT_URL: v.url = value ? (const char *)value : ""; break;
        default: break;
        }
        ReleaseSRWLockExclusive(&spyLock);
    }
    va_end(ap);
    return r;
}

CURLMcode spyAdd(CURLM *m, CURL *h)
{
    AcquireSRWLockExclusive(&spyLock);
    transfers.push_back(handles[h]);
    ReleaseSRWLockExclusive(&spyLock);
    return realAdd(m, h);
}

// Points this program's import of name (from libcurl) at hook; returns what it pointed at.
void *patchImport(const char *name, void *hook)
{
    BYTE *base = (BYTE *)GetModuleHandleW(NULL);
    void *target = (void *)GetProcAddress(GetModuleHandleA("libcurl.dll"), name);
    IMAGE_NT_HEADERS *nt = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (IMAGE_IMPORT_DESCRIPTOR *d = (IMAGE_IMPORT_DESCRIPTOR *)(base + dir.VirtualAddress); d->Name; d++) {
        if (_stricmp((const char *)(base + d->Name), "libcurl.dll")) continue;
        for (IMAGE_THUNK_DATA *t = (IMAGE_THUNK_DATA *)(base + d->FirstThunk); t->u1.Function; t++) {
            if ((void *)t->u1.Function != target) continue;
            DWORD old;
            VirtualProtect(&t->u1.Function, sizeof t->u1.Function, PAGE_READWRITE, &old);
            t->u1.Function = (DWORD_PTR)hook;
            VirtualProtect(&t->u1.Function, sizeof t->u1.Function, old, &old);
            return target;
        }
    }
    return NULL;
}

struct Spy {
    Spy()
    {
        realInit = (InitFn)patchImport("curl_easy_init", (void *)spyInit);
        realReset = (ResetFn)patchImport("curl_easy_reset", (void *)spyReset);
        realSetopt = (SetoptFn)patchImport("curl_easy_setopt", (void *)spySetopt);
        realAdd = (AddFn)patchImport("curl_multi_add_handle", (void *)spyAdd);
    }
    ~Spy()
    {
        patchImport("curl_easy_init", (void *)realInit);
        patchImport("curl_easy_reset", (void *)realReset);
        patchImport("curl_easy_setopt", (void *)realSetopt);
        patchImport("curl_multi_add_handle", (void *)realAdd);
    }
    bool bound() const { return realInit && realReset && realSetopt && realAdd; }
};

TEST(Tls, EveryTransferKeepsCertificateVerificationOn)
{
    const std::string https = env("QAVO_HTTPS");
    ASSERT_FALSE(https.empty()) << "server kit not running";
    const std::string data = pattern(1536 * 1024, 31), path = fixture("tls.bin", data);
    Spy spy;
    ASSERT_TRUE(spy.bound()) << "the engine's libcurl imports were not found";
    transfers.clear();
    {
        Engine e;
        // Parallel peers over HTTPS, then a page load on handles kept through a reset.
        LDB *p = e.task(https + path + "?rate=300k", 3);
        ASSERT_TRUE(e.run(p));
        EXPECT_EQ(LDBS_COMPLETE, p->state) << e.log(p);
        LDB *page = e.task(https + "/status/403", 1, LDBF_INMEMORY);
        ASSERT_TRUE(e.run(page));
        ASSERT_EQ(1, cfResetLDB(page, 0));
        const std::string again = https + "/echoagent";
        page->url = (char *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, again.size() + 2);
        memcpy(page->url, again.c_str(), again.size());
        page->flags |= LDBF_INMEMORY;
        ASSERT_TRUE(e.run(page));
        EXPECT_EQ(LDBS_COMPLETE, page->state) << e.log(page);
    }
    size_t secure = 0;
    for (const Verify &t : transfers) {
        SCOPED_TRACE(t.url);
        secure += t.url.compare(0, 8, "https://") == 0;
        EXPECT_NE(0, t.peer) << "peer verification off";
        EXPECT_NE(0, t.host) << "host verification off";
        EXPECT_NE(0, t.proxyPeer) << "proxy peer verification off";
        EXPECT_NE(0, t.proxyHost) << "proxy host verification off";
    }
    EXPECT_GE(secure, 4u) << "several peers and the reloaded page went over HTTPS";
}

}  // namespace
