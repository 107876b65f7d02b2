// The engine against the real servers of the kit: nginx (Range, ?rate=, redirects, status
// pages, HTTPS), FTP with REST, and the fault server for misbehaviour on demand.
#include "harness.h"
#include "devicecases.h"
#include <set>

using namespace harness;

namespace {

const std::string HTTP = env("QAVO_HTTP"), FTP = env("QAVO_FTP"), FAULT = env("QAVO_FAULT");

bool underWine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != NULL;
}

struct Kit : ::testing::Test {
    void SetUp() override
    {
        ASSERT_FALSE(HTTP.empty() || FTP.empty() || FAULT.empty()) << "server kit not running";
        Settings.MaxLoads = 1;
    }
    void TearDown() override { Settings.MaxLoads = 1; }
};

std::string fileOf(LDB *p)
{
    std::string data;
    EXPECT_TRUE(readFile(p->sPath, data)) << narrow(p->sPath);
    return data;
}

TEST_F(Kit, HttpParallelPeersStoreTheServersBytes)
{
    const std::string data = pattern(4 << 20, 1), path = fixture("multi.bin", data);
    Engine e;
    LDB *p = e.task(HTTP + path + "?rate=400k", 7);
    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(LDBS_COMPLETE, p->state) << e.log(p);
    EXPECT_TRUE(fileOf(p) == data);
    EXPECT_EQ(e.folder + L"multi.bin", e.path(p));
    EXPECT_EQ((uint64_t)data.size(), p->dat_all);
    EXPECT_GE(p->dat_recv, p->dat_all);
    EXPECT_EQ(NULL, p->pPeers) << "a completed task keeps no peer block";
    EXPECT_EQ(1u, e.count(UM_LOADSIZE, p));
    EXPECT_EQ(1u, e.count(UM_LOADPATH, p));
    EXPECT_GE(e.count(UM_LOADPROGRESS, p), 1u);
    std::set<std::string> ranges;
    for (const std::string &l : logLines("QAVO_HTTP_LOG"))
        if (l.find(path) != std::string::npos && l.find("range=\"bytes=") != std::string::npos)
            ranges.insert(l.substr(l.find("range=")));
    EXPECT_GE(ranges.size(), 3u) << "several distinct ranges were asked";
    std::string log = e.log(p);
    EXPECT_NE(std::string::npos, log.find("Пир 2: Создан\n"));
    EXPECT_NE(std::string::npos, log.find("Загрузка завершена\n"));
}

TEST_F(Kit, FtpParallelPeersStopAndResume)
{
    // Files under /slow/ come at 256 KiB/s per connection from the FTP server.
    const std::string data = pattern(1536 * 1024, 2), path = fixtureAt("slow/engine-ftp.bin", data);
    Engine e;
    LDB *p = e.task(FTP + path, 4);
    ASSERT_EQ(0, cfStartLDB(&e.com, p, 0));
    ASSERT_TRUE(e.pumpUntil([&] { return e.log(p).find("Пир 1: Создан") != std::string::npos; }, 20000));
    ASSERT_TRUE(e.pumpUntil([&] { return p->dat_recv > 300000; }, 20000));
    EXPECT_EQ(0, cfStopLDB(p));
    ASSERT_TRUE(e.pumpUntil([&] { return e.ended(p); }, 20000));
    EXPECT_EQ(LDBS_IDLE, p->state);
    std::string log = e.log(p);
    EXPECT_EQ(1u, countOf(log, "Оcтановлена пользователем \n"));
    EXPECT_NE(std::string::npos, log.find("\n> REST "));
    uint64_t stored = p->pDone[0].out;
    EXPECT_GT(stored, 0u);

    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(LDBS_COMPLETE, p->state) << e.log(p);
    EXPECT_TRUE(fileOf(p) == data);
    EXPECT_NE(std::string::npos, e.log(p).find("> REST " + std::to_string(stored) + "\r\n"))
        << "the restart resumes at the end of what was stored";
}

struct Outcome {
    const char *name;
    std::string url;
    int peers;
    uint16_t flags;
    int8_t state;
    int32_t hr;              // slot 0's result when the task keeps its peers
    const char *logLine;     // a line the log must hold
    bool fileLeft;           // a file remains at the task's path
    uint8_t mpBits;          // bits of mpNoAllow that must be set
};

TEST_F(Kit, OutcomesOfServerAnswers)
{
    const std::string data = pattern(1 << 20, 3), small = pattern(3000, 4);
    const std::string big = fixture("answers.bin", data), little = fixture("little.bin", small);
    fixture("empty.bin", "");
    fixture("emptysite/index.html", "");
    const Outcome cases[] = {
        {"server ignores Range", FAULT + "/noranges" + big + "?rate=300000", 4, 0, LDBS_COMPLETE, 0,
         "Msg: сервер на RESUME вопрос дал неадекватный ответ. Докачка невозможна\n", true, MPNA_NORESUME},
        {"no Content-Length", FAULT + "/nolength" + big, 4, 0, LDBS_COMPLETE, 0, "Загрузка завершена\n", true,
         MPNA_NORESUME},
        {"connection dropped mid-body", FAULT + "/drop/100000" + big, 1, 0, LDBS_IDLE, HR_FROM_CURL(18),
         "Загрузка прервана\n", true, 0},
        {"length announced too long", FAULT + "/lie/5000" + big, 1, 0, LDBS_IDLE, HR_FROM_CURL(18),
         "Загрузка прервана\n", true, 0},
        {"extra connections refused", FAULT + "/onlyone" + big + "?rate=300000", 4, 0, LDBS_COMPLETE, 0,
         "Загрузка завершена\n", true, MPNA_HTTPSTATUS},
        {"404 in file mode", HTTP + "/engine/missing.bin", 1, 0, LDBS_IDLE, 404,
         "Пир 0: Остановлен с кодом 0x194(Not Found (не найдено))\n", false, MPNA_HTTPSTATUS},
        {"redirect loop", HTTP + "/loop", 1, 0, LDBS_IDLE, HR_FROM_CURL(47), "Загрузка прервана\n", false, 0},
        {"zero-length file", HTTP + "/engine/empty.bin", 2, 0, LDBS_COMPLETE, 0, "Загрузка завершена\n", true, 0},
        {"zero-length page without a name", HTTP + "/engine/emptysite/", 1, 0, LDBS_COMPLETE, 0,
         "Загрузка завершена\n", true, 0},
        {"redirect", HTTP + "/r" + little, 1, 0, LDBS_COMPLETE, 0, "Загрузка завершена\n", true, 0},
        {"https with the trusted CA", env("QAVO_HTTPS") + little, 1, 0, LDBS_COMPLETE, 0, "Загрузка завершена\n", true,
         0},
        {"protocols other than http, https, ftp, ftps are refused", "dict://127.0.0.1/x.txt", 1, 0, LDBS_IDLE,
         HR_FROM_CURL(1), "Загрузка прервана\n", false, 0},
    };
    for (const Outcome &c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        LDB *p = e.task(c.url, c.peers, c.flags);
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        EXPECT_EQ(c.state, p->state) << log;
        if (p->pPeers) {
            EXPECT_EQ(c.hr, p->pPeers[0].hr);
        } else {
            EXPECT_EQ(LDBS_COMPLETE, p->state);
        }
        EXPECT_NE(std::string::npos, log.find(c.logLine)) << log;
        EXPECT_EQ(c.fileLeft, exists(e.path(p))) << narrow(e.path(p));
        EXPECT_EQ(c.mpBits, p->mpNoAllow & c.mpBits);
        if (c.hr >= 400) {
            EXPECT_EQ(0u, p->dat_all) << "an error answer does not size the task";
        }
        if (c.state == LDBS_COMPLETE) {
            std::string got = fileOf(p);
            EXPECT_TRUE(got == data || got == small || (got.empty() && c.url.find("empty") != std::string::npos))
                << got.size();
        }
    }
}

TEST_F(Kit, RedirectChangesTheUrlAndNamesAtTheFirstData)
{
    fixture("site/index.html", "<html>index</html>");
    Engine e;
    LDB *a = e.task(HTTP + "/r/engine/site/");
    ASSERT_TRUE(e.run(a));
    EXPECT_EQ(LDBS_COMPLETE, a->state) << e.log(a);
    EXPECT_EQ(e.folder + L"noname.htm", e.path(a));
    EXPECT_STREQ((HTTP + "/engine/site/").c_str(), a->url) << "the effective URL comes first";
    EXPECT_STREQ((HTTP + "/r/engine/site/").c_str(), a->url + strlen(a->url) + 1) << "then the old one";
    LDB *b = e.task(HTTP + "/engine/site/");
    ASSERT_TRUE(e.run(b));
    EXPECT_EQ(e.folder + L"noname(0).htm", e.path(b)) << "a taken name gets a number";
    EXPECT_EQ("<html>index</html>", fileOf(b));
}

TEST_F(Kit, ExistingTargetIsNeverDestroyedUnasked)
{
    const std::string data = pattern(50000, 5), path = fixture("exists.bin", data);
    Engine e;
    const std::wstring target = e.folder + L"exists.bin";
    ASSERT_TRUE(writeFile(target, "the user's file"));

    LDB *p = e.task(HTTP + path);
    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(LDBS_IDLE, p->state);
    EXPECT_EQ(HR_FILEEXISTS, p->pPeers[0].hr);
    std::string kept;
    readFile(target, kept);
    EXPECT_EQ("the user's file", kept);

    // Overwrite asked, but the server fails: the file stays as it was.
    LDB *q = e.task(HTTP + "/engine/missing-again.bin", 1, LDBF_OVERWRITE, target);
    ASSERT_TRUE(e.run(q));
    EXPECT_EQ(LDBS_IDLE, q->state);
    readFile(target, kept);
    EXPECT_EQ("the user's file", kept);
    EXPECT_EQ(0, q->flags & LDBF_OVERWRITE) << "the flag is used once";

    // Overwrite asked and data arrive: the file is replaced.
    LDB *r = e.task(HTTP + path, 1, LDBF_OVERWRITE, target);
    ASSERT_TRUE(e.run(r));
    EXPECT_EQ(LDBS_COMPLETE, r->state) << e.log(r);
    readFile(target, kept);
    EXPECT_TRUE(kept == data);

    // Overwrite asked and the server's file is empty: the target becomes empty.
    const std::string empty = fixture("empty-again.bin", "");
    LDB *z = e.task(HTTP + empty, 1, LDBF_OVERWRITE, target);
    ASSERT_TRUE(e.run(z));
    EXPECT_EQ(LDBS_COMPLETE, z->state) << e.log(z);
    EXPECT_TRUE(readFile(target, kept));
    EXPECT_EQ("", kept);
}

TEST_F(Kit, DeviceNamesAreNeverTargets)
{
    // (Wine itself takes con.txt for the console, so the fixture uses LPT0, which it does not.)
    const std::string path = fixture("lpt0.txt", "device?");
    Engine e;
    LDB *p = e.task(HTTP + path, 1, 0, e.folder + L"COM1.txt");
    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(HR_FROM_SYSTEM(ERROR_BAD_PATHNAME), p->pPeers[0].hr);
    LDB *q = e.task(HTTP + path);
    ASSERT_TRUE(e.run(q));
    EXPECT_EQ(LDBS_COMPLETE, q->state) << e.log(q);
    EXPECT_EQ(e.folder + L"_lpt0.txt", e.path(q)) << "a device name from a URL gets a leading underscore";
}

// Every device name as the target's file name or folder is refused at the start, before a
// request goes out; nothing is made.
TEST_F(Kit, EveryDeviceNameIsRefusedAsATarget)
{
    const std::string path = fixture("device-any.txt", "device?");
    Engine e;
    for (const wchar_t *name : DEVICE_CASES) {
        for (const std::wstring &target : {e.folder + name + L".txt", e.folder + name + L"\\x.txt"}) {
            LDB *p = e.task(HTTP + path, 1, 0, target);
            ASSERT_TRUE(e.run(p));
            ASSERT_EQ(LDBS_IDLE, p->state) << narrow(target, CP_UTF8);
            ASSERT_TRUE(p->pPeers != NULL);
            EXPECT_EQ(HR_FROM_SYSTEM(ERROR_BAD_PATHNAME), p->pPeers[0].hr) << narrow(target, CP_UTF8);
        }
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((e.folder + L"*").c_str(), &fd);
    int made = 0;
    if (h != INVALID_HANDLE_VALUE) {
        do made += wcscmp(fd.cFileName, L".") && wcscmp(fd.cFileName, L"..");
        while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    EXPECT_EQ(0, made) << "no file or folder is made";
}

// A target named at its first data (the URL has no file name) is checked as a path at that
// moment too: a folder with a device component is refused, and neither the file nor a
// folder is made. Also for an empty page, whose file would be made at the end.
TEST_F(Kit, TargetNamedAtTheFirstDataIsCheckedToo)
{
    fixture("nameless/index.html", "<html>nameless</html>");
    fixture("nameless-empty/index.html", "");
    const std::string urls[] = {HTTP + "/engine/nameless/", HTTP + "/r/engine/nameless/",
                                HTTP + "/engine/nameless-empty/"};
    for (const std::string &url : urls) {
        for (const wchar_t *device : {L"NUL", L"conout$", L"COM\u00B9"}) {
            SCOPED_TRACE(url + " into " + narrow(device, CP_UTF8));
            Engine e;
            LDB *p = e.task(url, 1, 0, e.folder + L"sub\\" + device + L"\\");
            ASSERT_TRUE(e.run(p));
            EXPECT_EQ(LDBS_IDLE, p->state);
            EXPECT_NE(std::string::npos, e.log(p).find("Не удалось открыть целевой файл с ошибкой 161\n")) << e.log(p);
            EXPECT_FALSE(exists(e.folder + L"sub")) << "no folder is made";
        }
    }
}

TEST_F(Kit, NoPeerWantedRefusesTheStart)
{
    const std::string path = fixture("nopeer.bin", "x");
    Engine e;
    LDB *p = e.task(HTTP + path, 0);
    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(LDBS_IDLE, p->state);
    EXPECT_NE(std::string::npos, e.log(p).find("не удалось создать пир! \n"));
}

TEST_F(Kit, UntrustedCertificateFails)
{
    if (underWine()) GTEST_SKIP() << "Wine's Schannel does not validate certificates";
    Engine e;
    LDB *p = e.task(env("QAVO_HTTPS_UNTRUSTED") + "/echoagent");
    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(LDBS_IDLE, p->state);
    EXPECT_EQ(HR_FROM_CURL(60), p->pPeers[0].hr);
}

TEST_F(Kit, MemoryMode)
{
    const std::string data = pattern(300000, 6), path = fixture("page.bin", data);
    struct {
        const char *name;
        std::string url;
        int8_t state;
        std::string page;     // expected page; "" with state 0: refused
    } cases[] = {
        {"size announced", HTTP + path, LDBS_COMPLETE, data},
        {"no size: the buffer ends exactly at the data", FAULT + "/nolength" + path, LDBS_COMPLETE, data},
        {"error pages are kept", HTTP + "/status/500", LDBS_IDLE, "server error page\n"},
        {"a page above 0x2FFFFFF bytes is refused", FAULT + "/lie/50031648" + path, LDBS_IDLE, ""},
        {"the user agent is sent", HTTP + "/echoagent", LDBS_COMPLETE, "agent=[libcurl-agent/1.0]\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        LDB *p = e.task(c.url, 1, LDBF_INMEMORY);
        ASSERT_TRUE(e.run(p));
        std::string log = e.log(p);
        EXPECT_EQ(c.state, p->state) << log;
        if (c.page.empty()) {
            EXPECT_EQ(NULL, p->stream);
            EXPECT_NE(std::string::npos,
                      log.find("Err: размер указанных на приём данных не позволяет загрузить их в режиме записи ОЗУ\n"));
            EXPECT_EQ(HR_REJECTED, p->pPeers[0].hr);
            continue;
        }
        ASSERT_TRUE(p->stream);
        EXPECT_EQ((uint64_t)c.page.size(), p->dat_all);
        EXPECT_TRUE(std::string((char *)p->stream, (size_t)p->dat_all) == c.page);
        EXPECT_EQ(0, ((char *)p->stream)[p->dat_all]) << "a zero byte follows the page";
        if (c.state == LDBS_COMPLETE) {
            EXPECT_EQ(p->dat_all + 1, (uint64_t)LocalSize(p->stream));
        }
        EXPECT_EQ(0u, fileCount(e.folder)) << "memory mode writes no file";
    }
}

TEST_F(Kit, MemoryGrowthWithoutASizeIsCapped)
{
    // One byte more than the largest page, sent without a size: the transfer is dropped
    // when the data pass 0x2FFFFFF bytes, and the buffer never grows beyond that.
    const std::string path = fixture("huge.bin", std::string(0x3000000, 'q'));
    Engine e;
    LDB *p = e.task(FAULT + "/nolength" + path, 1, LDBF_INMEMORY);
    ASSERT_TRUE(e.run(p, 0, 120000));
    DeleteFileW(widen(env("QAVO_WWW_WIN") + "\\engine\\huge.bin").c_str());
    EXPECT_EQ(LDBS_IDLE, p->state);
    ASSERT_TRUE(p->pPeers);
    EXPECT_EQ(HR_REJECTED, p->pPeers[0].hr);
    EXPECT_NE(std::string::npos,
              e.log(p).find("Err: размер указанных на приём данных не позволяет загрузить их в режиме записи ОЗУ\n"));
    EXPECT_LE(p->dat_all, 0x2FFFFFFu);
    ASSERT_TRUE(p->stream);
    EXPECT_LE((uint64_t)LocalSize(p->stream), 0x3000000u);
}

TEST_F(Kit, CookiesAndUserAgentAreSentButSecretsNotLogged)
{
    Engine e;
    LDB *set = e.task(HTTP + "/setcookie", 1, LDBF_INMEMORY);
    ASSERT_TRUE(e.run(set));
    EXPECT_STREQ("qsession=c00k1e", set->cookies) << "Set-Cookie pairs are collected, without attributes";

    LDB *p = e.task(HTTP + "/echocookie", 1, LDBF_INMEMORY);
    p->cookies = (char *)LocalAlloc(LMEM_FIXED, 16);
    strcpy(p->cookies, "sid=s3cr3t");
    ASSERT_TRUE(e.run(p));
    EXPECT_STREQ("cookie=[sid=s3cr3t]\n", (char *)p->stream);

    LDB *a = e.task(HTTP + "/echoagent", 1, LDBF_INMEMORY);
    a->UserAgent = (char *)LocalAlloc(LMEM_FIXED, 16);
    strcpy(a->UserAgent, "QavoTest/1.0");
    ASSERT_TRUE(e.run(a));
    EXPECT_STREQ("agent=[QavoTest/1.0]\n", (char *)a->stream);

    const std::string data = pattern(2000, 7), path = fixture("authed.bin", data);
    const std::string authed = "ftp://qavo:secret@" + FTP.substr(6) + path;
    LDB *f = e.task(authed, 1, LDBF_INMEMORY);
    ASSERT_TRUE(e.run(f));
    EXPECT_EQ(LDBS_COMPLETE, f->state) << e.log(f);
    for (LDB *t : {set, p, f}) {
        std::string log = e.log(t);
        EXPECT_EQ(std::string::npos, log.find("c00k1e")) << log;
        EXPECT_EQ(std::string::npos, log.find("s3cr3t")) << log;
        EXPECT_EQ(std::string::npos, log.find("secret")) << log;
    }
    EXPECT_NE(std::string::npos, e.log(f).find("> PASS ***"));
    EXPECT_NE(std::string::npos, e.log(p).find("> GET /echocookie"));
}

TEST_F(Kit, ResetWithKeptHandlesStillSetsEveryOption)
{
    // A plug-in's second page load after a failed one: the kept, reset handle still sends
    // the task's user agent, writes its trace and captures the response headers.
    Engine e;
    LDB *p = e.task(HTTP + "/status/403", 1, LDBF_INMEMORY);
    p->IDplugin = 1;
    p->UserAgent = (char *)LocalAlloc(LMEM_FIXED, 16);
    strcpy(p->UserAgent, "QavoPlug/3");
    ASSERT_TRUE(e.run(p));
    ASSERT_EQ(LDBS_IDLE, p->state);
    ASSERT_TRUE(p->pPeers && p->pPeers[0].handle);
    EXPECT_EQ(1, cfResetLDB(p, 0));
    const std::string url = HTTP + "/echoagent";
    p->url = (char *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, url.size() + 2);
    memcpy(p->url, url.c_str(), url.size());
    p->flags |= LDBF_INMEMORY;
    size_t before = e.log(p).size();
    ASSERT_TRUE(e.run(p));
    EXPECT_EQ(LDBS_COMPLETE, p->state);
    EXPECT_STREQ("agent=[QavoPlug/3]\n", (char *)p->stream);
    EXPECT_NE(std::string::npos, e.log(p).find("> GET /echoagent", before));
    ASSERT_TRUE(p->Headers);
    EXPECT_EQ(0u, std::string(p->Headers).find("HTTP/1.1 200 OK\r\n")) << p->Headers;
    EXPECT_NE(std::string::npos, std::string(p->Headers).find("Content-Length: 19\r\n")) << p->Headers;
}

void setAllProxy(const char *value)
{
    std::string v = std::string("all_proxy=") + value;
    LockProxyEnv();
    _putenv(v.c_str());
    UnlockProxyEnv();
}

TEST_F(Kit, AllProxyIsSetAtEveryStartAndItsPasswordMasked)
{
    // Kept, reset handles: the SOCKS proxy of "all_proxy" is used when the variable is set
    // and dropped again when it is gone.
    Engine e;
    LDB *p = e.task(HTTP + "/status/403", 1, LDBF_INMEMORY);
    ASSERT_TRUE(e.run(p));
    ASSERT_TRUE(p->pPeers && p->pPeers[0].handle);
    const std::string url = HTTP + "/echoagent";
    auto again = [&] {
        EXPECT_EQ(1, cfResetLDB(p, 0));
        p->url = (char *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, url.size() + 2);
        memcpy(p->url, url.c_str(), url.size());
        p->flags |= LDBF_INMEMORY;
        return e.run(p);
    };
    setAllProxy("socks5://qavo:pr0xyPw@127.0.0.1:9");
    bool ran = again();
    setAllProxy("");
    ASSERT_TRUE(ran);
    std::string log = e.log(p);
    EXPECT_EQ(LDBS_IDLE, p->state) << log;
    EXPECT_EQ(FACILITY_CURL, HR_FACILITY(p->pPeers[0].hr)) << log;
    EXPECT_NE(std::string::npos, log.find("прокси установлен в: socks5://qavo:***@127.0.0.1:9\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("pr0xyPw")) << log;

    ASSERT_TRUE(again());
    EXPECT_EQ(LDBS_COMPLETE, p->state) << e.log(p);
    EXPECT_STREQ("agent=[libcurl-agent/1.0]\n", (char *)p->stream);
}

TEST_F(Kit, MaxLoadsQueuesAndStartNowDoesNot)
{
    const std::string data = pattern(600000, 8), path = fixture("queue.bin", data);
    Engine e;
    LDB *a = e.task(HTTP + path + "?rate=200k", 1, 0, e.folder + L"a.bin");
    LDB *b = e.task(HTTP + path + "?rate=200k", 1, 0, e.folder + L"b.bin");
    LDB *c = e.task(HTTP + path + "?rate=200k", 1, 0, e.folder + L"c.bin");
    ASSERT_EQ(0, cfStartLDB(&e.com, a, 0));
    ASSERT_TRUE(e.waitFor(UM_LOADSTATE, a, LDBS_RUNNING));
    ASSERT_EQ(0, cfStartLDB(&e.com, b, 0));
    ASSERT_EQ(0, cfStartLDB(&e.com, c, 1));
    ASSERT_TRUE(e.pumpUntil([&] { return e.ended(a) && e.ended(b) && e.ended(c); }));
    auto at = [&](LDB *p, int state) {
        for (size_t i = 0; i < e.msgs.size(); i++)
            if (e.msgs[i].msg == UM_LOADSTATE && e.msgs[i].task == p && e.msgs[i].wParam == state) return (int)i;
        return -1;
    };
    EXPECT_LT(at(c, LDBS_RUNNING), at(a, LDBS_COMPLETE)) << "a start-at-once task does not wait";
    EXPECT_GT(at(b, LDBS_RUNNING), at(a, LDBS_COMPLETE)) << "a queued task waits for a free place";
    for (LDB *p : {a, b, c}) {
        EXPECT_EQ(LDBS_COMPLETE, p->state);
        EXPECT_TRUE(fileOf(p) == data);
    }
    EXPECT_EQ(0, e.com.wRunning);
}

TEST_F(Kit, MasterFollowsItsChildren)
{
    const std::string one = fixture("child1.bin", pattern(40000, 9)), two = fixture("child2.bin", pattern(40000, 10));
    struct {
        const char *name;
        std::vector<std::string> children;
        int8_t state;
        const char *line;
        int8_t childState = LDBS_IDLE;
    } cases[] = {
        {"all children complete", {HTTP + one, HTTP + two}, LDBS_COMPLETE, "Все загрузки завершены. \n"},
        {"every child complete before the start", {HTTP + one, HTTP + two}, LDBS_COMPLETE,
         "Все загрузки завершены. \n", LDBS_COMPLETE},
        {"a child fails", {HTTP + one, HTTP + "/engine/nope.bin"}, LDBS_IDLE, "Обработка завершена. Не всё загружено. \n"},
        {"no children", {}, LDBS_COMPLETE, "Все загрузки завершены. \n"},
        {"a child's start is refused", {HTTP + one, HTTP + one}, LDBS_IDLE, "Обработка завершена. Не всё загружено. \n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        LDB *m = e.task("", 1, LDBF_MASTER);
        m->nCWDs = 1;
        std::vector<LDB *> kids;
        for (const std::string &u : c.children) {
            LDB *k = e.task(u, 1, LDBF_CHILD);
            k->link = m;
            k->state = c.childState;
            kids.push_back(k);
        }
        m->nChilds = (uint32_t)kids.size();
        ASSERT_TRUE(e.run(m));
        EXPECT_EQ(c.state, m->state);
        EXPECT_EQ(0, m->nRdy);
        uint32_t done = 0;
        for (LDB *k : kids) done += k->state == LDBS_COMPLETE;
        EXPECT_EQ(done, m->nRdyChilds);
        std::string log = e.log(m);
        EXPECT_NE(std::string::npos, log.find("Комплексная загрузка начата \n"));
        EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    }
}

TEST(EngineThread, ParkedEngineEndsOnQuit)
{
    Engine e;
    DWORD start = GetTickCount();
    while (!ctsTest(&e.com, CTS_PARKED) && GetTickCount() - start < 20000) Sleep(5);
    EXPECT_TRUE(ctsTest(&e.com, CTS_PARKED)) << "nothing to do: parked";
    cfStopCommThread(&e.com);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e.com.hThread, 0)) << "a parked engine is told to quit";
}

FILETIME engineCpu(COMMTHRDSTRUCT &com)
{
    FILETIME a, b, k, u;
    GetThreadTimes(com.hThread, &a, &b, &k, &u);
    ULARGE_INTEGER t;
    t.QuadPart = ((ULARGE_INTEGER{{k.dwLowDateTime, k.dwHighDateTime}}).QuadPart +
                  (ULARGE_INTEGER{{u.dwLowDateTime, u.dwHighDateTime}}).QuadPart);
    FILETIME r = {t.LowPart, t.HighPart};
    return r;
}

uint64_t ms(FILETIME f)
{
    return ((ULARGE_INTEGER{{f.dwLowDateTime, f.dwHighDateTime}}).QuadPart) / 10000;
}

TEST_F(Kit, NoBusyLoopAndBoundedMessages)
{
    const std::string stream = fixture("stream.bin", pattern(8 << 20, 11)), stall = fixture("stall.bin", pattern(200000, 12));
    Engine e;
    Sleep(300);
    uint64_t before = ms(engineCpu(e.com));
    Sleep(1500);
    EXPECT_LT(ms(engineCpu(e.com)) - before, 150u) << "parked, the engine sleeps";

    // A steady stream while nobody handles messages: progress messages do not pile up.
    LDB *fast = e.task(FAULT + stream + "?rate=2000000");
    ASSERT_EQ(0, cfStartLDB(&e.com, fast, 0));
    ASSERT_TRUE(e.waitFor(UM_LOADSTATE, fast, LDBS_RUNNING));
    DWORD quiet = GetTickCount();     // nothing is dispatched from here on
    uint64_t recv = fast->dat_recv;
    Sleep(2000);
    EXPECT_GT(fast->dat_recv, recv + 1000000) << "the stream went on";
    MSG m;
    size_t queued = 0;
    while (PeekMessageW(&m, e.hwnd, UM_LOADPROGRESS, UM_LOADPROGRESS, PM_REMOVE)) queued++;
    // Posts of one task are at least 200 ms apart: one at the start, one per interval since
    // (and one for the moments between the last dispatch and the first tick read).
    DWORD spent = GetTickCount() - quiet;
    EXPECT_LE(queued, spent / 200 + 2) << "at most one progress message per task and interval, " << spent << " ms";
    EXPECT_EQ(0, cfStopLDB(fast));
    ASSERT_TRUE(e.pumpUntil([&] { return e.ended(fast); }, 20000));
    EXPECT_EQ(LDBS_IDLE, fast->state);

    // A transfer that hardly moves: the engine waits in the kernel, not in a loop.
    LDB *slow = e.task(FAULT + stall + "?rate=2000");
    ASSERT_EQ(0, cfStartLDB(&e.com, slow, 0));
    ASSERT_TRUE(e.waitFor(UM_LOADSTATE, slow, LDBS_RUNNING));
    before = ms(engineCpu(e.com));
    Sleep(2000);
    EXPECT_LT(ms(engineCpu(e.com)) - before, 200u) << "waiting for a stalled transfer";

    // Closing with a running task: the engine stops it and ends.
    DWORD start = GetTickCount();
    cfStopCommThread(&e.com);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e.com.hThread, 0));
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_EQ(LDBS_IDLE, slow->state);
    EXPECT_TRUE(e.com.bFlags & CTS_PARKED);
}

}  // namespace
