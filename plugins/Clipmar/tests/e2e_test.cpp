// Qavo.exe with Clipmar.dll and Loopa.dll end to end, every site reached through the
// site proxy fixture: Analyse by click, the result line, the quality list and the name
// read from the panel, Load, the file against the served bytes and the pages in the
// proxy's log in load order; load failures, parse failures and "Позже".
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "fixtures.h"
#include "testfiles.h"
#include "qavoapp.h"
#include "sitefixture.h"

namespace {

// Analyse returns the dialog's result line as it stands, and the tests compare it with these three
// texts, so each must match the dialog's wording to the letter.
const wchar_t kReady[] = L"Всё готово. Нажми Загрузить...";
const wchar_t kLoadFailed[] = L"Ошибка загрузки сведений!";
const wchar_t kParseFailed[] = L"Парсинг данных завершился неудачей!";

// The search goes on behind the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty, because an empty string is found at every position and the loop
// would not end.
std::string Replace(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// host and path of an http(s) URL, without the query.
void SplitUrl(const std::string &url, std::string &host, std::string &path)
{
    size_t h = url.find("://") + 3;
    size_t p = url.find('/', h);
    host = url.substr(h, p - h);
    path = url.substr(p);
    size_t q = path.find('?');
    if (q != std::string::npos) path.resize(q);
}

std::string Read(const std::wstring &path)
{
    // Callers poll this inside WaitUntil and compare the whole content, so a file that is still
    // being written counts as not yet equal and is read again.
    std::string data;
    qtest::readFile(path, data);
    return data;
}

// Distinct bytes for every served media URL.
std::string MediaBytes(const std::string &url)
{
    // The length is 393216 bytes plus the length of the URL, so URLs of different lengths already
    // differ in file size. Nothing has to be stored for the later comparison, as the same URL
    // gives the same bytes on each call.
    std::string data(384 * 1024 + url.size(), '\0');
    // Every character of the URL is mixed into the starting state, which sets apart URLs of equal
    // length such as ".../720.mp4" and ".../480.mp4".
    uint32_t x = 2166136261u;
    for (char c : url) x = (x ^ (uint8_t)c) * 16777619u;
    for (char &c : data) {
        // One xorshift step per byte keeps the content from repeating in short runs, so a block
        // written at a wrong offset shows up in the comparison.
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = (char)(x >> 7);
    }
    return data;
}

std::string Page(const std::string &url) { return "GET " + url.substr(0, url.find(':')) + url.substr(url.find(':')); }

// One row of the site table. The expected log is url, then pages, then requests for media; labels
// is the quality list from top to bottom, and choose is an index into it.
struct Case {
    const char *what;
    std::string url;                  // typed into the dialog (by the command line)
    std::vector<std::string> pages;   // further pages, in load order
    std::vector<std::wstring> labels;
    std::wstring name;
    int choose;                       // the entry chosen in the quality list
    std::string media;                // the URL the file comes from
    // Left empty when the file keeps the name shown after the analysis; the test then falls back
    // to name.
    std::wstring saved;               // the file's name when the choice changes it
    bool notify;                      // the choice is reported as the list reports a user's
};

// One proxy, one settings object and one application serve all tests of the suite. Log entries and
// task rows therefore pile up from test to test, and each test measures them against a mark or a
// row count it took itself.
class VideoSites : public testing::Test {
protected:
    static SiteFixture *site;
    static QavoSettings *settings;
    static QavoApp *app;
    static std::vector<Case> cases;

    // Neither scheme nor query takes part in what is stored, so http and https forms of a page
    // share one entry, and "/info?file=abc" is put under "/info".
    static void Serve(const std::string &url, const std::string &text)
    {
        std::string host, path;
        SplitUrl(url, host, path);
        site->Put(host, path, text);
    }
    // The bytes come from the full URL with its query while the path is stored without it. A test
    // must therefore pass the very same string to MediaBytes when it compares the file.
    static void ServeMedia(const std::string &url)
    {
        Serve(url, MediaBytes(url));
    }

    // The order is fixed by what each step needs: the settings take the proxy from site, and the
    // application is created once the settings exist. The pages are put up last, before the first
    // test runs.
    static void SetUpTestSuite()
    {
        site = new SiteFixture("video_e2e");
        // settings and app stay NULL here; SetUp then fails each test before its body can use
        // them.
        if (!site->ok()) return;
        // The hosts come from the plugins themselves and not from a list kept here, so a site
        // added to a plugin's about list reaches the settings without a change in this test.
        std::vector<std::wstring> domains = QavoSettings::AboutHosts("Clipmar.dll", 0);
        std::vector<std::wstring> loopa = QavoSettings::AboutHosts("Loopa.dll", 1);
        domains.insert(domains.end(), loopa.begin(), loopa.end());
        settings = new QavoSettings(site->proxy(), {L"Clipmar.dll Clipmar_Лоадер", L"Loopa.dll Лоопа"}, domains);
        app = new QavoApp;

        std::string jw = Fixture("jwsources").text;
        std::string forum = Fixture("iframe").text;
        // The Serve calls below pick rows by index, so a new row belongs at the end or those
        // indices have to be moved along. Row 10 repeats the URL of row 9 to choose another item,
        // and so has no page of its own to serve.
        cases = {
            {"jw sources, www form", "http://www.jwclips.example/watch/1", {}, {L"720p", L"480p"}, L"Морской закат.mp4", 0,
             "http://cdn.jwclips.example/v/720.mp4"},
            {"jw sources, second site", "http://www.tubelane.example/watch/2", {}, {L"720p", L"480p"}, L"Морской закат.mp4", 1,
             "http://cdn.tubelane.example/v/480.mp4"},
            {"jw file", "http://www.filmbox.example/film/77", {}, {L"360p"}, L"Старый фильм.mp4", 0,
             "http://media.filmbox.example/f/77.mp4"},
            {"flashvars definitions", "http://www.vidrama.example/view/3", {}, {L"720p", L"480p"}, L"Vidrama clip.mp4", 0,
             "http://cdn.vidrama.example/720.mp4"},
            {"flv player", "http://www.flvzone.example/v/7", {}, {L"720p", L"480p"}, L"Речной трамвай (HD).mp4", 1,
             "http://cdn.flvzone.example/media/480p_1200k_7.mp4?validfrom=1&validto=2&hash=x"},
            {"og:video", "http://ogcast.example/live/5", {}, {L"Низкое"}, L"Прямой эфир.mp4", 0,
             "http://media.ogcast.example/live/5.mp4"},
            {"flashvars quality keys, https media", "http://www.qualitube.example/q/11", {}, {L"720p", L"480p", L"240p"},
             L"Q clip.mp4", 2, "https://cdn.qualitube.example/240.mp4"},
            {"clip configuration, two pages over https", "https://clipcove.example/9",
             {"https://player.clipcove.example/video/9/config?s=1"}, {L"720p", L"360p"}, L"Горы & реки.mp4", 0,
             "https://cdn.clipcove.example/9/720.mp4"},
            {"video model", "http://www.vmodel.example/video/1", {}, {L"1080p  mp4", L"720p  webmvid", L"480p  mp4"},
             L"Модель.mp4", 1, "https://cdn.vmodel.example/1/720.webm", L"Модель.webmvid"},
            {"html5 player", "http://www.html5vid.example/video5", {}, {L"Среднее", L"Среднее", L"Низкое"}, L"Старое кино.flv", 0,
             "https://cdn.html5vid.example/5/old.flv"},
            {"a second item whose URL has another extension", "http://www.html5vid.example/video5", {},
             {L"Среднее", L"Среднее", L"Низкое"}, L"Старое кино.flv", 1, "https://cdn.html5vid.example/5/high.mp4",
             L"Старое кино.mp4"},
            {"720p webm below 1080p mp4, chosen in the list", "http://www.vmodel.example/video/webm", {},
             {L"1080p  mp4", L"720p  webm", L"480p  mp4"}, L"Модель.mp4", 1, "https://cdn.vmodel.example/1/720.webm",
             L"Модель.webm", true},
            {"forum, four pages", "http://frm.example/topic/12",
             {"http://www.filedepot.example/embed/abc", "http://api.filedepot.example/info?file=abc",
              "http://www.filedepot.example/file/abc?adlt=1"},
             {L"Низкое"}, L"Кино с форума.mp4", 0, "http://www.filedepot.example/files/abc.mp4"},
            {"second forum domain", "http://www.forumhall.example/t/1",
             {"http://www.filedepot.example/embed/abc", "http://api.filedepot.example/info?file=abc",
              "http://www.filedepot.example/file/abc?adlt=1"},
             {L"Низкое"}, L"Кино с форума.mp4", 0, "http://www.filedepot.example/files/abc.mp4"},
        };
        Serve(cases[0].url, jw);
        // The replacement changes the media hosts and the title's ending together: " -
        // jwclips.example" becomes " - tubelane.example", which is the other suffix the parser's
        // list holds. Without the second change the site's ending would stay in the name.
        Serve(cases[1].url, Replace(jw, "jwclips", "tubelane"));
        Serve(cases[2].url, Fixture("jwfile").text);
        Serve(cases[3].url, Fixture("flashvarsdefs").text);
        Serve(cases[4].url, Fixture("flvplayer").text);
        Serve(cases[5].url, Fixture("ogvideo").text);
        Serve(cases[6].url, Fixture("flashvarsquality").text);
        Serve(cases[7].url, Fixture("clipconfig1").text);
        Serve(cases[7].pages[0], Fixture("clipconfig2").text);
        Serve(cases[8].url, Fixture("videomodel").text);
        Serve(cases[9].url, Fixture("html5player").text);
        // The format key decides both label and extension. "webmvideo" appears as "webmvid" in row
        // 8, while the shorter key gives "720p  webm" and a file ending in ".webm" here.
        Serve(cases[11].url, Replace(Fixture("videomodel").text, "webmvideo", "webm"));
        Serve(cases[12].url, forum);
        Serve(cases[13].url, forum);
        // Rows 12 and 13 start on different forum domains but go through the same three
        // file-hosting pages, so these are served once for both.
        Serve(cases[12].pages[0], Fixture("direct1").text);
        Serve(cases[12].pages[1], Fixture("direct2").text);
        Serve(cases[12].pages[2], Fixture("direct3").text);
        // Rows that share a media URL put it up twice, which changes nothing because the bytes
        // depend on the URL alone.
        for (const Case &c : cases) ServeMedia(c.media);
    }

    static void TearDownTestSuite()
    {
        // Taken down in reverse order of creation, so the application goes while its settings and
        // the proxy still exist. After an early return from the set-up, app and settings are NULL
        // and deleting them does nothing.
        delete app;
        delete settings;
        delete site;
        app = NULL;
        settings = NULL;
        site = NULL;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, which would otherwise
        // follow the NULL app pointer.
        ASSERT_TRUE(site && site->ok()) << "site proxy not running";
    }

    // Opens the dialog on url and presses "Анализ"; the result line it ends with.
    std::wstring Analyse(const std::string &url, const std::wstring &folder)
    {
        // The text returned without a panel equals none of the three result lines, so the caller's
        // comparison fails and prints the cause.
        HWND panel = app->Open(url, folder);
        if (!panel) return L"(no panel)";
        // Button 1 has two roles: it starts the analysis here, and once that has succeeded it
        // reads "Загрузить" and the next click starts the load.
        QavoApp::Click(1);
        return QavoApp::WaitResult({kReady, kLoadFailed, kParseFailed}, 30000);
    }

    size_t LogMark() { return site->Pages().size(); }
    std::vector<std::string> PagesSince(size_t mark)
    {
        std::vector<std::string> all = site->Pages();
        // A mark beyond the end of the log is cut back to its size, which yields an empty list and
        // not an iterator past the end.
        return std::vector<std::string>(all.begin() + (mark < all.size() ? mark : all.size()), all.end());
    }
};

SiteFixture *VideoSites::site = NULL;
QavoSettings *VideoSites::settings = NULL;
QavoApp *VideoSites::app = NULL;
std::vector<Case> VideoSites::cases;

// Each row runs through the whole path in the same application. Failed EXPECTs let the remaining
// checks go on, but a failed ASSERT leaves the loop and with it the rows that follow; the trace
// names the row concerned.
TEST_F(VideoSites, EverySiteAnalysedAndLoaded)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring folder = qtest::freshFolder(L"video-e2e");
        // Taken before the analysis, so that the typed page itself is the first entry of
        // PagesSince.
        size_t mark = LogMark();
        ASSERT_EQ(Analyse(c.url, folder), kReady);
        HWND panel = QavoApp::Panel();
        EXPECT_EQ(QavoApp::Text(GetDlgItem(panel, 1)), L"Загрузить");
        EXPECT_EQ(QavoApp::Items(GetDlgItem(panel, 1001)), c.labels);
        EXPECT_EQ(QavoApp::Text(GetDlgItem(panel, 100)), c.name);
        HWND list = GetDlgItem(panel, 1001);
        // CB_SETCURSEL sends no CBN_SELCHANGE to the parent window. Rows without notify thus show
        // that the load reads the selection by itself: row 8 is still saved as "Модель.webmvid"
        // though the panel was never told of the choice.
        SendMessageW(list, CB_SETCURSEL, c.choose, 0);
        std::wstring saved = c.saved.empty() ? c.name : c.saved;
        if (c.notify) {
            // The notification a user's click would cause is sent by hand, and the name field must
            // take the new extension at once, before the load begins.
            SendMessageW(panel, WM_COMMAND, MAKEWPARAM(1001, CBN_SELCHANGE), (LPARAM)list);
            EXPECT_EQ(QavoApp::Text(GetDlgItem(panel, 100)), saved);
        }
        QavoApp::Click(1);
        // The dialog closes when the load is handed over, not when the file is complete, so the
        // file gets a wait of its own below.
        ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
        std::string want = MediaBytes(c.media);
        // folder and name are joined without a separator, so the folder's path has to end with
        // one.
        std::wstring file = folder + saved;
        EXPECT_TRUE(WaitUntil([&] { return Read(file) == want; }, 60000)) << "the file differs from the served one";

        std::vector<std::string> pages = PagesSince(mark), expect = {Page(c.url)};
        for (const std::string &p : c.pages) expect.push_back(Page(p));
        // At least one media request must follow the pages. The check is fatal because the range
        // in the next line would otherwise run past the end of pages.
        ASSERT_GT(pages.size(), expect.size());
        EXPECT_EQ(std::vector<std::string>(pages.begin(), pages.begin() + expect.size()), expect);
        // The media file may be asked for more than once, so the number of requests is left open,
        // but nothing other than the media URL may follow the pages.
        for (size_t i = expect.size(); i < pages.size(); i++) EXPECT_EQ(pages[i], Page(c.media));
    }
}

// Pages that point at each other, or a page at itself: one "Анализ" loads them only as far
// as the sites' stages go, then the analysis fails and nothing more is loaded.
TEST_F(VideoSites, PagesPointingAtEachOtherEndAsAFailedAnalysis)
{
    // The clip page is cut where its configuration URL begins and closed again behind a forum URL,
    // so that the clip parser is led to a forum page. The cut relies on the fixture spelling that
    // URL with escaped slashes.
    std::string clip = Fixture("clipconfig1").text;
    Serve("https://clipcove.example/loop",
          clip.substr(0, clip.find("https:\\/\\/player")) + "http://frm.example/t/2\"}};</script></body></html>");
    Serve("http://frm.example/t/2", "<iframe src=\"https://clipcove.example/loop\"></iframe>");
    Serve("http://frm.example/t/1", "<iframe src=\"http://frm.example/t/1\"></iframe>");
    Serve("http://www.filedepot.example/embed/loop", "<script>var player = player.init('http://frm.example/t/3');</script>");
    Serve("http://frm.example/t/3", "<iframe src=\"//www.filedepot.example/embed/loop\"></iframe>");
    // pages is the complete expected log, including the last page, which is still loaded although
    // the analysis ends on it. For the clip page the chain is clip, forum, end: two loads.
    struct Loop {
        const char *what;
        std::vector<std::string> pages;  // the first one typed
    } loops[] = {
        {"forum page naming itself", {"http://frm.example/t/1", "http://frm.example/t/1"}},
        {"clip page and forum page", {"https://clipcove.example/loop", "http://frm.example/t/2"}},
        {"forum page and clip page", {"http://frm.example/t/2", "https://clipcove.example/loop", "http://frm.example/t/2"}},
        {"forum page and file-hosting page",
         {"http://frm.example/t/3", "http://www.filedepot.example/embed/loop", "http://frm.example/t/3"}},
    };
    for (const Loop &l : loops) {
        SCOPED_TRACE(l.what);
        std::wstring folder = qtest::freshFolder(L"video-e2e");
        size_t mark = LogMark();
        // The pages themselves arrive without trouble, so the failure must be reported as one of
        // parsing and not of loading.
        EXPECT_EQ(Analyse(l.pages[0], folder), kParseFailed);
        std::vector<std::string> expect;
        for (const std::string &p : l.pages) expect.push_back(Page(p));
        // The whole log since the mark is compared, so one load too many fails as surely as a
        // missing one.
        EXPECT_EQ(PagesSince(mark), expect);
        // A failed analysis leaves the dialog open. The message is only posted, so the wait below
        // keeps the next round from opening its dialog while this one is still there.
        PostMessageW(QavoApp::Dialog(), WM_CLOSE, 0, 0);
        ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
    }
}

// The dialog closed while the first of the forum's four pages is on its way: that page
// ends the analysis ("Настрой!" in the row) and no further page is loaded.
TEST_F(VideoSites, ClosingTheDialogEndsAPendingAnalysis)
{
    const std::string url = "http://frm.example/topic/closed";
    Serve(url, Fixture("iframe").text);
    // The proxy keeps the page back from the start, which makes sure that the analysis is still
    // pending when the dialog closes, however fast the machine is.
    site->Rule("hold frm.example/topic/closed");
    std::wstring folder = qtest::freshFolder(L"video-e2e");
    size_t mark = LogMark();
    ASSERT_TRUE(app->Open(url, folder));
    // Counted before the click, so the row of the analysis is not yet included; this is why one
    // more row is expected after the dialog has gone.
    int rows = QavoApp::Rows();
    QavoApp::Click(1);
    PostMessageW(QavoApp::Dialog(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
    // Released only after the dialog has gone. Released earlier, the page could arrive with the
    // panel still open and the analysis would go on to the next page.
    site->Unrule("hold frm.example/topic/closed");
    EXPECT_EQ(QavoApp::Rows(), rows + 1);
    EXPECT_TRUE(WaitUntil([&] { return app->LastRowCell(1) == L"Настрой!"; }, 30000)) << "the row shows "
        << qtest::narrow(app->LastRowCell(1), CP_UTF8);
    EXPECT_EQ(app->LastRowCell(5), qtest::widen(url));
    // The page held back contains an iframe to the file-hosting site, so a second entry here would
    // mean that the analysis was carried on after its dialog had closed.
    EXPECT_EQ(PagesSince(mark), std::vector<std::string>{Page(url)});
}

// One dialog after another is driven into a load failure, a dropped connection and a page without
// a video; the last one succeeds with a title and names that need cleaning.
TEST_F(VideoSites, FailedLoadsParseFailuresAndHostileTitles)
{
    site->Rule("404 ogcast.example/live/404");
    site->Rule("drop ogcast.example/live/drop");
    Serve("http://ogcast.example/live/empty", "<html><meta property=\"og:title\" content=\"no video\"></html>");
    std::wstring folder = qtest::freshFolder(L"video-e2e");
    EXPECT_EQ(Analyse("http://ogcast.example/live/404", folder), kLoadFailed);
    size_t before = LogMark();
    PostMessageW(QavoApp::Dialog(), WM_COMMAND, IDOK, 0);  // Enter: button 1 stays disabled
    // That nothing happens sends no signal to wait for, so the posted message gets half a second
    // to be handled before the log is compared.
    Sleep(500);
    EXPECT_EQ(LogMark(), before);
    PostMessageW(QavoApp::Dialog(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
    EXPECT_EQ(Analyse("http://ogcast.example/live/drop", folder), kLoadFailed);
    PostMessageW(QavoApp::Dialog(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
    EXPECT_EQ(Analyse("http://ogcast.example/live/empty", folder), kParseFailed);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(QavoApp::Panel(), 2)));
    size_t mark = LogMark();
    PostMessageW(QavoApp::Dialog(), WM_COMMAND, IDOK, 0);  // Enter with both buttons disabled
    Sleep(500);
    EXPECT_EQ(QavoApp::Text(GetDlgItem(QavoApp::Panel(), 1000)), kParseFailed);
    EXPECT_TRUE(PagesSince(mark).empty());
    PostMessageW(QavoApp::Dialog(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));

    // A title naming a way out of the folder becomes one name inside it.
    Serve("http://ogcast.example/live/evil",
          "<meta property=\"og:title\" content=\"..\\..\\CON\"><meta property=\"og:video\" content=\"http://media.ogcast.example/e.mp4\">");
    ServeMedia("http://media.ogcast.example/e.mp4");
    ASSERT_EQ(Analyse("http://ogcast.example/live/evil", folder), kReady);
    // Each backslash of "..\..\CON" becomes an underscore, so no path separator is left and the
    // dots are plain characters of the name.
    EXPECT_EQ(QavoApp::Text(GetDlgItem(QavoApp::Panel(), 100)), L".._.._CON.mp4");
    // A path that does not fit: the message, and the analysis stays for another try.
    SetDlgItemTextW(QavoApp::Panel(), 100, (std::wstring(250, L'n') + L".mp4").c_str());
    // The name has 250 + 4 = 254 characters, which is below 260 by itself; the folder in front of
    // it takes the path over the limit.
    QavoApp::Click(1);
    EXPECT_EQ(QavoApp::Text(GetDlgItem(QavoApp::Panel(), 1000)), L"Длинна пути сохранения не может превышать 260 символов!");
    // The button keeps its second role, so the next click loads with the corrected name and needs
    // no new analysis.
    EXPECT_EQ(QavoApp::Text(GetDlgItem(QavoApp::Panel(), 1)), L"Загрузить");
    SetDlgItemTextW(QavoApp::Panel(), 100, L"..\\up.mp4");  // the user's edit is cleaned again
    QavoApp::Click(1);
    ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
    std::string want = MediaBytes("http://media.ogcast.example/e.mp4");
    EXPECT_TRUE(WaitUntil([&] { return Read(folder + L".._up.mp4") == want; }, 60000));
}

// Button 2 puts the analysed video aside: the dialog closes, but neither a request nor a file may
// follow.
TEST_F(VideoSites, LaterGivesAStoppedRow)
{
    Serve("http://ogcast.example/live/later", Fixture("ogvideo").text);
    std::wstring folder = qtest::freshFolder(L"video-e2e");
    ASSERT_EQ(Analyse("http://ogcast.example/live/later", folder), kReady);
    // Counted after the analysis, when its row is already in the list, so the count must stay the
    // same here.
    int rows = QavoApp::Rows();
    size_t mark = LogMark();
    QavoApp::Click(2);
    ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
    EXPECT_EQ(QavoApp::Rows(), rows);  // the analysed task's row, now stopped
    // A task started by mistake gets a second to show itself in the log or on the disk.
    Sleep(1000);
    EXPECT_TRUE(PagesSince(mark).empty());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"Прямой эфир.mp4").c_str()));
}

// One analysis gives two files. The video keeps the analysed task's row, the sound track gets a
// row of its own, and the shared title takes ".mp4" and ".mp3" when the files are saved.
TEST_F(VideoSites, LoopaGivesTheVideoAndItsSoundTrack)
{
    Serve("http://loopa.example/v/abc",
          u8"<html><script id='LoopaJson' type='text/json'>{\"post\":{\"title\":\"Кот и мяч\",\"media\":{\"video\":{\"url\":"
          "\"https://cdn.loopa.example/v/muted_abc.mp4\"},\"looped_audio\":\"https://cdn.loopa.example/a/abc.mp3\"}}}</script></html>");
    // The page names "muted_abc.mp4", yet the file expected is "abc.mp4": the prefix has to be
    // dropped, and the muted address is not served.
    ServeMedia("https://cdn.loopa.example/v/abc.mp4");
    ServeMedia("https://cdn.loopa.example/a/abc.mp3");
    std::wstring folder = qtest::freshFolder(L"video-e2e");
    ASSERT_EQ(Analyse("http://loopa.example/v/abc", folder), kReady);
    HWND panel = QavoApp::Panel();
    EXPECT_EQ(QavoApp::Items(GetDlgItem(panel, 1001)), std::vector<std::wstring>{L"Низкое  mp4"});
    EXPECT_EQ(QavoApp::Items(GetDlgItem(panel, 1002)), std::vector<std::wstring>{L"Низкое  mp3"});
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel, 1002)));
    EXPECT_EQ(QavoApp::Text(GetDlgItem(panel, 100)), L"Кот и мяч");
    int rows = QavoApp::Rows();
    QavoApp::Click(1);
    ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
    EXPECT_EQ(QavoApp::Rows(), rows + 1);  // the sound track's task
    std::string video = MediaBytes("https://cdn.loopa.example/v/abc.mp4");
    std::string sound = MediaBytes("https://cdn.loopa.example/a/abc.mp3");
    EXPECT_TRUE(WaitUntil([&] { return Read(folder + L"Кот и мяч.mp4") == video; }, 60000));
    EXPECT_TRUE(WaitUntil([&] { return Read(folder + L"Кот и мяч.mp3") == sound; }, 60000));
}

// Both tasks must wait when button 2 is pressed. The page also varies the form: the title stands
// at the top level and the URLs begin with "//". The media files are not put up, since no request
// for them is expected.
TEST_F(VideoSites, LoopaLaterAddsBothTasksStopped)
{
    Serve("http://loopa.example/v/later",
          "<script id='LoopaJson' type='text/json'>{\"title\":\"later\",\"media\":{\"video\":{\"url\":"
          "\"//cdn.loopa.example/v/later.mp4\"},\"looped_audio\":\"//cdn.loopa.example/a/later.mp3\"}}</script>");
    std::wstring folder = qtest::freshFolder(L"video-e2e");
    ASSERT_EQ(Analyse("http://loopa.example/v/later", folder), kReady);
    int rows = QavoApp::Rows();
    size_t mark = LogMark();
    QavoApp::Click(2);
    ASSERT_TRUE(WaitUntil([] { return QavoApp::Dialog() == NULL; }, 5000));
    EXPECT_EQ(QavoApp::Rows(), rows + 1);
    Sleep(1000);
    EXPECT_TRUE(PagesSince(mark).empty()) << "a task put aside was started";
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"later.mp4").c_str()));
}

} // namespace
