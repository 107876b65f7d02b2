// The engine against answers whose own headers disagree, and against a weak validator, from
// the fault server: a 206 whose Content-Length is not the length its Content-Range names is
// refused before a byte is stored, and only a strong ETag is sent back as If-Range.
#include "harness.h"

using namespace harness;

namespace {

const std::string FAULT = env("QAVO_FAULT");
const std::string RATE = "rate=300000";     // several peers get to run
const char *const REFUSED = "Msg: сервер на RESUME вопрос дал неадекватный ответ. Докачка невозможна\n";

struct AnswerHeaders : ::testing::Test {
    void SetUp() override
    {
        ASSERT_FALSE(FAULT.empty() || env("QAVO_FAULT_LOG").empty()) << "server kit not running";
        Settings.MaxLoads = 1;
    }
};

TEST_F(AnswerHeaders, A206WhoseLengthIsNotItsRangeStoresNothing)
{
    // The first answer names the whole file in its Content-Range but holds 1000 bytes less
    // (taken at its word, its bytes would be stored under a size 1000 bytes short).
    const std::string data = pattern(200000, 61);
    struct {
        const char *name;
        std::string tail;       // behind the file's path: a URL without a file name ends in "/"
        uint16_t flags;
    } cases[] = {
        {"a URL without a file name: no target is made", "/", 0},
        {"a named target: the file made at the start is gone again", "", 0},
        {"memory mode: no page", "", LDBF_INMEMORY},
    };
    int serial = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("lengthoff" + std::to_string(serial++) + ".bin", data);
        Engine e;
        LDB *p = e.task(FAULT + "/lengthoff/1000" + path + c.tail, 1, c.flags);
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        EXPECT_EQ(LDBS_IDLE, p->state) << log;
        EXPECT_NE(std::string::npos, log.find(REFUSED)) << log;
        ASSERT_TRUE(p->pPeers);
        EXPECT_EQ(HR_REJECTED, p->pPeers[0].hr);
        EXPECT_EQ(MPNA_NORESUME, p->mpNoAllow & MPNA_NORESUME);
        EXPECT_EQ(0u, e.count(UM_LOADPROGRESS, p)) << "no byte was stored";
        EXPECT_EQ(0u, p->dat_recv);
        EXPECT_EQ(0u, e.count(UM_LOADSIZE, p)) << "no size was taken from the answer";
        EXPECT_EQ(0u, p->dat_all);
        if (c.flags & LDBF_INMEMORY) {
            EXPECT_FALSE(p->stream) << "no page";
        } else {
            EXPECT_EQ(0u, fileCount(e.folder)) << "no target file is left";
            EXPECT_EQ(c.tail.empty(), e.path(p) != e.folder) << "a target named at the first data is not named";
        }
    }
}

TEST_F(AnswerHeaders, ARangeLabelledShorterThanItsLengthIsRefused)
{
    // The first answer is whole; every ranged one holds the asked bytes to the end of the
    // file (as long as the size check expects) but its Content-Range ends 1000 bytes early.
    // The split-off peers are refused and the first carries on alone.
    const std::string data = pattern(800000, 62), path = fixture("lengthoff-ranged.bin", data);
    Engine e;
    LDB *p = e.task(FAULT + "/lengthoff/1000" + path + "?ranged=1&" + RATE, 3);
    ASSERT_TRUE(e.run(p));
    std::string log = e.log(p);
    EXPECT_NE(std::string::npos, log.find("Пир 1: Создан\n")) << "a second peer ran";
    EXPECT_NE(std::string::npos, log.find(REFUSED)) << log;
    EXPECT_EQ(MPNA_NORESUME, p->mpNoAllow & MPNA_NORESUME);
    EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
    std::string got;
    EXPECT_TRUE(readFile(e.path(p), got) && got == data);
}

TEST_F(AnswerHeaders, AWeakETagIsNeverSentAsIfRange)
{
    // The server's ETag is weak: ranged requests name the file by its Last-Modified, or by
    // nothing when there is none. (The server answers a weak If-Range with the whole file, as
    // it must, which would also cost the task its extra peers.)
    const std::string data = pattern(800000, 63);
    struct {
        const char *name;
        std::string query;
        std::string ifRange;    // what every ranged request carries
    } cases[] = {
        {"weak ETag and Last-Modified", "", "Tue, 14 Nov 2023 22:13:20 GMT"},
        {"only a weak ETag", "validators=etag&", "None"},
    };
    int serial = 0;
    const std::string run = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture("weaketag" + std::to_string(serial++) + ".bin", data);
        const std::string target = "/weaketag" + path + "?" + c.query + RATE + "&run=" + run;
        Engine e;
        LDB *p = e.task(FAULT + target, 3);
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        EXPECT_EQ(LDBS_COMPLETE, p->state) << log;
        EXPECT_EQ(std::string::npos, log.find(REFUSED)) << log;
        std::string got;
        EXPECT_TRUE(readFile(e.path(p), got) && got == data);
        // The server's log: every request of this run, with its Range and If-Range.
        size_t ranged = 0;
        for (const std::string &l : logLines("QAVO_FAULT_LOG")) {
            if (l.find("\"GET " + target + " HTTP/") != 0 || l.find(" range=") == std::string::npos) continue;
            if (l.find(" range=None ") != std::string::npos) continue;
            ranged++;
            EXPECT_EQ(" if-range=" + c.ifRange, l.substr(l.find(" if-range="))) << l;
        }
        EXPECT_GE(ranged, 1u) << "a ranged request was made";
    }
}

}  // namespace
