// What parallel peers cost on the wire: a multi-peer download fetches every byte about once
// (a bounded part ends at its last byte), also after a server refused a resume once and the
// task went on with explicit Range texts.
#include "harness.h"

using namespace harness;

namespace {

// libcurl hands the write function at most its receive buffer (CURLOPT_BUFFERSIZE of a
// peer start): a peer that stops at the end of its part has stored less than that beyond it.
const uint64_t CHUNK_MAX = 256 * 1024;

struct TrafficCase {
    const char *name;
    std::string url;
    int peers;
    bool rangeTexts;     // the resume was refused once: Range texts from then on
};

TEST(Traffic, ParallelPeersFetchEveryByteAboutOnce)
{
    const std::string http = env("QAVO_HTTP"), fault = env("QAVO_FAULT");
    ASSERT_FALSE(http.empty() || fault.empty()) << "server kit not running";
    const std::string data = pattern(4 << 20, 21), path = fixture("traffic.bin", data);
    const std::string run = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    const TrafficCase cases[] = {
        {"seven peers from nginx", http + path + "?rate=400k", 7, false},
        {"a resume refused once", fault + "/rangeonce" + path + "?rate=400000&run=" + run, 5, true},
    };
    for (const TrafficCase &c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        LDB *p = e.task(c.url, c.peers);
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        ASSERT_EQ(LDBS_COMPLETE, p->state) << log;
        std::string got;
        EXPECT_TRUE(readFile(e.path(p), got) && got == data);
        const uint64_t starts = countOf(log, ": Создан\n");
        EXPECT_GE(starts, 4u) << "the part was split between several peers";
        EXPECT_GE(p->dat_recv, (uint64_t)data.size());
        EXPECT_LE(p->dat_recv, data.size() + starts * CHUNK_MAX)
            << "received " << p->dat_recv << " for " << data.size() << " bytes in " << starts << " peer starts";
        EXPECT_EQ(std::string::npos, log.find("неадекватный ответ"));
        EXPECT_EQ(c.rangeTexts, (p->flags & LDBF_RANGEHDR) != 0);
        if (c.rangeTexts) {
            EXPECT_EQ(1u, countOf(log, "Пробую RANGE метод... \n"));
            // A bounded part asked with its Range text: the answer's size is the part's.
            bool bounded = false;
            const std::string asked = "\nRange: bytes=";
            for (size_t at = log.find(asked); at != std::string::npos; at = log.find(asked, at + 1)) {
                size_t eol = log.find('\r', at), dash = log.find('-', at);
                bounded |= dash != std::string::npos && eol != std::string::npos && dash + 1 < eol;
            }
            EXPECT_TRUE(bounded) << "no bounded part was asked with a Range text";
        }
    }
}

}  // namespace
