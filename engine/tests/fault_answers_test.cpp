// The engine against answers that break the rules of ranges, file identity and cookies,
// from the fault server, with several peers really running against a slowed-down server and
// with a stop and a restart. Whatever the server does, a task never ends complete with
// bytes other than those of one version of the file, and what it stored is the server's.
#include "harness.h"
#include <curl/curl.h>
#include <algorithm>

using namespace harness;

namespace {

const std::string HTTP = env("QAVO_HTTP"), FAULT = env("QAVO_FAULT");
const uint64_t SIZE = 1536 * 1024;      // 300 KB/s per connection: several peers get to run
const std::string RATE = "rate=300000";

struct Fault : ::testing::Test {
    void SetUp() override
    {
        ASSERT_FALSE(HTTP.empty() || FAULT.empty()) << "server kit not running";
        Settings.MaxLoads = 1;
    }
};

// The bytes of the fault server's version v of a file (see its /changing/ mode).
std::string versionOf(const std::string &data, unsigned v, bool grow = false)
{
    if (v == 0) return data;
    char x = (char)((v * 37) & 0xFF ? (v * 37) & 0xFF : 1);
    std::string out = data;
    for (char &c : out) c ^= x;
    if (grow) out.append(1000 * v, '\0');
    return out;
}

std::string fileOf(LDB *p)
{
    std::string got;
    if (p->sPath) readFile(p->sPath, got);
    return got;
}

// Gives an idle task another URL (a one-text list).
void replaceUrl(LDB *p, const std::string &url)
{
    LocalFree(p->url);
    p->url = (char *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, url.size() + 2);
    memcpy(p->url, url.c_str(), url.size());
}

// What the task holds is the server's: a complete task holds one of the versions, and every
// stored range of an unfinished one holds the bytes of data there.
void expectOnlyServerBytes(LDB *p, const std::string &data, const std::vector<std::string> &versions = {})
{
    std::string got = fileOf(p);
    if (p->state == LDBS_COMPLETE) {
        bool one = got == data;
        for (const std::string &v : versions) one = one || got == v;
        EXPECT_TRUE(one) << "complete with " << got.size() << " bytes that are no version of the file";
        return;
    }
    if (!p->pPeers) return;
    for (unsigned j = 0; j < p->nCWRalloc && p->pDone[j].out; j++) {
        const DONERANGE &d = p->pDone[j];
        ASSERT_LE(d.out, (uint64_t)got.size()) << j;
        EXPECT_TRUE(got.compare(d.in, d.out - d.in, data, d.in, d.out - d.in) == 0)
            << "stored range [" << d.in << ", " << d.out << ") differs from the server's bytes";
    }
}

// Starts the task, stops it once its second peer runs and bytes are stored, waits for the
// stop, and starts it again; true when both runs ended.
bool runWithStop(Engine &e, LDB *p)
{
    size_t from = e.msgs.size();
    EXPECT_EQ(0, cfStartLDB(&e.com, p, 0));
    bool second = e.pumpUntil([&] {
        return e.ended(p, from) || (e.log(p).find("Пир 1: Создан") != std::string::npos && p->dat_recv > 0);
    }, 30000);
    if (!second) return false;
    if (!e.ended(p, from)) {
        EXPECT_EQ(0, cfStopLDB(p));
        if (!e.pumpUntil([&] { return e.ended(p, from); }, 30000)) return false;
    }
    return e.run(p);
}

struct Answer {
    const char *name;
    std::string mode;       // path prefix on the fault server
    int peers;
    uint16_t flags;
    int8_t state;
    int32_t hr;             // slot 0's result
    const char *line;       // a line of the log
    bool file;              // a target file remains
};

TEST_F(Fault, RangesOtherThanAskedAreRefusedAsByAServerWithoutRanges)
{
    const std::string data = pattern(800000, 41);    // the first peer fetches it alone
    const Answer cases[] = {
        {"a range answered from another offset, truthfully labelled", "/shifted/5000", 4, 0, LDBS_COMPLETE, 0,
         "Msg: сервер на RESUME вопрос дал неадекватный ответ. Докачка невозможна\n", true},
        {"a range answered as bytes */size", "/unsatisfied", 4, 0, LDBS_COMPLETE, 0,
         "Msg: сервер на RESUME вопрос дал неадекватный ответ. Докачка невозможна\n", true},
    };
    int serial = 0;
    for (const Answer &c : cases) {
        for (bool stop : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (stop ? ", with a stop and a restart" : ""));
            const std::string path = fixture("refused" + std::to_string(serial++) + ".bin", data);
            Engine e;
            LDB *p = e.task(FAULT + c.mode + path + "?" + RATE, c.peers, c.flags);
            ASSERT_TRUE(stop ? runWithStop(e, p) : e.run(p));
            std::string log = e.log(p);
            EXPECT_NE(std::string::npos, log.find("Пир 1: Создан\n")) << "a second peer ran";
            EXPECT_NE(std::string::npos, log.find(c.line)) << log;
            expectOnlyServerBytes(p, data);
            if (!stop) {
                // The first peer carries on alone and fetches the rest.
                EXPECT_EQ(c.state, p->state) << log;
                EXPECT_EQ(MPNA_NORESUME, p->mpNoAllow & MPNA_NORESUME);
            }
        }
    }
}

TEST_F(Fault, AnswersThatHoldNoFileAreNoSuccess)
{
    const std::string data = pattern(200000, 42);
    const Answer cases[] = {
        {"206 with the first 1000 bytes to a request without a range", "/partialget", 2, 0, LDBS_IDLE, HR_REJECTED,
         "Msg: сервер на RESUME вопрос дал неадекватный ответ. Докачка невозможна\n", false},
        {"300 without a Location", "/multiple", 1, 0, LDBS_IDLE, 300,
         "Останов по перенавравлению, однако CURL не вернул целевой URL с кодом 0", false},
        {"a bodyless 304", "/notmodified", 1, 0, LDBS_IDLE, 304,
         "Пир 0: Остановлен с кодом 0x130(Not Modified (не изменялось))\n", false},
        {"300 in memory mode: the page is kept, but no success", "/multiple", 1, LDBF_INMEMORY, LDBS_IDLE, 300,
         "Останов по перенавравлению", false},
    };
    int serial = 0;
    for (const Answer &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("nofile" + std::to_string(serial++) + ".bin", data);
        Engine e;
        LDB *p = e.task(FAULT + c.mode + path, c.peers, c.flags);
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        EXPECT_EQ(c.state, p->state) << log;
        ASSERT_TRUE(p->pPeers);
        EXPECT_EQ(c.hr, p->pPeers[0].hr);
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        if (c.flags & LDBF_INMEMORY) {
            ASSERT_TRUE(p->stream);
            EXPECT_STREQ("<html>choices</html>\n", (char *)p->stream);
        } else {
            EXPECT_EQ(c.file, exists(e.path(p))) << "nothing stored: the created target is gone";
            EXPECT_EQ(0u, p->dat_all) << "no size was taken from the answer";
        }
    }
}

TEST_F(Fault, AChangedFileIsFetchedAgainFromItsStartOnce)
{
    const std::string data = pattern((size_t)SIZE, 43);
    struct {
        const char *name;
        std::string query;      // the third request of the path meets another version
        int8_t state;
        const char *line;
        bool grow;
    } cases[] = {
        {"ETag and Last-Modified change with the file", "once=1", LDBS_COMPLETE,
         "Msg: загруженные части отброшены, загрузка начата заново с начала файла\n"},
        {"only Last-Modified is sent", "once=1&validators=date", LDBS_COMPLETE,
         "Msg: загруженные части отброшены, загрузка начата заново с начала файла\n"},
        {"no validator, but the size changes", "once=1&validators=none&grow=1", LDBS_COMPLETE,
         "Msg: загруженные части отброшены, загрузка начата заново с начала файла\n", true},
        {"the file changes again after the restart", "", LDBS_IDLE,
         "Err: файл на сервере снова изменился, загрузка невозможна\n"},
    };
    int serial = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("changing" + std::to_string(serial++) + ".bin", data);
        Engine e;
        LDB *p = e.task(FAULT + "/changing/2" + path + "?" + RATE + (c.query.empty() ? "" : "&" + c.query), 4);
        p->IDplugin = 1;                // its response headers are captured
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        EXPECT_EQ(c.state, p->state) << log;
        EXPECT_NE(std::string::npos, log.find("Msg: файл на сервере изменился после начала загрузки\n")) << log;
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
        if (c.state == LDBS_COMPLETE) {
            EXPECT_TRUE(fileOf(p) == versionOf(data, 1, c.grow)) << "the new version, whole";
            EXPECT_EQ(1u, countOf(log, "начата заново"));
            ASSERT_TRUE(p->Headers);
            const std::string headers = p->Headers, date = "Last-Modified: Tue, 14 Nov 2023 23:13:20 GMT";
            EXPECT_EQ(c.query.find("none") == std::string::npos, headers.find(date) != std::string::npos)
                << "the headers of the version stored: " << headers;
        } else {
            ASSERT_TRUE(p->pPeers);
            EXPECT_EQ(HR_BADRESUME, p->pPeers[0].hr) << "an error, not a stop";
            EXPECT_FALSE(exists(e.path(p))) << "no splice of two versions is left";
            EXPECT_EQ(0u, p->dat_recv);
        }
        if (c.query.find("validators") == std::string::npos) {
            EXPECT_NE(std::string::npos, log.find("\r\nIf-Range: \"qv0-")) << "ranged requests name the file";
        }
    }
}

TEST_F(Fault, AChangeAfterAStopAndRestart)
{
    const std::string data = pattern((size_t)SIZE, 44), path = fixture("changing-stop.bin", data);
    Engine e;
    // The fourth request meets the new version: in the restarted run at the latest.
    LDB *p = e.task(FAULT + "/changing/3" + path + "?once=1&" + RATE, 3);
    ASSERT_TRUE(runWithStop(e, p));
    std::string log = e.log(p);
    EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
    EXPECT_TRUE(fileOf(p) == versionOf(data, 1)) << "the new version, whole";
    EXPECT_NE(std::string::npos, log.find("Оcтановлена пользователем \n"));
    EXPECT_NE(std::string::npos, log.find("загрузка начата заново с начала файла\n")) << log;
}

TEST_F(Fault, AFileOfUnknownSizeFetchedAgainKeepsNoOldByte)
{
    // The first run gets no size and is stopped part-way; before the restart the file on the
    // server becomes shorter. The restart fetches it whole from byte 0 again (no resume is
    // possible without a size), so nothing of the first run may stay behind its new end.
    struct {
        const char *name;
        std::string again;      // the path of the second run
    } cases[] = {
        {"again without a size", "/nolength"},
        {"now with a size", ""},
    };
    int serial = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rel = "unknown" + std::to_string(serial++) + ".bin";
        const std::string first = pattern(2000000, 50), path = fixture(rel, first);
        Engine e;
        LDB *p = e.task(FAULT + "/nolength" + path + "?rate=200000", 2);
        size_t from = e.msgs.size();
        ASSERT_EQ(0, cfStartLDB(&e.com, p, 0));
        ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p, from) || ld64(&p->dat_recv) > 300000; }, 30000));
        ASSERT_FALSE(e.ended(p, from)) << "stopped part-way";
        EXPECT_EQ(0, cfStopLDB(p));
        ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p, from); }, 30000));
        ASSERT_EQ(LDBS_IDLE, p->state);
        ASSERT_GT(p->dat_recv, 300000u);
        const std::string second = pattern(200000, 51);
        fixture(rel, second);
        replaceUrl(p, FAULT + c.again + path + "?rate=400000");
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
        EXPECT_TRUE(fileOf(p) == second) << "the file holds " << fileOf(p).size() << " bytes";
        EXPECT_EQ((uint64_t)second.size(), p->dat_recv);
    }
}

TEST_F(Fault, PeersCutPartWayLeaveNoHoles)
{
    // Every second ranged answer breaks off after 100000 bytes; what the cut peers stored is
    // kept, the rest fetched by other peers (or after a restart when no peer was left).
    const std::string data = pattern((size_t)SIZE, 45), path = fixture("cut.bin", data);
    Engine e;
    LDB *p = e.task(FAULT + "/cutranges/100000" + path + "?" + RATE, 4);
    int runs = 0;
    while (runs < 12 && p->state != LDBS_COMPLETE) {
        ASSERT_TRUE(runs == 0 ? runWithStop(e, p) : e.run(p));
        runs++;
        expectOnlyServerBytes(p, data);
    }
    std::string log = e.log(p);
    EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
    EXPECT_TRUE(fileOf(p) == data);
    EXPECT_NE(std::string::npos, log.find("с кодом 18(")) << "a peer was really cut";
    EXPECT_EQ(std::string::npos, log.find("!!!ВНИМАНИЕ!")) << "no peer took a cut part over from its start";
}

TEST_F(Fault, CookiesStayOnePerNameAcrossPeersAndStarts)
{
    const std::string data = pattern((size_t)SIZE, 46), path = fixture("cookies.bin", data);
    Engine e;
    LDB *p = e.task(FAULT + "/everycookie" + path + "?" + RATE, 3);
    ASSERT_TRUE(runWithStop(e, p));
    EXPECT_EQ(LDBS_COMPLETE, p->state) << e.log(p);
    ASSERT_TRUE(p->cookies);
    std::string cookies = p->cookies;
    EXPECT_EQ(0u, cookies.find("qseq=")) << cookies;
    EXPECT_NE(std::string::npos, cookies.find("; qfix=1")) << cookies;
    EXPECT_EQ(1u, countOf(cookies, "; ")) << cookies;
    EXPECT_GE(countOf(e.log(p), "Пир "), 4u) << "several answers set their cookies";
}

TEST_F(Fault, ALongSetCookieIsMaskedWhole)
{
    const std::string data = pattern(600000, 47), path = fixture("longcookie.bin", data);
    Engine e;
    // The second peer sends the collected cookie back: its request line is long as well.
    LDB *p = e.task(FAULT + "/longcookie/3000" + path + "?rate=200000", 2);
    ASSERT_TRUE(e.run(p));
    std::string log = e.log(p);
    EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
    ASSERT_TRUE(p->cookies);
    EXPECT_EQ(std::string("qlong=") + std::string(3000, 'c') + "QAVOMARK", p->cookies);
    EXPECT_NE(std::string::npos, log.find("< Set-Cookie: ***\r\n"));
    EXPECT_NE(std::string::npos, log.find("Пир 1: Создан\n"));
    EXPECT_NE(std::string::npos, log.find("\n> GET ")) << "requests are in the log";
    EXPECT_EQ(std::string::npos, log.find("QAVOMARK")) << "no end of a long secret in the log";
    EXPECT_EQ(std::string::npos, log.find("cccccccccccccccc"));
}

TEST_F(Fault, TheRangeRetryHonoursAStop)
{
    // Ranged requests are answered 200 after 700 ms: libcurl ends a resume with error 33.
    // The stop comes first, so the peer ends stopped instead of being asked again.
    const std::string data = pattern((size_t)SIZE, 48), path = fixture("late.bin", data);
    Engine e;
    LDB *p = e.task(FAULT + "/lateplain/700" + path + "?" + RATE, 2);
    ASSERT_EQ(0, cfStartLDB(&e.com, p, 0));
    ASSERT_TRUE(e.pumpUntil([&] { return e.log(p).find("Пир 1: Создан\n") != std::string::npos; }, 20000));
    EXPECT_EQ(0, cfStopLDB(p));
    ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p); }, 20000));
    std::string log = e.log(p);
    EXPECT_EQ(LDBS_IDLE, p->state);
    size_t stop = log.find("Оcтановлена пользователем \n");
    ASSERT_NE(std::string::npos, stop) << log;
    EXPECT_NE(std::string::npos, log.find("Пир 1: с кодом 33(")) << log;
    EXPECT_EQ(std::string::npos, log.find("Пробую RANGE метод... \n", stop)) << log;
    ASSERT_TRUE(p->pPeers);
    EXPECT_EQ(HR_STOPPED, p->pPeers[1].hr);
    EXPECT_EQ(LDBF_RANGEHDR, p->flags & LDBF_RANGEHDR) << "later starts ask with a Range text";
}

TEST_F(Fault, TheHeaderCaptureIsTextOnEveryExit)
{
    Engine e;
    // A start that fails for good: the target is a device name.
    LDB *p = e.task(HTTP + "/echoagent", 1, 0, e.folder + L"COM1.txt");
    p->IDplugin = 1;
    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(HR_FROM_SYSTEM(ERROR_BAD_PATHNAME), p->pPeers[0].hr);
    ASSERT_TRUE(p->Headers);
    EXPECT_EQ(0, p->Headers[0]) << "the empty text, not the capture block";
    EXPECT_EQ(1u, (size_t)LocalSize(p->Headers));

    // A start retried in every turn (its handle belongs to another multi handle), then stopped.
    LDB *q = e.task(HTTP + "/echoagent", 1, LDBF_INMEMORY);
    q->IDplugin = 1;
    ASSERT_EQ(0, cfAllocPeers(q));
    CURLM *other = curl_multi_init();
    q->pPeers[0].handle = curl_easy_init();
    ASSERT_EQ(CURLM_OK, curl_multi_add_handle(other, q->pPeers[0].handle));
    ASSERT_EQ(0, cfStartLDB(&e.com, q, 0));
    ASSERT_TRUE(e.pumpUntil([&] { return countOf(e.log(q), "не удалось создать поток") >= 2; }, 20000));
    EXPECT_EQ(0, cfStopLDB(q));
    ASSERT_TRUE(e.pumpUntil([&] { return e.ended(q); }, 20000));
    EXPECT_EQ(LDBS_IDLE, q->state);
    ASSERT_TRUE(q->Headers);
    EXPECT_EQ(0, q->Headers[0]) << "the empty text, not the capture block";
    EXPECT_EQ(1u, (size_t)LocalSize(q->Headers));
    curl_multi_remove_handle(other, q->pPeers[0].handle);
    curl_multi_cleanup(other);
}


// The task's received count, and the bytes it holds by its own records: the union of its
// done ranges and its peers' written bytes (both read under the list lock, the count first).
// false when the task has no peer block (it completed).
bool countsOf(Engine &e, LDB *p, uint64_t &recv, uint64_t &stored)
{
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    cfLockList(&e.com);
    recv = __atomic_load_n(&p->dat_recv, __ATOMIC_ACQUIRE);
    const bool block = p->pPeers != NULL;
    if (block) {
        for (unsigned j = 0; j < p->nCWRalloc; j++)
            if (p->pDone[j].out > p->pDone[j].in) spans.push_back({p->pDone[j].in, p->pDone[j].out});
        for (unsigned i = 0; i < p->nCWRalloc; i++) {
            uint64_t wrote = __atomic_load_n(&p->pPeers[i].wrote, __ATOMIC_ACQUIRE);
            if (wrote) spans.push_back({p->pPeers[i].dat_in, p->pPeers[i].dat_in + wrote});
        }
    }
    cfUnlockList(&e.com);
    std::sort(spans.begin(), spans.end());
    uint64_t reach = 0;
    stored = 0;
    for (auto &sp : spans) {
        uint64_t a = std::max(sp.first, reach);
        if (sp.second > a) stored += sp.second - a;
        reach = std::max(reach, sp.second);
    }
    return block;
}

TEST_F(Fault, TheReceivedCountHoldsEachStoredByteOnce)
{
    // Sampled at every progress message: the count never exceeds what is stored, so the
    // percent (count over size) cannot show 100 before the last byte is in.
    const std::string data = pattern((size_t)SIZE, 49);
    struct {
        const char *name;
        std::string url;
        bool cut;
    } cases[] = {
        {"several peers of a plain server", FAULT + fixture("counted.bin", data) + "?" + RATE, false},
        {"a peer cut part-way, then a restart", FAULT + "/cutranges/100000" + fixture("counted-cut.bin", data) + "?" + RATE,
         true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        LDB *p = e.task(c.url, 4);
        size_t samples = 0, over = 0, early = 0;
        e.onMessage = [&](const Msg &m) {
            uint64_t recv = 0, stored = 0;
            if (m.msg != UM_LOADPROGRESS || m.task != p || !countsOf(e, p, recv, stored)) return;
            samples++;
            over += recv > stored;
            early += recv >= SIZE && stored < SIZE;
        };
        for (int run = 0; run < 12 && p->state != LDBS_COMPLETE; run++)
            ASSERT_TRUE(run == 0 && c.cut ? runWithStop(e, p) : e.run(p));
        std::string log = e.log(p);
        EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
        EXPECT_TRUE(fileOf(p) == data);
        EXPECT_EQ(SIZE, p->dat_recv) << "the received count at the end is the file's size";
        EXPECT_NE(std::string::npos, log.find("Пир 2: Создан\n")) << "several peers ran";
        if (c.cut) {
            EXPECT_NE(std::string::npos, log.find("с кодом 18(")) << "a peer was cut";
        }
        EXPECT_GT(samples, 5u);
        EXPECT_EQ(0u, over) << "of " << samples << " samples";
        EXPECT_EQ(0u, early);
    }
}

}  // namespace
