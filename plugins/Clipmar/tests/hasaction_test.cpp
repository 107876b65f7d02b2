// HasAction's stage sequences with a fake query function: the replies, the resets and
// their handle mode, the next URLs, the log lines and the memory mode of every reload.
#include <gtest/gtest.h>
#include <stdio.h>
#include <map>
#include <string>
#include "Clipmar.h"
#include "fixtures.h"

namespace {

struct ResetCall {
    LDB *task;
    uint8_t closeHandles;
};
std::vector<ResetCall> resets;
bool refuseQuery = false;

// Resets as the host does: the URL and the page go, every flag but master and child.
uint8_t __cdecl FakeReset(LDB *task, uint8_t closeHandles)
{
    resets.push_back({task, closeHandles});
    if (task->url) LocalFree(task->url);
    if (task->stream) LocalFree(task->stream);
    task->url = NULL;
    task->stream = NULL;
    task->flags &= LDBF_MASTER | LDBF_CHILD;
    return 1;
}

void *fakeTable[DLC_SLOTS] = {NULL, NULL, NULL, (void *)FakeReset, NULL, NULL};

int32_t __cdecl FakeQuery(const IFACEID *id, void **out)
{
    if (!refuseQuery && memcmp(id, IID_DLcontrol, 16) == 0) {
        *out = fakeTable;
        return 0;
    }
    *out = NULL;
    return (int32_t)0x80004002;
}

char *LocalCopy(const std::string &s)
{
    char *p = (char *)LocalAlloc(LMEM_FIXED, s.size() + 1);
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

struct Task {
    LDB ldb = {};
    Task(const std::string &url, const std::string &page)
    {
        ldb.url = LocalCopy(url);
        Page(page);
        ldb.pLogStream = tmpfile();
        ldb.state = LDBS_COMPLETE;
    }
    ~Task()
    {
        HasAction(&ldb, HA_RELEASE, FakeQuery);
        if (ldb.url) LocalFree(ldb.url);
        if (ldb.stream) LocalFree(ldb.stream);
        if (ldb.pLogStream) fclose(ldb.pLogStream);
    }
    // The engine's completion of a memory-mode load.
    void Page(const std::string &page)
    {
        if (ldb.stream) LocalFree(ldb.stream);
        ldb.stream = LocalCopy(page);
        ldb.flags |= LDBF_INMEMORY;
    }
    int32_t Complete() { return HasAction(&ldb, HA_COMPLETE, FakeQuery); }
    VIDEOLIST *Record() { return vlIsRecord(ldb.pAdv) ? (VIDEOLIST *)ldb.pAdv : NULL; }
    std::string Log()
    {
        fflush(ldb.pLogStream);
        rewind(ldb.pLogStream);
        std::string s;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, ldb.pLogStream)) > 0) s.append(buf, n);
        return s;
    }
};

const char kMoreLine[] = "Clipmar: Затребована загрузка дополнительных данных...\n";

class HasActionTest : public testing::Test {
protected:
    void SetUp() override
    {
        resets.clear();
        refuseQuery = false;
    }
};

TEST_F(HasActionTest, TwoLoadSite)
{
    Task t("https://ClipCove.example/9", Fixture("clipconfig1").text);
    EXPECT_EQ(t.Complete(), HAR_RESTART);
    EXPECT_STREQ(t.ldb.url, "https://player.clipcove.example/video/9/config?s=1");
    EXPECT_TRUE(t.ldb.flags & LDBF_INMEMORY);
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0].closeHandles, 1);
    ASSERT_NE(t.Record(), nullptr);
    EXPECT_EQ(t.Record()->status, VLS_MORE);
    EXPECT_EQ(t.Log(), kMoreLine);

    t.Page(Fixture("clipconfig2").text);
    EXPECT_EQ(t.Complete(), HAR_SETUP);
    EXPECT_EQ(resets.size(), 1u);
    ASSERT_NE(t.Record(), nullptr);
    EXPECT_EQ(t.Record()->status, 0);
    EXPECT_EQ(t.Record()->nItems, 2);
    EXPECT_STREQ(t.Record()->wszTitle, L"Горы & реки");
}

TEST_F(HasActionTest, FourLoadSite)
{
    Task t("http://frm.example/topic/12", Fixture("iframe").text);
    struct Stage {
        const char *page;
        int32_t reply;
        const char *url;
        int32_t status;  // of the record afterwards; 1: no record
    } stages[] = {
        {NULL, HAR_RESTART, "http://www.filedepot.example/embed/abc", 1},
        {"direct1", HAR_RESTART, "http://api.filedepot.example/info?file=abc", 10},
        {"direct2", HAR_RESTART, "http://www.filedepot.example/file/abc?adlt=1", 9},
        {"direct3", HAR_SETUP, "http://www.filedepot.example/file/abc?adlt=1", 0},
    };
    int more = 0;
    for (const Stage &s : stages) {
        if (s.page) t.Page(Fixture(s.page).text);
        EXPECT_EQ(t.Complete(), s.reply) << s.url;
        EXPECT_STREQ(t.ldb.url, s.url);
        if (s.reply == HAR_RESTART) {
            more++;
            EXPECT_TRUE(t.ldb.flags & LDBF_INMEMORY);
            EXPECT_EQ(resets.back().closeHandles, 0);  // neither the forum nor the file site closes handles
        }
        if (s.status == 1) {
            EXPECT_EQ(t.ldb.pAdv, CLIPMAR_FURTHER);  // the forum page makes no record
        } else {
            ASSERT_NE(t.Record(), nullptr) << s.url;
            EXPECT_EQ(t.Record()->status, s.status) << s.url;
        }
    }
    EXPECT_EQ(resets.size(), 3u);
    ASSERT_EQ(t.Record()->nItems, 1);
    EXPECT_STREQ(VL_ITEM(t.Record(), &vlVideoItems, 0)->pszUrl, "http://www.filedepot.example/files/abc.mp4");
    EXPECT_STREQ(t.Record()->wszTitle, L"Кино с форума");
    std::string want;
    for (int i = 0; i < more; i++) want += kMoreLine;
    EXPECT_EQ(t.Log(), want);
}

// Pages that point at each other, or at themselves. An analysis follows them only as far
// as the stages of its sites go (never more than the four pages of the forum and
// file-hosting chain), then ends as a failed one: a HAR_SETUP with no record, or with a
// record whose status shows the parse failure.
TEST_F(HasActionTest, PagesPointingAtEachOtherEndTheAnalysis)
{
    const std::string clipPage = Fixture("clipconfig1").text;
    const std::string toForum =
        clipPage.substr(0, clipPage.find("https:\\/\\/player")) + "http://frm.example/t/2\"}};</script></body></html>";
    const std::string filePage =
        "<script>var player = player.init('http://frm.example/t/3&type=flv');</script>";
    std::map<std::string, std::string> web = {
        {"http://frm.example/t/1", "<iframe src=\"http://frm.example/t/1\"></iframe>"},
        {"https://clipcove.example/9", toForum},
        {"http://frm.example/t/2", "<iframe src=\"https://clipcove.example/9\"></iframe>"},
        {"http://www.filedepot.example/embed/x", filePage},
        {"http://frm.example/t/3", "<iframe src=\"//www.filedepot.example/embed/x\"></iframe>"},
        {"http://www.forumhall.example/t/4", "<iframe src=\"http://frm.example/t/5\"></iframe>"},
        {"http://frm.example/t/5", "<iframe src=\"http://www.forumhall.example/t/4\"></iframe>"},
    };
    struct Case {
        const char *what;
        const char *start;
        int loads;
    } cases[] = {
        {"forum page naming itself", "http://frm.example/t/1", 2},
        {"clip page naming a forum page that names it", "https://clipcove.example/9", 2},
        {"forum page naming a clip page that names it", "http://frm.example/t/2", 3},
        {"file-hosting page naming a forum page that names it", "http://www.filedepot.example/embed/x", 2},
        {"forum page naming a file-hosting page that names it", "http://frm.example/t/3", 3},
        {"two forum domains naming each other", "http://www.forumhall.example/t/4", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        resets.clear();
        Task t(c.start, web[c.start]);
        int loads = 1;
        int32_t reply;
        while ((reply = t.Complete()) == HAR_RESTART && loads < 50) {
            ASSERT_TRUE(web.count(t.ldb.url)) << t.ldb.url;
            t.Page(web[t.ldb.url]);
            loads++;
        }
        EXPECT_EQ(reply, HAR_SETUP);
        EXPECT_EQ(loads, c.loads);
        EXPECT_EQ(resets.size(), (size_t)(loads - 1));
        if (t.Record()) {
            EXPECT_EQ(t.Record()->status, (int32_t)0x80000002);
        } else {
            EXPECT_EQ(t.ldb.pAdv, nullptr);
        }
    }
}

// The panel closed while a page of the analysis was loading: that page ends it.
TEST_F(HasActionTest, AnAnalysisEndedByTheDialogLoadsNothingMore)
{
    Task t("http://frm.example/topic/12", Fixture("iframe").text);
    t.ldb.pAdv = CLIPMAR_ENDED;
    EXPECT_EQ(t.Complete(), HAR_SETUP);
    EXPECT_EQ(t.ldb.pAdv, nullptr);
    EXPECT_TRUE(resets.empty());
    EXPECT_STREQ(t.ldb.url, "http://frm.example/topic/12");
    EXPECT_EQ(t.Log(), "");
}

// The marks of a further page without a record and of an analysis the dialog ended are no
// records: a 404 or a release of a task that holds one frees nothing.
TEST_F(HasActionTest, MarksAreNoRecords)
{
    for (void *mark : {CLIPMAR_FURTHER, CLIPMAR_ENDED}) {
        Task t("http://frm.example/topic/12", Fixture("iframe").text);
        t.ldb.pAdv = mark;
        EXPECT_EQ(HasAction(&t.ldb, 404, FakeQuery), 0);
        EXPECT_EQ(t.ldb.pAdv, (void *)(intptr_t)-1);
        t.ldb.pAdv = mark;
        EXPECT_EQ(HasAction(&t.ldb, HA_RELEASE, FakeQuery), 0);
        EXPECT_EQ(t.ldb.pAdv, nullptr);
    }
}

// Whatever a parser leaves as the next page's URL, only http and https with a host are
// loaded; anything else ends the analysis with nothing reset.
TEST_F(HasActionTest, NextPageUrlsOtherThanHttpAreRefused)
{
    struct Case {
        const char *next;
        bool loaded;
    } cases[] = {
        {"http://ogcast.example/live/5", true},
        {"HTTPS://ogcast.example/live/5", true},
        {"ftp://files.example/x.mp4", false},
        {"file:///C:/windows/win.ini", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@mail.example", false},
        {"//ogcast.example/live/5", false},
        {"http:///etc/passwd", false},
        {"https://", false},
        {"ogcast.example/live/5", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.next);
        resets.clear();
        Task t("http://next.example/page", c.next);
        if (c.loaded) {
            EXPECT_EQ(t.Complete(), HAR_RESTART);
            EXPECT_STREQ(t.ldb.url, c.next);
            EXPECT_EQ(resets.size(), 1u);
            EXPECT_EQ(t.Log(), kMoreLine);
        } else {
            EXPECT_EQ(t.Complete(), HAR_SETUP);
            EXPECT_STREQ(t.ldb.url, "http://next.example/page");
            EXPECT_TRUE(resets.empty());
            EXPECT_EQ(t.ldb.pAdv, nullptr);
            EXPECT_EQ(t.Log(), "");
        }
    }
}

TEST_F(HasActionTest, SinglePageKeepsTheTaskUrl)
{
    Task t("http://OgCast.example/Live/5", Fixture("ogvideo").text);
    EXPECT_EQ(t.Complete(), HAR_SETUP);
    EXPECT_STREQ(t.ldb.url, "http://OgCast.example/Live/5");
    ASSERT_NE(t.Record(), nullptr);
    EXPECT_EQ(t.Record()->status, 0);
    EXPECT_TRUE(resets.empty());
    EXPECT_EQ(t.Log(), "");
}

TEST_F(HasActionTest, FailuresReachTheRecordsStatus)
{
    {  // a later page's failure shows its text
        Task t("https://clipcove.example/9", Fixture("clipconfig1").text);
        EXPECT_EQ(t.Complete(), HAR_RESTART);
        t.Page("{\"progressive\":[{\"profile\":1}]}");
        EXPECT_EQ(t.Complete(), HAR_SETUP);
        EXPECT_EQ(t.ldb.pAdv, nullptr);  // the second stage frees a record without items
    }
    {
        Task t("https://clipcove.example/9", Fixture("clipconfig1").text);
        EXPECT_EQ(t.Complete(), HAR_RESTART);
        t.Page("no configuration");
        EXPECT_EQ(t.Complete(), HAR_SETUP);
        ASSERT_NE(t.Record(), nullptr);
        EXPECT_EQ(t.Record()->status, (int32_t)0x80000002);
    }
    {  // a structure that is not there
        Task t("http://www.filmbox.example/film/1", "<html>nothing</html>");
        EXPECT_EQ(t.Complete(), HAR_SETUP);
        EXPECT_EQ(t.ldb.pAdv, nullptr);
    }
    {  // a stored record takes the code
        Task t("http://ogcast.example/1", "<meta property=\"og:title\" content=\"x\">");
        EXPECT_EQ(t.Complete(), HAR_SETUP);
        ASSERT_NE(t.Record(), nullptr);
        EXPECT_EQ(t.Record()->status, (int32_t)0x80000002);
    }
    {  // no row for the host
        Task t("http://unknown.example/", "<html></html>");
        EXPECT_EQ(t.Complete(), HAR_SETUP);
        EXPECT_EQ(t.ldb.pAdv, nullptr);
    }
}

TEST_F(HasActionTest, NoPageRefusedQuery404AndRelease)
{
    Task t("http://ogcast.example/live/5", Fixture("ogvideo").text);
    t.ldb.flags &= ~LDBF_INMEMORY;
    EXPECT_EQ(t.Complete(), 2);  // nothing in memory: nothing parsed
    EXPECT_EQ(t.ldb.pAdv, nullptr);
    t.ldb.flags |= LDBF_INMEMORY;
    EXPECT_EQ(t.Complete(), HAR_SETUP);
    ASSERT_NE(t.Record(), nullptr);
    EXPECT_EQ(HasAction(&t.ldb, 404, FakeQuery), 0);  // the record is freed before the mark
    EXPECT_EQ(t.ldb.pAdv, (void *)(intptr_t)-1);
    EXPECT_EQ(HasAction(&t.ldb, HA_IDLE, FakeQuery), 0);
    EXPECT_EQ(HasAction(&t.ldb, HA_CONTINUE, FakeQuery), 0);
    EXPECT_EQ(HasAction(&t.ldb, HA_RELEASE, FakeQuery), 0);
    EXPECT_EQ(t.ldb.pAdv, nullptr);

    refuseQuery = true;
    Task m("https://clipcove.example/9", Fixture("clipconfig1").text);
    EXPECT_EQ(m.Complete(), 0);
    EXPECT_TRUE(resets.empty());
    EXPECT_STREQ(m.ldb.url, "https://clipcove.example/9");
}

TEST_F(HasActionTest, AboutAndPanelChoice)
{
    PLUGINABOUT a = {};
    a.bRequest = 3;
    EXPECT_EQ(GetAbout(&a), 1);
    std::string hosts = a.szDomains;
    EXPECT_EQ(std::count(hosts.begin(), hosts.end(), ' '), 14);  // 15 entries
    EXPECT_EQ(hosts.substr(hosts.size() - 9), "localhost");
    EXPECT_STREQ(a.wszName, L"Clipmar_Лоадер");
    EXPECT_EQ(a.wszDescription, nullptr);
    a.bRequest = 0x0F;
    GetAbout(&a);
    EXPECT_STREQ(a.wszDescription, L"Тестовая грузилка кина с Клипмаров");
    EXPECT_NE(a.wszCredits, nullptr);

    int idd = 108;
    EXPECT_EQ(GetProcAndIddForUrl("http://www.filedepot.example/files/abc.mp4", &idd), nullptr);
    EXPECT_EQ(idd, 108);
    EXPECT_NE(GetProcAndIddForUrl("http://www.filedepot.example/file/abc", &idd), nullptr);
    EXPECT_EQ(idd, IDD_PLUGIN);
}

} // namespace
