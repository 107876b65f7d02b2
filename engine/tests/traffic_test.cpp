// What parallel peers cost on the wire: a multi-peer download fetches every byte about once
// (a bounded part ends at its last byte), also after a server refused a resume once and the
// task went on with explicit Range texts. What was sent is read from the server's own log.
#include "harness.h"

using namespace harness;

namespace {

// libcurl hands the write function at most its receive buffer (CURLOPT_BUFFERSIZE of a
// peer start): a peer that stops at the end of its part has stored less than that beyond it.
const uint64_t CHUNK_MAX = 256 * 1024;

struct TrafficCase {
    const char *name;
    std::string server;
    const char *serverLog;   // its log: a line per answer, with "sent=" and the body's bytes
    std::string target;      // path and query, unique to this run
    int peers;
    bool rangeTexts;         // the resume was refused once: Range texts from then on
};

// The answers to requests for target in a server's log, and the body bytes they sent.
struct Sent {
    size_t answers = 0;
    uint64_t bytes = 0;
};

Sent sentFor(const char *serverLog, const std::string &target)
{
    Sent s;
    const std::string request = "\"GET " + target + " HTTP/";
    for (const std::string &l : logLines(serverLog)) {
        size_t at = l.find(" sent=");
        if (at == std::string::npos || l.find(request) == std::string::npos) continue;
        s.answers++;
        s.bytes += strtoull(l.c_str() + at + 6, NULL, 10);
    }
    return s;
}

TEST(Traffic, ParallelPeersFetchEveryByteAboutOnce)
{
    const std::string http = env("QAVO_HTTP"), fault = env("QAVO_FAULT");
    ASSERT_FALSE(http.empty() || fault.empty()) << "server kit not running";
    const std::string data = pattern(4 << 20, 21), path = fixture("traffic.bin", data);
    const std::string run = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    const TrafficCase cases[] = {
        {"seven peers from nginx", http, "QAVO_HTTP_LOG", path + "?rate=400k&run=" + run, 7, false},
        {"a resume refused once", fault, "QAVO_FAULT_LOG", "/rangeonce" + path + "?rate=400000&run=" + run, 5, true},
    };
    for (const TrafficCase &c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        LDB *p = e.task(c.server + c.target, c.peers);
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
        // What the server sent: a peer that stopped at its part's end cost it at most one
        // receive buffer more (and what was in flight). A server logs an answer when it
        // notices the closed connection, which may be after the task's end.
        const size_t requests = countOf(log, "\n> GET " + c.target + " HTTP/");
        EXPECT_GE(requests, starts);
        Sent sent;
        EXPECT_TRUE(e.pumpUntil([&] { return (sent = sentFor(c.serverLog, c.target)).answers >= requests; }, 30000))
            << sent.answers << " of " << requests << " answers logged";
        EXPECT_GE(sent.bytes, (uint64_t)data.size());
        EXPECT_LE(sent.bytes, data.size() + requests * CHUNK_MAX)
            << "the server sent " << sent.bytes << " bytes for " << data.size() << " in " << requests << " answers";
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
