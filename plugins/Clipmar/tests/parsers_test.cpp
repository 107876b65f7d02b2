// The site parsers without windows: each fixture page gives its result, items, title and
// next page; every prefix of every page parses without reading past its end; hostile pages
// stay bounded, capped and inside their fields.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "Clipmar.h"
#include "PlugCommon.h"
#include "VideoPanel.h"
#include "fixtures.h"
#include "guardpage.h"

namespace {

// One expected list entry. The fields are plain ints and C strings, compared one by one with the
// VIDEOITEM the parser wrote. A quality need not be a picture height: some rows expect -1, 1 or 2.
struct Item {
    int quality, width;
    const char *url, *ext;
};

// One page run through one parser. A NULL title means the parser must leave no record at all,
// while L"" still demands a record, with an empty title. A NULL next leaves the page's text
// unchecked after the call.
struct Row {
    const char *fixture;
    CLIPMARPARSER parser;
    int32_t priorStatus;  // 0: no record given; else a record with this status
    int result;
    const wchar_t *title;
    std::vector<Item> items;
    const char *next;     // the page's start after VLR_MORE
    int32_t status;       // the record's status afterwards
};

// Builds the record that a later-stage parser expects to find from the page before. Status 0 gives
// NULL, so the parser starts without one. The caller owns the result and releases it with
// ClipmarFreeVideoList.
VIDEOLIST *Prior(int32_t status)
{
    if (!status) return NULL;
    VIDEOLIST *v = vlNew(&vlVideoItems, status == 10 || status == 9 ? 1 : 4);
    v->status = status;
    v->bCloseHandles = 1;
    return v;
}

const std::vector<Row> &Rows()
{
    // Built once, on the first call, and shared by the fixture test and the prefix test, so a new
    // row is covered by both. Multi-page sites take one row per page, linked by status: direct1
    // leaves 10, direct2 starts from 10 and leaves 9, direct3 starts from 9 and ends at 0. Each
    // row still gets a fresh record, which is why clipconfig2 expects an empty title although
    // clipconfig1 found one.
    static const std::vector<Row> rows = {
        {"jwsources", ClipmarParseJwSourcesPage, 0, VLR_OK, L"Морской закат",
         {{480, 0, "http://cdn.jwclips.example/v/480.mp4", ""}, {720, 0, "http://cdn.jwclips.example/v/720.mp4", ""}}, NULL, 0},
        {"jwfile", ClipmarParseJwFilePage, 0, VLR_OK, L"Старый фильм",
         {{360, 0, "http://media.filmbox.example/f/77.mp4", ""}}, NULL, 0},
        {"flashvarsdefs", ClipmarParseFlashvarsDefsPage, 0, VLR_OK, L"Vidrama clip",
         {{720, 0, "http://cdn.vidrama.example/720.mp4", ""}, {480, 0, "http://cdn.vidrama.example/480.mp4", ""}}, NULL, 0},
        {"flvplayer", ClipmarParseFlvPlayerPage, 0, VLR_OK, L"Речной трамвай (HD)",
         {{480, 0, "http://cdn.flvzone.example/media/480p_1200k_7.mp4?validfrom=1&validto=2&hash=x", ""},
          {720, 0, "http://cdn.flvzone.example/media/720.mp4", ""}}, NULL, 0},
        {"ogvideo", ClipmarParseOgVideoPage, 0, VLR_OK, L"Прямой эфир",
         {{1, 0, "http://media.ogcast.example/live/5.mp4", ""}}, NULL, 0},
        {"flashvarsquality", ClipmarParseFlashvarsQualityPage, 0, VLR_OK, L"Q clip",
         {{720, 0, "https://cdn.qualitube.example/720.mp4", ""}, {480, 0, "https://cdn.qualitube.example/480.mp4", ""},
          {240, 0, "https://cdn.qualitube.example/240.mp4", ""}}, NULL, 0},
        {"clipconfig1", ClipmarParseClipConfigPage, 0, VLR_MORE, L"Горы & реки", {},
         "https://player.clipcove.example/video/9/config?s=1", 0},
        {"clipconfig2", ClipmarParseClipConfigPage, VLS_MORE, VLR_OK, L"",
         {{360, 640, "https://cdn.clipcove.example/9/360.mp4", ""}, {720, 1280, "https://cdn.clipcove.example/9/720.mp4", ""}}, NULL, 0},
        {"videomodel", ClipmarParseVideoModelPage, 0, VLR_OK, L"Модель",
         {{480, 0, "https://cdn.vmodel.example/1/480.mp4", "mp4"}, {1080, 0, "https://cdn.vmodel.example/1/1080.mp4", "mp4"},
          {720, 0, "https://cdn.vmodel.example/1/720.webm", "webmvid"}}, NULL, 0},
        {"xplayer", ClipmarParseVideoModelPage, 0, VLR_OK, L"Икс",
         {{480, 0, "https://cdn.vmodel.example/2/480.flv", "flv"}, {720, 0, "https://cdn.vmodel.example/2/720.flv", "flv"},
          {360, 0, "https://cdn.vmodel.example/2/360.mp4", "mp4"}, {240, 0, "https://cdn.vmodel.example/2/240.mp4", "mp4"}}, NULL, 0},
        {"noflash", ClipmarParseVideoModelPage, 0, VLR_OK, L"",
         {{-1, 0, "https://cdn.vmodel.example/3/clip.mp4", "mp4"}}, NULL, 0},
        {"html5player", ClipmarParseHtml5PlayerPage, 0, VLR_OK, L"Старое кино",
         {{2, 0, "https://cdn.html5vid.example/5/old.flv", ""}, {1, 0, "https://cdn.html5vid.example/5/low.mp4", ""},
          {2, 0, "https://cdn.html5vid.example/5/high.mp4", ""}}, NULL, 0},
        {"iframe", ClipmarParseIframePage, 0, VLR_MORE, NULL, {}, "http://www.filedepot.example/embed/abc", 0},
        {"direct1", ClipmarParseDirectLinkPage, 0, VLR_MORE, L"", {}, "http://api.filedepot.example/info?file=abc", 10},
        {"direct2", ClipmarParseDirectLinkPage, 10, VLR_MORE, L"Кино с форума", {},
         "http://www.filedepot.example/file/abc?adlt=1", 9},
        {"direct3", ClipmarParseDirectLinkPage, 9, VLR_OK, L"", {{1, 0, "http://www.filedepot.example/files/abc.mp4", ""}}, NULL, 0},
    };
    return rows;
}

TEST(Parsers, FixtureTable)
{
    for (const Row &row : Rows()) {
        SCOPED_TRACE(row.fixture);
        const std::string &text = Fixture(row.fixture).text;
        // An empty fixture would make the row meaningless. ASSERT leaves the whole test here, so
        // the rows after it are not run either.
        ASSERT_FALSE(text.empty());
        GuardedText page(text.data(), text.size());
        VIDEOLIST *v = Prior(row.priorStatus);
        // The parser may write into the page as well as read it: on VLR_MORE the next page's URL
        // stands, terminated, at the start of the buffer. It takes the record by address, so it
        // can create one or go on with the one given.
        int res = row.parser(page.get(), &v);
        EXPECT_EQ(res, row.result);
        if (row.next) {
            EXPECT_STREQ(page.get(), row.next);
        }
        if (!row.title) {  // the iframe parser makes no record
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->wszTitle, row.title);
        EXPECT_EQ(v->status, row.status);
        // This must be an ASSERT: the loop below indexes the list by the expected count, and with
        // a shorter list it would read slots that hold no item.
        ASSERT_EQ(v->nItems, row.items.size());
        for (size_t i = 0; i < row.items.size(); i++) {
            const VIDEOITEM *it = VL_ITEM(v, &vlVideoItems, i);
            EXPECT_EQ(it->quality, row.items[i].quality) << i;
            EXPECT_EQ(it->width, row.items[i].width) << i;
            EXPECT_STREQ(it->pszUrl, row.items[i].url) << i;
            EXPECT_STREQ(it->ext, row.items[i].ext) << i;
        }
        ClipmarFreeVideoList(v);
    }
}

TEST(Parsers, SiteTableRowsAndWwwForms)
{
    struct R {
        const char *url;
        CLIPMARPARSER parser;
    } rows[] = {
        {"http://jwclips.example/watch/1", ClipmarParseJwSourcesPage},
        {"http://www.jwclips.example/watch/1", ClipmarParseJwSourcesPage},
        {"http://www.tubelane.example/x", ClipmarParseJwSourcesPage},
        {"http://www.filmbox.example/film/77", ClipmarParseJwFilePage},
        {"http://www.vidrama.example/view/3", ClipmarParseFlashvarsDefsPage},
        {"http://www.flvzone.example/v/7", ClipmarParseFlvPlayerPage},
        {"http://ogcast.example/live/5", ClipmarParseOgVideoPage},
        {"http://www.qualitube.example/q/11", ClipmarParseFlashvarsQualityPage},
        {"https://clipcove.example/9", ClipmarParseClipConfigPage},
        {"https://player.clipcove.example/video/9/config", ClipmarParseClipConfigPage},
        {"http://de.vmodel.example/video/1", ClipmarParseVideoModelPage},
        {"http://html5vid.example/video5", ClipmarParseHtml5PlayerPage},
        {"http://www.html5vid.example/video5", ClipmarParseHtml5PlayerPage},
        {"http://frm.example/topic/12", ClipmarParseIframePage},
        {"http://www.forumhall.example/t/1", ClipmarParseIframePage},
        {"http://api.filedepot.example/info", ClipmarParseDirectLinkPage},
        {"http://www.filedepot.example/embed/abc", ClipmarParseDirectLinkPage},
        {"http://localhost/x", NULL},
        {"http://example.example/jwclips.example", NULL},
        {"http://www.www.jwclips.example/", NULL},
    };
    for (const R &r : rows) EXPECT_EQ(ClipmarFindParser(r.url), r.parser) << r.url;
}

// A stage parser is run with the record its earlier page left.
int32_t PriorFor(const char *fixture)
{
    // The first row with this name decides, so fixture names have to stay unique in the table. An
    // unknown name falls through to 0, which Prior turns into no record.
    for (const Row &row : Rows())
        if (strcmp(row.fixture, fixture) == 0) return row.priorStatus;
    return 0;
}

// Cuts each fixture at every length and parses the piece, so that a read beyond the cut hits the
// guard instead of going unnoticed. Items and titles are not compared, because a cut page may
// rightly yield fewer of them. The work grows with the square of a fixture's length, a reason to
// keep fixtures small.
TEST(Parsers, EveryPrefixBeforeAnUnreadablePage)
{
    for (const Row &row : Rows()) {
        const std::string &text = Fixture(row.fixture).text;
        // Both ends count: n = 0 is the empty page and n = text.size() the whole one. Page and
        // record are made anew for each length, since the parser changes both.
        for (size_t n = 0; n <= text.size(); n++) {
            GuardedText page(text.data(), n);
            VIDEOLIST *v = Prior(PriorFor(row.fixture));
            int res = row.parser(page.get(), &v);
            // Exactly these three results are accepted, so a parser that reports anything else for
            // a cut page, running out of memory included, fails here.
            EXPECT_TRUE(res == VLR_OK || res == VLR_NOTFOUND || res == VLR_MORE) << row.fixture << " prefix " << n;
            // A cut can fall inside the next page's URL. The parser may then still answer
            // VLR_MORE, but what it leaves at the page's start must pass as an HTTP URL.
            if (res == VLR_MORE) {
                EXPECT_TRUE(pcIsHttpUrl(page.get(), -1)) << row.fixture << " prefix " << n;
            }
            // Runs for every outcome, also when no record was made (the iframe parser leaves v
            // NULL), so the function has to accept NULL.
            ClipmarFreeVideoList(v);
        }
    }
}

// Appends whole copies of s until the text has at least the asked size, so it may overshoot by
// less than one copy: Repeat("abc", 7) grows 3, 6, 9 and stops at 9. The reserve covers that
// overshoot and avoids regrowth. s must not be empty, or the loop would never end.
std::string Repeat(const std::string &s, size_t bytes)
{
    std::string r;
    r.reserve(bytes + s.size());
    while (r.size() < bytes) r += s;
    return r;
}

// Runs a parser on a page with no earlier record. With out given, the record, possibly NULL,
// passes to the caller, who must free it; otherwise it is freed here. The guarded page is gone on
// return, so a test that wants the next page's URL has to hold its own GuardedText.
int ParseOnce(CLIPMARPARSER parser, const std::string &text, VIDEOLIST **out = NULL)
{
    GuardedText page(text.data(), text.size());
    VIDEOLIST *v = NULL;
    int res = parser(page.get(), &v);
    if (out)
        *out = v;
    else
        ClipmarFreeVideoList(v);
    return res;
}

TEST(Hostile, FalseKeysAndOpenMarkersStayLinear)
{
    // 48 MiB is 50,331,648 bytes. The 21-byte false quality key then repeats about 2.4 million
    // times, enough for any rescan per key to show in the running time. The nine pages exist
    // together, so the table alone needs some 432 MiB of memory.
    const size_t big = 48u << 20;
    struct R {
        const char *what;
        CLIPMARPARSER parser;
        std::string page;
        int result;
    } rows[] = {
        // Every false key before the one real key: a match spanning from each key to the
        // far value would make the scan quadratic.
        {"false quality keys", ClipmarParseFlashvarsQualityPage,
         "<script>var flashvars = {\"video_title\":\"x\"," + Repeat("\"quality_720p\":false,", big) +
             "\"quality_240p\":\"http://c.example/240.mp4\"}</script>",
         VLR_OK},
        {"quality keys without a value", ClipmarParseFlashvarsQualityPage,
         "<script>var flashvars = {\"video_title\":\"x\"," + Repeat("\"quality_", big), VLR_NOTFOUND},
        {"meta tags without content", ClipmarParseOgVideoPage, Repeat("<meta property=\"og:video\" ", big), VLR_NOTFOUND},
        {"scripts without the player", ClipmarParseJwFilePage, Repeat("<script jwplayer('thisPlayer'", big), VLR_NOTFOUND},
        {"open objects", ClipmarParseVideoModelPage,
         "<script id=\"initials-script\">\"videoModel\":{\"sources\":{" + Repeat("{\"a", big), VLR_NOTFOUND},
        // Each source object opens a second one that its "}," only closes: every object
        // runs to the page's end, so reading the next one from inside it would be quadratic.
        {"nested source objects without a URL", ClipmarParseJwSourcesPage,
         "<script>jwplayer(\"mediaplayer\").setup({sources: [" + Repeat("{{file: \"\", label: \"x\"},", big), VLR_NOTFOUND},
        // Keys whose URL marker or its closing mark never comes: every key searching to the
        // page's end would be quadratic.
        {"player keys without a URL list", ClipmarParseVideoModelPage,
         "<script>var Player = new XPlayer({\"videoUrls\":\"{\\\"" + Repeat("1\\\",\\\"", big), VLR_NOTFOUND},
        {"player keys before an unclosed URL", ClipmarParseVideoModelPage,
         "<script>var Player = new XPlayer({\"videoUrls\":\"{\\\"" + Repeat("1\\\",\\\"", big) + ":[\\\"http://c.example/x",
         VLR_NOTFOUND},
        // A source URL of escaped ampersands: moving the rest of the URL for each would be
        // quadratic.
        {"escaped ampersands in the source", ClipmarParseFlvPlayerPage,
         "<div id=\"flvzone_flv_player\"><source src=\"http://c.example/v?validfrom=" + Repeat("&amp;", big) + "\"></div>",
         VLR_OK},
    };
    for (const R &r : rows) {
        // The unsigned subtraction below stays right when the tick counter wraps: from 0xFFFFFF00
        // to 0x100 it gives 0x200, that is 512 ms. The measured time includes copying the page
        // into its guarded buffer, not just the parse.
        DWORD t0 = GetTickCount();
        EXPECT_EQ(ParseOnce(r.parser, r.page), r.result) << r.what;
        // Linear scans of 48 MiB take well under a second; a quadratic one would take hours.
        EXPECT_LT(GetTickCount() - t0, 20000u) << r.what;
    }
}

TEST(Hostile, TenThousandEntriesAreCapped)
{
    std::string list;
    // Entry i has quality i + 1 and a URL ending in i.mp4, and a comma goes before each entry but
    // the first. All the entries are well formed, so only the cap can limit the list.
    for (int i = 0; i < 10000; i++)
        list += std::string(i ? "," : "") + "{\"quality\":\"" + std::to_string(i + 1) + "\",\"videoUrl\":\"http://c.example/" +
                std::to_string(i) + ".mp4\"}";
    std::string page = "<script type=\"text/javascript\">flashvars_119053001 {\"mediaDefinitions\":[" + list + "]}</script>";
    VIDEOLIST *v;
    EXPECT_EQ(ParseOnce(ClipmarParseFlashvarsDefsPage, page, &v), VLR_OK);
    ASSERT_NE(v, nullptr);
    // Surplus entries are dropped without failing the page: the result above is still VLR_OK, and
    // the list is filled exactly to the cap.
    EXPECT_EQ(v->nItems, VL_MAXITEMS);
    // The slots the growth added hold nothing the parser did not write.
    for (unsigned i = 0; i < v->nItems; i++) {
        // The page gives neither a width nor an extension, so the only right values are 0 and the
        // empty string. Anything else would be memory left uncleared when the list grew.
        EXPECT_EQ(VL_ITEM(v, &vlVideoItems, i)->width, 0) << i;
        EXPECT_STREQ(VL_ITEM(v, &vlVideoItems, i)->ext, "") << i;
    }
    ClipmarFreeVideoList(v);
}

TEST(Hostile, ForeignSchemesTruncatedEscapesAndBigNumbers)
{
    struct R {
        const char *what;
        CLIPMARPARSER parser;
        std::string page;
        int result;
        const char *url;  // item 0, when the result is VLR_OK
        // A number too large for the field must become 0 and not its low bits: 99999 cut to 16
        // bits would be 34463, which looks like a real quality.
        int quality;
    } rows[] = {
        {"javascript item", ClipmarParseOgVideoPage, "<meta property=\"og:video\" content=\"javascript:alert(1)\">", VLR_NOTFOUND, NULL, 0},
        {"file item", ClipmarParseJwFilePage, "<script>jwplayer('thisPlayer') file: 'file:///C:/x',</script>", VLR_NOTFOUND, NULL, 0},
        {"ftp iframe", ClipmarParseIframePage, "<iframe src=\"ftp://files.example/x\">", VLR_NOTFOUND, NULL, 0},
        {"absolute https iframe kept", ClipmarParseIframePage, "<iframe src=\"https://www.filedepot.example/e/1\">", VLR_MORE, NULL, 0},
        {"truncated \\u00", ClipmarParseFlashvarsDefsPage,
         "<script type=\"text/javascript\">flashvars_119053001 {\"mediaDefinitions\":[{\"quality\":\"5\",\"videoUrl\":\"http://c.example/a\\u00\"}]}</script>",
         VLR_OK, "http://c.example/a", 5},
        {"trailing backslash", ClipmarParseFlashvarsDefsPage,
         "<script type=\"text/javascript\">flashvars_119053001 {\"mediaDefinitions\":[{\"quality\":\"99999\",\"videoUrl\":\"http://c.example/b\\\"}]}</script>",
         VLR_OK, "http://c.example/b", 0},
        {"truncated %E", ClipmarParseHtml5PlayerPage,
         "<embed type=\"application/x-shockwave-flash\" flv_url=http://c.example/v%E&amp;><script>var html5player</script>", VLR_OK,
         "http://c.example/v", 2},
        {"height beyond 16 bits", ClipmarParseJwFilePage,
         "<script>jwplayer('thisPlayer') file: 'http://c.example/f.mp4', height: '4294967296'</script>", VLR_OK, "http://c.example/f.mp4", 0},
    };
    for (const R &r : rows) {
        VIDEOLIST *v;
        GuardedText page(r.page.data(), r.page.size());
        v = NULL;
        int res = r.parser(page.get(), &v);
        EXPECT_EQ(res, r.result) << r.what;
        // The expected URL is fixed because a single row of this table ends in VLR_MORE. A second
        // such row would need a URL field of its own.
        if (res == VLR_MORE) {
            EXPECT_STREQ(page.get(), "https://www.filedepot.example/e/1") << r.what;
        }
        if (r.url) {
            // Guards the index 0 below against both a missing record and an empty list. Rows
            // without a URL skip this, as their parser may have made no record.
            ASSERT_TRUE(v && v->nItems) << r.what;
            EXPECT_STREQ(VL_ITEM(v, &vlVideoItems, 0)->pszUrl, r.url) << r.what;
            EXPECT_EQ(VL_ITEM(v, &vlVideoItems, 0)->quality, r.quality) << r.what;
        }
        ClipmarFreeVideoList(v);
    }
}

// A hostile title becomes one file-name component inside the chosen folder.
TEST(Hostile, TitlesBecomeOneComponentInsideTheFolder)
{
    struct R {
        const char *title;   // the page's title text (JSON-escaped inside the clip configuration)
        // Separators and control characters become "_", and trailing dots and spaces go. CON gets
        // a "_" in front, even as CON.txt, because Windows reserves the device name with an
        // extension too.
        const wchar_t *name;
    } rows[] = {
        {"..\\\\..\\\\x", L".._.._x.mp4"},
        {"a/b", L"a_b.mp4"},
        {"CON", L"_CON.mp4"},
        {"CON.txt", L"_CON.txt.mp4"},
        {"x. .", L"x.mp4"},
        {"tab\\tand\\u0001ctl", L"tab_and_ctl.mp4"},
        {"\\u005C..\\u005Cwin.ini", L"_.._win.ini.mp4"},
        {"..", L"360.mp4"},
        {"", L"360.mp4"},
    };
    for (const R &r : rows) {
        std::string page1 = "<script>window.clipcove.clip_page_config = {\"title\":\"" + std::string(r.title) +
                            "\",\"player\":{\"config_url\":\"https://player.clipcove.example/c\"}};</script>";
        GuardedText p1(page1.data(), page1.size());
        VIDEOLIST *v = NULL;
        ASSERT_EQ(ClipmarParseClipConfigPage(p1.get(), &v), VLR_MORE) << r.title;
        // The first page leaves the status at 0, and the second stage is chosen by VLS_MORE in the
        // record, so the test sets it between the two calls. The same record goes on and carries
        // the title from page one.
        v->status = VLS_MORE;
        const std::string &page2 = Fixture("clipconfig2").text;
        GuardedText p2(page2.data(), page2.size());
        ASSERT_EQ(ClipmarParseClipConfigPage(p2.get(), &v), VLR_OK) << r.title;
        const VIDEOITEM *it = VL_ITEM(v, &vlVideoItems, 0);
        wchar_t name[MAX_PATH];
        // The second page brings the items but no title of its own. When nothing usable is left of
        // the title, as with ".." or "", the name comes from the item's URL: .../9/360.mp4 gives
        // 360.mp4.
        vpMakeFileName(v->wszTitle, "mp4", it->pszUrl, name);
        EXPECT_STREQ(name, r.name) << r.title;
        LDB task = {};
        // 522 bytes hold 261 wide characters on Windows. The path is allocated with LocalAlloc to
        // match the LocalFree below, which goes through task.sPath and so releases whatever block
        // the field holds by then.
        task.sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, 522);
        wcscpy(task.sPath, L"C:\\Downloads\\");
        EXPECT_EQ(vpAppendToPath(&task, name), 1) << r.title;
        // Checks the goal itself, apart from the exact spelling of the name: the finished path
        // must still lie under the folder.
        EXPECT_TRUE(pcIsChildPathW(L"C:\\Downloads\\", task.sPath)) << r.title;
        LocalFree(task.sPath);
        ClipmarFreeVideoList(v);
    }
}

TEST(Hostile, LongPathsAreRefusedNotCut)
{
    LDB task = {};
    // The block has room for 260 characters and the terminator, so the refusal below tests the
    // path limit and not the size of this allocation.
    task.sPath = (wchar_t *)LocalAlloc(LMEM_FIXED, 522);
    std::wstring folder = L"C:\\" + std::wstring(246, L'd') + L"\\";  // 250 characters
    wcscpy(task.sPath, folder.c_str());
    EXPECT_EQ(vpAppendToPath(&task, L"0123456789"), 0);  // 260 characters and the terminator
    // A refusal must leave the path as it was. The next call relies on that, as it appends to the
    // same 250 characters.
    EXPECT_EQ(wcslen(task.sPath), folder.size());
    // The longest name that fits: 250 + 9 = 259 characters, and the terminator makes 260, which is
    // MAX_PATH.
    EXPECT_EQ(vpAppendToPath(&task, L"012345678"), 1);
    EXPECT_EQ(wcslen(task.sPath), 259u);
    LocalFree(task.sPath);
}

} // namespace
