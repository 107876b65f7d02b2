// The task dump on hand-built records in a real grid: every label and value against a table,
// the slot and done-range blocks, a master, a finished task without a log channel, a header
// capture block, missing strings, masked secrets and a Cyrillic path.
#include "engine_internal.h"
#include "../../gridctl/TreeControlEx.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

// Label/value pairs of a dump in order: each line split at " / " and " // ", each piece at
// its first ": ".
Pairs parse(const std::string &text)
{
    static const std::string head = "дебаг-инфо загрузки: ";
    Pairs out;
    size_t at = 0;
    while (at < text.size()) {
        size_t e = text.find('\n', at);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(at, e - at);
        at = e + 1;
        if (line.compare(0, head.size(), head) == 0) line = line.substr(head.size());
        size_t from = 0;
        for (;;) {
            size_t cut = line.find(" / ", from), wide = line.find(" // ", from);
            size_t skip = 3;
            if (wide < cut) cut = wide, skip = 4;
            std::string piece = line.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
            size_t colon = piece.find(": ");
            if (colon != std::string::npos) out.emplace_back(piece.substr(0, colon), piece.substr(colon + 2));
            else out.emplace_back(piece, "");
            if (cut == std::string::npos) break;
            from = cut + skip;
        }
    }
    return out;
}

// The value of the n-th occurrence of a label, or "<missing>".
std::string value(const Pairs &pairs, const std::string &label, int n = 0)
{
    for (const auto &p : pairs)
        if (p.first == label && n-- == 0) return p.second;
    return "<missing>";
}

int occurrences(const Pairs &pairs, const std::string &label)
{
    int n = 0;
    for (const auto &p : pairs) n += p.first == label;
    return n;
}

std::string hexOf(uintptr_t v)
{
    char b[32];
    snprintf(b, sizeof b, "%lX", (unsigned long)v);
    return b;
}

char *localText(const char *s, size_t n)
{
    char *p = (char *)LocalAlloc(LMEM_FIXED, n);
    memcpy(p, s, n);
    return p;
}

wchar_t *localWide(const wchar_t *s)
{
    size_t n = (wcslen(s) + 1) * sizeof(wchar_t);
    wchar_t *p = (wchar_t *)LocalAlloc(LMEM_FIXED, n);
    memcpy(p, s, n);
    return p;
}

std::vector<std::pair<WPARAM, LPARAM>> consoleNotes;

LRESULT CALLBACK consoleProc(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == 0x401) consoleNotes.emplace_back(wp, lp);
    return DefWindowProcW(h, m, wp, lp);
}

class Dump : public ::testing::Test {
protected:
    static HWND parent, grid;
    COMMTHRDSTRUCT com;                 // only its lock is used
    std::vector<LDB *> tasks;

    static void SetUpTestSuite()
    {
        HINSTANCE inst = GetModuleHandleW(NULL);
        ASSERT_NE(RegisterTreeControlEx(0), 0);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = inst;
        wc.lpszClassName = L"QavoDumpTestMain";
        RegisterClassW(&wc);
        wc.lpfnWndProc = consoleProc;
        wc.lpszClassName = L"QavoDumpTestConsole";
        RegisterClassW(&wc);
        parent = CreateWindowExW(0, L"QavoDumpTestMain", L"", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, NULL, NULL, inst, NULL);
        ASSERT_NE(parent, nullptr);
        CreateWindowExW(0, L"QavoDumpTestConsole", L"", WS_CHILD, 0, 200, 400, 100, parent, (HMENU)1011, inst, NULL);
        grid = CreateWindowExW(0, WC_TREECONTROLEXW, L"", WS_CHILD | TXS_FULLROWSELECT, 0, 0, 400, 200, parent,
                               (HMENU)1010, inst, NULL);
        ASSERT_NE(grid, nullptr);
    }
    static void TearDownTestSuite()
    {
        DestroyWindow(parent);
        UnregisterTreeControlEx();
    }

    void SetUp() override
    {
        memset(&com, 0, sizeof com);
        consoleNotes.clear();
    }
    void TearDown() override
    {
        SendMessageW(grid, TXM_DELETEITEM, 0, 0);
        for (LDB *p : tasks) {
            if (p->pPeers && !(p->flags & LDBF_MASTER))
                for (unsigned i = 0; i < p->nCWRalloc; i++) p->pPeers[i].handle = NULL;   // made up
            p->stream = NULL;
            p->pInCom = NULL;
            p->state = LDBS_UNLISTED;
            EXPECT_EQ(cfFreeLDB(p), 1);
        }
    }

    LDB *task(bool channel = true)
    {
        LDB *p = cfNewLDB(0);
        tasks.push_back(p);
        if (channel) {
            EXPECT_EQ(cfOpenLogPipe(p, NULL), 1);
        }
        return p;
    }

    // A row for the task (lParam 0: a group row) made the caret row.
    HTXITEM row(LDB *p)
    {
        TXINSERTSTRUCT ins = {};
        ins.hInsertAfter = TXI_LAST;
        ins.item.mask = TXIF_PARAM;
        ins.item.lParam = (LPARAM)p;
        HTXITEM item = (HTXITEM)SendMessageW(grid, TXM_INSERTITEM, 0, (LPARAM)&ins);
        EXPECT_NE(item, nullptr);
        EXPECT_TRUE(SendMessageW(grid, TXM_SELECTITEM, 0, (LPARAM)item));
        if (p) p->item = item;
        return item;
    }

    static void press()
    {
        NMHDR hdr = {grid, 1010, (UINT)TXN_KEYDOWN};
        cfDumpLDB(&hdr);
    }

    static std::string log(LDB *p)
    {
        while (cfDrainLogPipe(p)) {}
        return std::string(p->sLogText ? p->sLogText : "", p->nLogText);
    }

    // Dumps the task in its own (caret) row and returns what reached its log.
    std::string dump(LDB *p)
    {
        row(p);
        size_t before = log(p).size();
        press();
        return log(p).substr(before);
    }
};
HWND Dump::parent, Dump::grid;

TEST_F(Dump, EveryFieldOfATaskWithThreePeersUnderItsLabel)
{
    LDB *p = task();
    static const char url[] = "http://user:s3cret@files.example/a.bin\0http://files.example/old\0";
    p->url = localText(url, sizeof url);
    p->sPath = localWide(L"C:\\Загрузки\\файл ёЖ.bin");
    p->UserAgent = localText("QavoTest/1.0", 13);
    static const char headers[] = "HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc\r\nAuthorization: Basic eHl6\r\nX-Plain: yes\r\n";
    p->Headers = localText(headers, sizeof headers);
    p->cookies = localText("sid=abc; theme=dark", 20);
    p->stream = (void *)0x2468;
    p->state = LDBS_IDLE;
    p->mpNoAllow = 0x14;
    p->flags = LDBF_RANGEHDR | LDBF_CHILD;
    p->link = (LDB *)0x13570;
    p->pInCom = &com;
    p->dat_all = 6000000000ull;
    p->dat_recv = 5000000001ull;
    p->LastRecv = 4294967303ull;
    p->LastTime = 123456;
    p->nCWDs = 3;
    ASSERT_EQ(cfAllocPeers(p), 0);
    const struct { int8_t active; uintptr_t handle; int32_t hr; uint64_t wrote, in, sz; const char *range; } slots[] = {
        {PEER_RUNNING, 0xA000, 0, 4294967296ull + 5, 0, 2999999999ull, "0-2999999999"},
        {PEER_PLANNED, 0xB000, HR_FILEEXISTS, 0, 3000000000ull, 0, "3000000000-"},
        {PEER_IDLE, 0, 404, 7, 5999999990ull, 9, ""},
    };
    for (int i = 0; i < 3; i++) {
        PEERSLOT &s = p->pPeers[i];
        s.active = slots[i].active;
        s.handle = (CURL *)slots[i].handle;
        s.hr = slots[i].hr;
        s.wrote = slots[i].wrote;
        s.dat_in = slots[i].in;
        s.dat_sz = slots[i].sz;
        strcpy(s.range, slots[i].range);
        p->pDone[i].in = 1000000000ull * i;
        p->pDone[i].out = 1000000000ull * i + 4294967296ull;
    }
    const uint8_t reserved[6] = {1, 2, 0xAB, 0, 0xFF, 9};
    memcpy(p->Reserved, reserved, 6);
    p->IDplugin = -1;
    p->pAdv = (void *)0xC0DE0;

    std::string text = dump(p);
    Pairs d = parse(text);
    const struct { const char *label; std::string value; } table[] = {
        {"item", hexOf((uintptr_t)p->item)},
        {"url", "http://user:***@files.example/a.bin"},
        {"sPath", "C:\\Загрузки\\файл ёЖ.bin"},
        {"stream", "2468 (буфер?: 0)"},
        {"UserAgent", "QavoTest/1.0"},
        {"Headers", "HTTP/1.1 200 OK\r"},
        {"Set-Cookie", "***\r"},
        {"Authorization", "***\r"},
        {"X-Plain", "yes\r"},
        {"cookies", "***"},
        {"state", "0"},
        {"mpNoAllow", "14"},
        {"flags", "41"},
        {"link", "13570"},
        {"pInCom", hexOf((uintptr_t)&com)},
        {"dat_all", "6000000000"},
        {"dat_recv", "5000000001"},
        {"LastRecv", "4294967303"},
        {"LastTime", "123456"},
        {"nCWDs", "3"},
        {"nCWRalloc", "3"},
        {"nRdy", "0"},
        {"nChilds", hexOf((uintptr_t)p->pPeers)},
        {"nRdyChilds", hexOf((uintptr_t)p->pDone)},
        {"Reserved", "01 02 AB 00 FF 09"},
        {"IDplugin", "FFFFFFFF"},
        {"pAdv", "C0DE0"},
    };
    for (const auto &row : table) EXPECT_EQ(value(d, row.label), row.value) << row.label;

    // Three slot blocks and three done-range blocks, each with its own values, in order.
    EXPECT_NE(text.find("\n{\npLDB: "), std::string::npos);
    EXPECT_NE(text.find("====\n}{\nin: "), std::string::npos);
    EXPECT_NE(text.find("====\n}\nReserved: "), std::string::npos);
    ASSERT_EQ(occurrences(d, "pLDB"), 3);
    ASSERT_EQ(occurrences(d, "in"), 3);
    const char *hrs[] = {"0", "80070050", "194"}, *wrote[] = {"4294967301", "0", "7"};
    const char *ins[] = {"0", "1000000000", "2000000000"}, *outs[] = {"4294967296", "5294967296", "6294967296"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(value(d, "pLDB", i), hexOf((uintptr_t)p)) << i;
        EXPECT_EQ(value(d, "active", i), std::to_string(slots[i].active)) << i;
        EXPECT_EQ(value(d, "handle", i), hexOf(slots[i].handle)) << i;
        EXPECT_EQ(value(d, "hr", i), hrs[i]) << i;
        EXPECT_EQ(value(d, "wrote", i), wrote[i]) << i;
        EXPECT_EQ(value(d, "dat_in", i), std::to_string(slots[i].in)) << i;
        EXPECT_EQ(value(d, "dat_sz", i), std::to_string(slots[i].sz)) << i;
        EXPECT_EQ(value(d, "range", i), slots[i].range) << i;
        EXPECT_EQ(value(d, "in", i), ins[i]) << i;
        EXPECT_EQ(value(d, "out", i), outs[i]) << i;
    }
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("abc"), std::string::npos);
    EXPECT_EQ(text.find("eHl6"), std::string::npos);
    EXPECT_EQ(text.find("old"), std::string::npos);    // the url's first text only
    EXPECT_EQ(text.find('\0'), std::string::npos);
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_TRUE(consoleNotes.empty());                   // the drain tells the console
}

TEST_F(Dump, AMasterPrintsItsChildCountsAndNoSlots)
{
    LDB *m = task();
    m->flags = LDBF_MASTER;
    m->state = LDBS_RUNNING;
    m->nCWDs = 254;
    m->nRdy = 3;
    m->nChilds = 0x1F;
    m->nRdyChilds = 2;
    Pairs d = parse(dump(m));
    EXPECT_EQ(value(d, "nChilds"), "1F");
    EXPECT_EQ(value(d, "nRdyChilds"), "2");
    EXPECT_EQ(value(d, "nCWDs"), "254");
    EXPECT_EQ(value(d, "nRdy"), "3");
    EXPECT_EQ(value(d, "state"), "2");
    EXPECT_EQ(occurrences(d, "{"), 0);
    EXPECT_EQ(occurrences(d, "pLDB"), 0);
}

TEST_F(Dump, AFinishedTaskWithoutChannelGetsItInItsLogText)
{
    LDB *p = task(false);      // its channel was closed when it finished; the text stays
    p->sLogText = (char *)malloc(6);
    memcpy(p->sLogText, "done\r\n", 6);
    p->nLogText = 6;
    p->state = LDBS_COMPLETE;
    p->url = localText("ftp://files.example/x\0", 22);
    row(p);
    press();
    std::string text(p->sLogText, p->nLogText);
    ASSERT_EQ(text.compare(0, 6, "done\r\n"), 0);
    Pairs d = parse(text.substr(6));
    EXPECT_EQ(value(d, "state"), "FFFFFFFE");
    EXPECT_EQ(value(d, "url"), "ftp://files.example/x");
    EXPECT_EQ(occurrences(d, "pLDB"), 0);               // a completed task holds no peer block
    EXPECT_EQ(text.find("\n{\n"), std::string::npos);
    EXPECT_EQ(p->hLogPipe, nullptr);                     // no channel was made for it
    MSG msg;
    while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    ASSERT_EQ(consoleNotes.size(), 1u);
    EXPECT_EQ(consoleNotes[0].first, (WPARAM)(text.size() - 6));
    EXPECT_EQ(consoleNotes[0].second, (LPARAM)p);
}

TEST_F(Dump, MissingStringsPrintNullAndNoZeroByteReachesTheLog)
{
    LDB *p = task();
    Pairs d = parse(dump(p));
    for (const char *label : {"url", "sPath", "UserAgent", "Headers", "cookies"})
        EXPECT_EQ(value(d, label), "(null)") << label;
    EXPECT_EQ(value(d, "Reserved"), "00 00 00 00 00 00");
    EXPECT_EQ(value(d, "IDplugin"), "FFFFFFFF");
    EXPECT_EQ(value(d, "pAdv"), "0");

    // Empty texts are empty, not "(null)".
    LDB *q = task();
    q->url = localText("\0", 2);
    q->cookies = localText("", 1);
    q->sPath = localWide(L"");
    d = parse(dump(q));
    EXPECT_EQ(value(d, "url"), "");
    EXPECT_EQ(value(d, "cookies"), "");
    EXPECT_EQ(value(d, "sPath"), "");
    EXPECT_EQ(log(p).find('\0'), std::string::npos);
    EXPECT_EQ(log(q).find('\0'), std::string::npos);
}

TEST_F(Dump, ACaptureBlockPrintsItsCollectedBytesWithinTheBlock)
{
    LDB *p = task();
    p->IDplugin = 2;
    p->state = LDBS_RUNNING;
    p->nCWDs = 1;
    ASSERT_EQ(cfAllocPeers(p), 0);
    p->pPeers[0].active = PEER_RUNNING;       // as a successful start leaves it
    cfTail(p)->counted = 1;
    cfTail(p)->capture = 1;                   // the engine's mark of a capture block
    const size_t block = 255;
    HEADERCAPTURE *cap = (HEADERCAPTURE *)LocalAlloc(LMEM_FIXED, block);
    cap->key = HEADERCAPTURE_ANY;
    static const char got[] = "HTTP/1.1 200 OK\r\nSet-Cookie: k=v\r\nX-Zero: a\0b\r\n";
    memset(HEADERCAPTURE_BYTES(cap), 'Z', block - sizeof(HEADERCAPTURE));
    memcpy(HEADERCAPTURE_BYTES(cap), got, sizeof got - 1);
    p->Headers = (char *)cap;
    const struct { uint32_t used; size_t printed; } rows[] = {
        {(uint32_t)(sizeof got - 1), sizeof got - 1},
        {100000, block - sizeof(HEADERCAPTURE)},   // a count beyond the block: the block's bytes only
        {0, 0},
    };
    for (const auto &r : rows) {
        cap->cbUsed = r.used;
        std::string text = dump(p);
        size_t from = text.find("\nHeaders: "), to = text.find("\ncookies: ");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        std::string h = text.substr(from + 10, to - from - 10);
        EXPECT_EQ(text.find('\0'), std::string::npos) << r.used;
        if (!r.printed) {
            EXPECT_EQ(h, "") << r.used;
            continue;
        }
        EXPECT_EQ(h.compare(0, 34, "HTTP/1.1 200 OK\r\nSet-Cookie: ***\r\n"), 0) << h;
        EXPECT_NE(h.find("X-Zero: a.b\r\n"), std::string::npos) << h;
        size_t zs = 0;
        for (char c : h.substr(sizeof got - 1)) zs += c == 'Z';
        EXPECT_EQ(zs, r.printed - (sizeof got - 1)) << r.used;
    }
}

// The header text between its label and the next one.
std::string headersOf(const std::string &text)
{
    size_t from = text.find("\nHeaders: "), to = text.find("\ncookies: ");
    if (from == std::string::npos || to == std::string::npos || to < from) return "<missing>";
    return text.substr(from + 10, to - from - 10);
}

TEST_F(Dump, AQueuedPluginTaskPrintsItsHeaderText)
{
    // A plug-in task waiting for its start (or stopped there) holds the text of its last run
    // or of its template, not a capture block.
    const struct { const char *headers, *printed; } texts[] = {
        {"HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc\r\nX-A: b\r\n", "HTTP/1.1 200 OK\r\nSet-Cookie: ***\r\nX-A: b\r\n"},
        {"Cookie: sid=abc\r\n", "Cookie: ***\r\n"},
    };
    const struct { int8_t state; bool peers; } rows[] = {
        {LDBS_QUEUED, true}, {LDBS_QUEUED, false}, {LDBS_STARTNOW, true}, {LDBS_STOPREQUEST, true},
    };
    for (const auto &h : texts) {
        for (const auto &r : rows) {
            LDB *p = task();
            p->IDplugin = 2;
            p->nCWDs = 2;
            if (r.peers) {
                ASSERT_EQ(cfAllocPeers(p), 0);   // left by an earlier run
            }
            p->state = r.state;
            p->Headers = localText(h.headers, strlen(h.headers) + 1);
            std::string text = dump(p);
            EXPECT_EQ(headersOf(text), h.printed) << (int)r.state;
            EXPECT_EQ(text.find("abc"), std::string::npos) << (int)r.state;
        }
    }
}

TEST_F(Dump, AStartBeingRetriedPrintsWhatItsCaptureBlockCollected)
{
    // A plug-in task whose first peer could not start is queued again, still holding the
    // capture block of that start (its run not counted): the block is never read as text.
    LDB *p = task();
    p->IDplugin = 2;
    ASSERT_EQ(cfAllocPeers(p), 0);
    p->state = LDBS_QUEUED;
    cfTail(p)->capture = 1;
    HEADERCAPTURE *cap = (HEADERCAPTURE *)LocalAlloc(LMEM_FIXED, 255);
    cap->key = HEADERCAPTURE_ANY;
    cap->cbUsed = 0;
    p->Headers = (char *)cap;
    EXPECT_EQ(headersOf(dump(p)), "");
}

TEST_F(Dump, NoCaretRowOrAGroupRowWritesNothing)
{
    LDB *p = task();
    press();                                  // an empty grid has no caret row
    EXPECT_EQ(log(p), "");
    row(nullptr);                             // a group row carries no task
    press();
    EXPECT_EQ(log(p), "");
    NMHDR none = {NULL, 0, 0};
    cfDumpLDB(&none);
    cfDumpLDB(NULL);
}

// The engine shortens a running peer's part inside a write callback, without the list lock,
// while the dump may be reading it: every dumped part size is one the engine stored, never a
// mix of the halves of two. (Each slot has a writer of its own; a torn read is rare, so many
// dumps are read.)
TEST_F(Dump, APartSizeChangedMeanwhileIsNeverTorn)
{
    LDB *p = task();
    p->pInCom = &com;
    p->state = LDBS_RUNNING;
    p->nCWDs = 3;
    ASSERT_EQ(cfAllocPeers(p), 0);
    const uint64_t a = 0x100000000ull, b = 0xFFFFFFFFull;    // halves 1:0 and 0:FFFFFFFF
    static volatile LONG stop;
    stop = 0;
    struct Writer {
        static DWORD WINAPI run(LPVOID arg)
        {
            uint64_t *sz = (uint64_t *)arg;
            while (!stop) {
                st64(sz, 0x100000000ull);
                st64(sz, 0xFFFFFFFFull);
            }
            return 0;
        }
    };
    HANDLE writers[3];
    for (int i = 0; i < 3; i++) {
        p->pPeers[i].active = PEER_RUNNING;
        p->pPeers[i].dat_sz = a;
        writers[i] = CreateThread(NULL, 0, Writer::run, &p->pPeers[i].dat_sz, 0, NULL);
        ASSERT_NE(writers[i], nullptr);
    }
    row(p);
    size_t seen = 0, torn = 0;
    std::string example;
    for (int i = 0; i < 20000; i++) {
        press();
        Pairs d = parse(log(p));
        free(p->sLogText);              // each dump read alone
        p->sLogText = NULL;
        p->nLogText = 0;
        for (int k = 0; k < 3; k++) {
            std::string v = value(d, "dat_sz", k);
            seen++;
            if (v != std::to_string(a) && v != std::to_string(b)) {
                torn++;
                example = v;
            }
        }
    }
    stop = 1;
    WaitForMultipleObjects(3, writers, TRUE, INFINITE);
    for (int i = 0; i < 3; i++) {
        CloseHandle(writers[i]);
        p->pPeers[i].active = PEER_IDLE;
    }
    p->state = LDBS_IDLE;
    EXPECT_EQ(torn, 0u) << "of " << seen << " part sizes, e.g. " << example;
}

}  // namespace
