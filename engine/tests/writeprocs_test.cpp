// The stop rules of the write functions on hand-built peer slots: a bounded part ends once
// its last byte is stored, an open part takes every chunk, a stop ends the transfer at the
// next chunk; in file and in memory mode.
#include "engine_internal.h"
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

struct StopCase {
    const char *name;
    bool memory;
    uint64_t in, sz;        // slot 0's part
    uint64_t neighbour;     // not 0: a new peer starting there trims slot 0 first
    size_t chunk;
    int chunks;             // chunks offered (the feed ends at the first refused one)
    int stopAfter;          // not 0: a stop is asked after this chunk
    int stopsAt;            // 1-based chunk answered with 0; 0 = every chunk taken
    uint64_t wrote;
    int32_t hr;             // the slot's result afterwards
};

std::string bytesOf(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 31 + seed * 7 + i / 97);
    return s;
}

// A target file that goes away with its handle.
HANDLE scratchFile()
{
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"qwp", 0, name);
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
}

std::string readAt(HANDLE f, uint64_t at, size_t n)
{
    std::string s(n, '\0');
    OVERLAPPED ov = {};
    ov.Offset = (DWORD)at;
    ov.OffsetHigh = (DWORD)(at >> 32);
    DWORD got = 0;
    if (!ReadFile(f, &s[0], (DWORD)n, &got, &ov)) got = 0;
    s.resize(got);
    return s;
}

TEST(WriteProcs, BoundedPartsStopOnceTheirLastByteIsStored)
{
    const StopCase cases[] = {
        {"100-byte part, 64-byte chunks: the second chunk ends it", false, 1000, 99, 0, 64, 4, 0, 2, 128, HR_PARTDONE},
        {"a part ending on a chunk's last byte ends with that chunk", false, 1000, 127, 0, 64, 4, 0, 2, 128,
         HR_PARTDONE},
        {"one byte more takes the next chunk", false, 1000, 128, 0, 64, 4, 0, 3, 192, HR_PARTDONE},
        {"an open part takes every chunk", false, 1000, 0, 0, 64, 6, 0, 0, 384, 0},
        {"a part trimmed at its neighbour ends with the neighbour's first byte", false, 0, 0, 1000, 64, 20, 0, 16,
         1024, HR_PARTDONE},
        {"a stop asked ends the transfer at the next chunk", false, 0, 0, 0, 64, 6, 2, 3, 192, HR_STOPPED},
        {"memory: 100-byte part, 64-byte chunks", true, 1000, 99, 0, 64, 4, 0, 2, 128, HR_PARTDONE},
        {"memory: an open part takes every chunk", true, 1000, 0, 0, 64, 6, 0, 0, 384, 0},
        {"memory: a part trimmed at its neighbour", true, 0, 0, 1000, 64, 20, 0, 16, 1024, HR_PARTDONE},
        {"memory: a stop asked", true, 0, 0, 0, 64, 6, 2, 3, 192, HR_STOPPED},
    };
    for (const StopCase &c : cases) {
        SCOPED_TRACE(c.name);
        LDB *p = cfNewLDB(0);
        p->nCWDs = 2;
        ASSERT_EQ(0, cfAllocPeers(p));
        p->state = LDBS_RUNNING;
        p->dat_all = 4096;
        PEERSLOT *s = &p->pPeers[0];
        s->active = PEER_RUNNING;
        s->dat_in = c.in;
        s->dat_sz = c.sz;
        if (c.neighbour) {
            PEERSLOT *n = &p->pPeers[1];
            s->donor = 1;
            n->active = PEER_RUNNING;
            n->dat_in = c.neighbour;
            ASSERT_EQ(0, cfTrimDonorPeer(n));
            ASSERT_EQ(c.neighbour - c.in, s->dat_sz) << "the donor's part now covers the neighbour's first byte";
        }
        HANDLE file = INVALID_HANDLE_VALUE;
        if (c.memory) {
            p->flags |= LDBF_INMEMORY;
            p->stream = LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, (size_t)p->dat_all + 1);
            cfTail(p)->ramCap = (size_t)p->dat_all;
        } else {
            file = scratchFile();
            ASSERT_NE(INVALID_HANDLE_VALUE, file);
            p->stream = file;
        }
        const std::string fed = bytesOf(c.chunk * c.chunks, (unsigned)c.in);
        int refused = 0;
        for (int k = 1; k <= c.chunks && !refused; k++) {
            const char *chunk = fed.data() + (k - 1) * c.chunk;
            size_t r = c.memory ? cfWriteRamProc(chunk, 1, c.chunk, s) : cfWriteFileProc(chunk, 1, c.chunk, s);
            if (r == 0) refused = k;
            else EXPECT_EQ(c.chunk, r) << k;
            if (k == c.stopAfter) s->hr = HR_STOPPED;
        }
        EXPECT_EQ(c.stopsAt, refused);
        EXPECT_EQ(c.wrote, s->wrote);
        EXPECT_EQ(c.wrote, p->dat_recv);
        EXPECT_EQ(c.hr, s->hr);
        const std::string want = fed.substr(0, (size_t)c.wrote);
        if (c.memory) {
            EXPECT_TRUE(std::string((char *)p->stream + c.in, want.size()) == want) << "stored at the part's offsets";
            EXPECT_EQ(0, ((char *)p->stream)[c.in + c.wrote]);
        } else {
            EXPECT_TRUE(readAt(file, c.in, want.size() + 1) == want) << "stored at the part's offsets, no more";
            CloseHandle(file);
            p->stream = NULL;
        }
        p->state = LDBS_IDLE;
        cfFreeLDB(p);
    }
}

}  // namespace
