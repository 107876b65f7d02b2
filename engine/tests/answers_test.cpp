// Tables on hand-built records: the Content-Range reader of the answer checks, and the
// debug callback's cookie collection and secret masking (no thread, no network).
#include "engine_internal.h"
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A usable range needs first <= last < total, so 7-7/8, the single last byte of a file, passes
// while 0-5000/5000 fails by one. The unit's case and extra blanks after it do not matter. The row
// starting at 4294967296 (2 to the 32nd) would fail if a position were cut to 32 bits.
TEST(ContentRange, OnlyAWholeRangeOfAKnownFileIsUsable)
{
    // Rejected rows leave first, last and total out; they become 0 and are not compared.
    struct {
        const char *text;
        bool ok;
        uint64_t first, last, total;
    } cases[] = {
        {"bytes 0-999/5000", true, 0, 999, 5000},
        {"bytes 1000-4999/5000", true, 1000, 4999, 5000},
        {"Bytes  7-7/8", true, 7, 7, 8},
        {"bytes 4294967296-4294967297/8589934592", true, 4294967296ull, 4294967297ull, 8589934592ull},
        {"bytes */5000", false},
        {"bytes 0-999/*", false},
        {"bytes 1000-/5000", false},
        {"bytes -999/5000", false},
        {"bytes 1000-999/5000", false},        // last before first
        {"bytes 0-5000/5000", false},          // beyond the file
        {"bytes=0-999/5000", false},
        {"0-999/5000", false},
        {"bytes 0-999/5000 x", false},
        {"bytes 0-99999999999999999999/5000", false},
        {"", false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t first = 1, last = 1, total = 1;
        EXPECT_EQ(c.ok, cfParseContentRange(c.text, &first, &last, &total));
        if (c.ok) {
            EXPECT_EQ(c.first, first);
            EXPECT_EQ(c.last, last);
            EXPECT_EQ(c.total, total);
        }
    }
}

// A task with a log channel, fed header lines as libcurl's debug callback gets them.
struct Fed {
    LDB *p = cfNewLDB(0);
    Fed() { EXPECT_EQ(1, cfOpenLogPipe(p, NULL)); }
    ~Fed() { cfFreeLDB(p); }
    // The length goes along because libcurl's debug data is not zero-terminated; the cast only
    // fits the callback's non-const parameter.
    void in(const std::string &line) { cfDebugProc(NULL, CURLINFO_HEADER_IN, (char *)line.data(), line.size(), p); }
    void out(const std::string &block) { cfDebugProc(NULL, CURLINFO_HEADER_OUT, (char *)block.data(), block.size(), p); }
    std::string log()
    {
        // Drains until nothing more is reported, since one call need not fetch the whole log. The
        // text is then taken by its length, with "" standing in when no log text exists.
        while (cfDrainLogPipe(p)) {}
        return std::string(p->sLogText ? p->sLogText : "", p->nLogText);
    }
};

TEST(Cookies, OneEntryPerNameWithoutAttributes)
{
    struct {
        const char *name;
        const char *before;                  // the task's cookie text, NULL for none
        std::vector<std::string> lines;      // Set-Cookie lines received
        const char *after;
    } cases[] = {
        {"attributes are dropped", NULL, {"Set-Cookie: sid=1; Path=/; HttpOnly\r\n"}, "sid=1"},
        {"a new value replaces the old in its place", NULL,
         {"Set-Cookie: a=1; Path=/\r\n", "Set-Cookie: b=2\r\n", "Set-Cookie: a=3; Max-Age=9\r\n"}, "a=3; b=2"},
        {"the same answer again changes nothing", "a=1; b=2", {"Set-Cookie: b=2; Path=/\r\n"}, "a=1; b=2"},
        {"a name that is the start of another is another", "ab=1", {"Set-Cookie: a=2\r\n"}, "ab=1; a=2"},
        {"the task's own text is kept and tidied", "x=1;y=2 ;  z=3", {"Set-Cookie: y=9\r\n"}, "x=1; y=9; z=3"},
        {"a second entry of the name in the old text goes", "a=1; b=2; a=3", {"Set-Cookie: a=4\r\n"}, "a=4; b=2"},
        {"an empty value is a value", NULL, {"Set-Cookie: e=; Path=/\r\n"}, "e="},
        {"a value without a name is not sent back", "a=1", {"Set-Cookie: novalue\r\n", "Set-Cookie: =x\r\n"},
         "a=1"},
        {"other case is not a Set-Cookie line", NULL, {"set-cookie: a=1\r\n"}, NULL},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh task for every row, so no cookie carries over into the next.
        Fed f;
        if (c.before) {
            // Set before any line is fed, so the first Set-Cookie is merged into this text; the
            // extra byte holds the terminator.
            f.p->cookies = (char *)LocalAlloc(LMEM_FIXED, strlen(c.before) + 1);
            strcpy(f.p->cookies, c.before);
        }
        // Each line works on the text the one before left: a=1, then a=1; b=2, then a=3; b=2 in
        // the second row.
        for (const std::string &l : c.lines) f.in(l);
        if (c.after) {
            EXPECT_STREQ(c.after, f.p->cookies);
        } else {
            // Without a collected cookie the pointer stays NULL, not an empty string.
            EXPECT_EQ(NULL, f.p->cookies);
        }
    }

    // A cookie set on every answer keeps the text at one entry.
    Fed f;
    // Appending instead of replacing would leave 500 entries here; only the last value, 499, may
    // remain.
    for (int i = 0; i < 500; i++) f.in("Set-Cookie: qseq=" + std::to_string(i) + "; Path=/\r\n");
    EXPECT_STREQ("qseq=499", f.p->cookies);
}

TEST(Masking, SecretsOnLinesLongerThanALogPieceAreMaskedWhole)
{
    // MARK follows this filler, so masking only the first piece of a split line would let the tail
    // reach the log.
    const std::string value(5000, 'v');
    {
        Fed f;
        f.in("Set-Cookie: long=" + value + "MARK; Path=/\r\n");
        std::string log = f.log();
        EXPECT_EQ(std::string::npos, log.find("MARK")) << log.size();
        EXPECT_EQ(std::string::npos, log.find("vvvv"));
        EXPECT_EQ("< Set-Cookie: ***\r\n", log);
        EXPECT_EQ("long=" + value + "MARK", std::string(f.p->cookies)) << "the value is still collected";
    }
    {
        // A request block: its long Cookie and Authorization lines are masked, the rest kept.
        Fed f;
        std::string block = "GET /x HTTP/1.1\r\nHost: h.example\r\nCookie: long=" + value + "MARK\r\nAuthorization: Basic " +
                            value + "MARK\r\nAccept: */*\r\n\r\n";
        // The whole block goes in with one call, so the masking has to find the line ends itself,
        // and the "> " prefix appears once, not per line.
        f.out(block);
        std::string log = f.log();
        EXPECT_EQ(std::string::npos, log.find("MARK"));
        EXPECT_EQ("> GET /x HTTP/1.1\r\nHost: h.example\r\nCookie: ***\r\nAuthorization: ***\r\nAccept: */*\r\n\r\n", log);
    }
    {
        // Long text without a secret still reaches the log whole, in pieces.
        Fed f;
        std::string text(7000, 't');
        cfDebugProc(NULL, CURLINFO_TEXT, (char *)text.data(), text.size(), f.p);
        // The single "* " shows that continued pieces get no prefix of their own.
        EXPECT_EQ("* " + text, f.log());
    }
}


TEST(StoredCount, EachStoredByteCountsOnce)
{
    // A task of 3 slots: slot 0 writes the chunk; slots 1 and 2 and the done table hold what
    // is stored already.
    struct Written {
        // A slot is a start and a length, while a DONERANGE is a start and an exclusive end:
        // {1400, 50} covers bytes 1400 to 1449, {1200, 5000} covers 1200 to 4999.
        uint64_t in, wrote;
    };
    struct {
        const char *name;
        std::vector<DONERANGE> done;
        Written others[2];
        uint64_t at, n;       // slot 0's chunk
        // Bytes of the chunk that nobody else holds. In the overlapping row the chunk is 1000 to
        // 1499; the others cover 1100 to 1249 and 1300 to 1499, 350 bytes together, which leaves
        // 150.
        uint64_t fresh;
    } cases[] = {
        {"nothing stored there", {}, {{0, 0}, {0, 0}}, 1000, 500, 500},
        {"inside a stored range", {{0, 5000}}, {{0, 0}, {0, 0}}, 1000, 500, 0},
        {"running into a stored range", {{1200, 5000}}, {{0, 0}, {0, 0}}, 1000, 500, 200},
        {"beyond the part, over the start of the next peer's bytes", {}, {{1400, 50}, {0, 0}}, 1000, 500, 450},
        {"two overlapping neighbours count as one", {{1100, 1200}}, {{1150, 100}, {1300, 500}}, 1000, 500, 150},
        {"a neighbour that has written nothing", {}, {{1000, 0}, {0, 0}}, 1000, 500, 500},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        LDB *p = cfNewLDB(0);
        p->nCWDs = 3;
        // Must succeed before pDone and pPeers are filled by hand below.
        ASSERT_EQ(0, cfAllocPeers(p));
        for (size_t j = 0; j < c.done.size(); j++) p->pDone[j] = c.done[j];
        for (int i = 0; i < 2; i++) {
            p->pPeers[i + 1].active = PEER_RUNNING;
            p->pPeers[i + 1].dat_in = c.others[i].in;
            p->pPeers[i + 1].wrote = c.others[i].wrote;
        }
        p->pPeers[0].active = PEER_RUNNING;
        p->pPeers[0].dat_in = 0;
        p->pPeers[0].wrote = c.at;      // what it wrote before lies in front of the chunk
        // Asked while wrote still ends at the chunk's start; were the chunk already included in
        // wrote, slot 0's own bytes would overlap it.
        EXPECT_EQ(c.fresh, cfFreshBytes(&p->pPeers[0], c.at, c.n));
        p->pPeers[0].wrote = c.at + c.n;
        uint64_t want = 0;              // the union of everything, counted by hand
        // One flag per byte makes overlaps count once without repeating the engine's range
        // arithmetic; 6000 lies above the highest end in the table, 5000. The overlapping row
        // fills 0 to 1799, so 1800 are expected.
        std::vector<bool> byte(6000, false);
        for (auto &d : c.done)
            for (uint64_t b = d.in; b < d.out; b++) byte[b] = true;
        for (int i = 0; i <= 2; i++)
            for (uint64_t b = p->pPeers[i].dat_in; b < p->pPeers[i].dat_in + p->pPeers[i].wrote; b++) byte[b] = true;
        for (bool b : byte) want += b;
        EXPECT_EQ(want, cfStoredBytes(p));
        // The slots were only marked as running, with no transfer behind them; they and the task
        // are set back to idle before the task is freed.
        for (int i = 0; i < 3; i++) p->pPeers[i].active = PEER_IDLE;
        p->state = LDBS_IDLE;
        cfFreeLDB(p);
    }
}

}  // namespace
