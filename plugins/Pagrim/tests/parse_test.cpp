// The comic page parsers without windows: the fixture site's pages, hostile snippets, every
// prefix of every fixture placed before an inaccessible page, and a 48 MiB series page.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "pagrim.h"
#include "guardpage.h"
#include "../../tests/sourcefile.h"

namespace {

// Runs four page parsers over fixture pages and small snippets, and compares the return code and
// the filled record with expected tables. Series and Chapter carry out each parse in their
// constructor: zero the record, copy the page into a GuardedText, call the parser passed in and
// keep its code. The guarded copy dies when the constructor returns, so the strings a test reads
// afterwards must not point into the page. Destructors hand the record back to the Pagrim free
// functions, after failed parses too. The last tests lean on the same wrappers for truncated input
// and for timing.
const char SITE[] = "plugins/Pagrim/tests/site/";
// The fixture's third name, in UTF-8 (the compiler's 1251 check refuses it as a literal).
const char JP_NAME[] = "\xE7\xA9\xBA\xE3\x81\xAE\xE9\x81\x93";

std::string Page(const char *path)
{
    std::string p = ReadSourceFile(std::string(SITE) + path);
    // A missing fixture only records a failure, since a fatal ASSERT cannot be used in a function
    // that returns a value; the test goes on with an empty page.
    EXPECT_FALSE(p.empty()) << "fixture " << path;
    return p;
}

std::string Narrow(const wchar_t *w)
{
    // A null pointer gets its own text, so that expected rows can tell "no title" from an empty
    // title.
    if (!w)
        return "(null)";
    char buf[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, NULL, NULL);
    // With length -1 the count includes the terminator, hence n - 1: L"Y" gives n = 2 and a string
    // of length 1. Text that does not fit the 4096 bytes gives 0 and comes back empty.
    return n > 0 ? std::string(buf, n - 1) : "";
}

// Owns the parsed record for one scope. A copy would pass the same pointers to PagrimFreeSeries
// twice, so keep it a local and pass r.s by reference.
struct Series {
    SERIESSTRUCT s;
    uint8_t code;
    Series(SERIESPARSER parse, const char *url, const std::string &page)
    {
        memset(&s, 0, sizeof s);
        GuardedText t(page.data(), page.size());
        s.pszUrl = url;
        s.cchUrl = (uint32_t)strlen(url);
        code = parse(t.get(), &s);
        // The URL is only lent for the parse. Clearing it keeps the caller's string out of the
        // record that the destructor hands to PagrimFreeSeries.
        s.pszUrl = NULL;
        s.cchUrl = 0;
    }
    ~Series() { PagrimFreeSeries(&s); }
};

// The chapter counterpart of Series, with the same rule against copies. Its URL is a PagrimCopy
// rather than the literal, because it stays in the record when the parser returns or is dropped by
// the parser.
struct Chapter {
    CHAPTERSTRUCT c;
    uint8_t code;
    Chapter(CHAPTERPARSER parse, const std::string &page)
    {
        memset(&c, 0, sizeof c);
        // 25 is the length of this URL without its terminator; change both together.
        c.pszUrl = PagrimCopy("https://comics.example/ch", 25);
        GuardedText t(page.data(), page.size());
        code = parse(t.get(), &c);
    }
    ~Chapter() { PagrimFreeChapter(&c); }
    // Collects the page URLs in record order. A null pszUrl would crash here, so a parser must
    // leave out an entry it rejects instead of storing it without a URL.
    std::vector<std::string> Urls() const
    {
        std::vector<std::string> v;
        for (uint32_t i = 0; i < c.nPages; i++) {
            v.push_back(c.pPages[i].pszUrl);
            // cbUrl counts the terminator: a 25-character URL has cbUrl 26.
            EXPECT_EQ(strlen(c.pPages[i].pszUrl) + 1, c.pPages[i].cbUrl);
        }
        return v;
    }
};

struct ChapterRow {
    const char *url;
    int volume, chapter;
    const char *title;  // UTF-8, "(null)" for none
};

// Compares the chapters in order, as a series page alone should leave them: address, numbers and
// title set, no pages yet.
void ExpectChapters(const SERIESSTRUCT &s, const std::vector<ChapterRow> &rows)
{
    // Unequal counts end this helper before it indexes past the shorter list. Only the helper
    // returns; the calling test carries on.
    ASSERT_EQ(rows.size(), s.nChapters);
    for (size_t i = 0; i < rows.size(); i++) {
        const CHAPTERSTRUCT &c = s.pChapters[i];
        EXPECT_STREQ(rows[i].url, c.pszUrl) << i;
        EXPECT_EQ(rows[i].volume, c.nVolume) << i;
        EXPECT_EQ(rows[i].chapter, c.nChapter) << i;
        EXPECT_EQ(rows[i].title, Narrow(c.wszTitle)) << i;
        EXPECT_EQ(0u, c.nPages);
        EXPECT_TRUE(c.pPages == NULL);
    }
}

TEST(FirstLayout, SeriesPage)
{
    Series r(PagrimParseSeriesPage, "https://comics1.example/sky_road", Page("comics1.example/sky_road/index.html"));
    ASSERT_EQ(0, r.code);
    EXPECT_EQ(u8"Небесный путь", Narrow(r.s.wszName));
    EXPECT_EQ("Sky Road", Narrow(r.s.wszEngName));
    EXPECT_EQ(JP_NAME, Narrow(r.s.wszJpName));
    // Fatal on purpose, because the next lines index both covers.
    ASSERT_EQ(2u, r.s.nCovers);
    EXPECT_STREQ("https://img.comics1.example/covers/sky-1.jpg", r.s.pCovers[0].pszUrl);
    EXPECT_STREQ("https://comics1.example/covers/sky-2.jpg", r.s.pCovers[1].pszUrl);
    ExpectChapters(r.s, {
        {"https://comics1.example/sky_road/vol2/16?mature=1", 2, 16, u8"Конец «пути» &amp; начало"},
        {"https://comics1.example/sky_road/vol1/2?from=list&mature=1", 1, 2, u8"Второй шаг"},
        {"https://comics1.example/sky_road/vol1/1?mature=1", 1, 1, "(null)"},
    });
}

std::string InBlock(const std::string &links)
{
    return "<div class=\"expandable chapters-link\">" + links + "</div>";
}

TEST(FirstLayout, ChapterLinks)
{
    // Volume and chapter come from the href and the title from the link text: "rel/vol2" with the
    // text "1-5 Начало" gives volume 2, chapter 0. Text without a leading number gives no title.
    // Numbers too large stop at 0x7FFFFFFF and "vol-5" gives 0. The mature flag joins an existing
    // query with "&", otherwise with "?". Links with another scheme, an empty href or single
    // quotes are left out without an error.
    struct Row {
        const char *links;
        std::vector<ChapterRow> chapters;
    } rows[] = {
        {u8"<a href=\"https://other.example/x/vol3/7\">3-7 Чужой</a>",
         {{"https://other.example/x/vol3/7?mature=1", 3, 7, u8"Чужой"}}},
        {"<a href=\"/x?page=2\">x</a>", {{"http://c.example/x?page=2&mature=1", 0, 0, "(null)"}}},
        {u8"<a href=\"rel/vol2\">1-5 Начало\n</a>", {{"http://c.example/rel/vol2?mature=1", 2, 0, u8"Начало"}}},
        {"<a href=\"/x/vol99999999999/5\">t</a>", {{"http://c.example/x/vol99999999999/5?mature=1", 0x7FFFFFFF, 5, "(null)"}}},
        {"<a href=\"/x/vol-5/1073741824\">t</a>", {{"http://c.example/x/vol-5/1073741824?mature=1", 0, 1073741824, "(null)"}}},
        {"<a href=\"/x\"></a>", {{"http://c.example/x?mature=1", 0, 0, "(null)"}}},
        {u8"<a href=\"/x\">Глава без номера</a>", {{"http://c.example/x?mature=1", 0, 0, "(null)"}}},
        {"<a href=\"/x\">\r\n 1 - 2 ..\\..\\x \r\n </a>", {{"http://c.example/x?mature=1", 0, 0, "..\\..\\x "}}},
        {"<a href=\"/x\">1 <b>bold</b></a>", {{"http://c.example/x?mature=1", 0, 0, "(null)"}}},
        {"<a href=\"/x\">4 &quot;Q&quot;&nbsp;&raquo;</a>", {{"http://c.example/x?mature=1", 0, 0, u8"\"Q\" »"}}},
        {"<a href=\"ftp://c.example/x\">1</a><a href=\"javascript:go()\">2</a><a href=\"\">3</a>", {}},
        {"<a name=\"top\">no link</a><abbr>x</abbr><a href=\"/y\">1 Y</a>", {{"http://c.example/y?mature=1", 0, 0, "Y"}}},
        {"<a href='/single'>1</a>", {}},
    };
    for (const Row &row : rows) {
        Series r(PagrimParseSeriesPage, "http://c.example/series", InBlock(row.links));
        EXPECT_EQ(0, r.code) << row.links;
        ExpectChapters(r.s, row.chapters);
    }
}

TEST(FirstLayout, SeriesFailures)
{
    struct Row {
        const char *url;
        std::string page;
        uint8_t code;
        // The count expected even when the code reports a failure: with a good link followed by
        // one lacking its end, the first chapter stays in the record beside PPR_BADHTML.
        uint32_t chapters;
    } rows[] = {
        {"http:/", InBlock("<a href=\"/x\">1</a>"), PPR_BADRECORD, 0},
        {"h://x", "", PPR_BADRECORD, 0},
        {"http://c.example", "<html>no chapters</html>", 0, 0},
        {"http://c.example", "<span class=\"name\">unterminated", PPR_BADHTML, 0},
        {"http://c.example", "<span class=\"name\"", PPR_BADHTML, 0},
        {"http://c.example", "<div class=\"expandable chapters-link\"><a href=\"/x\">1</a>", PPR_BADHTML, 0},
        {"http://c.example", InBlock("<a href=\"/x\""), PPR_BADHTML, 0},
        {"http://c.example", InBlock("<a href=\"/x\">1</a><a href=\"/y\">no end"), PPR_BADHTML, 1},
        {"http://c.example", "<div style=\"display\"><a class=\"full-list-pic\" href=\"/c\">", PPR_BADHTML, 0},
    };
    for (const Row &row : rows) {
        Series r(PagrimParseSeriesPage, row.url, row.page);
        EXPECT_EQ(row.code, r.code) << row.page;
        EXPECT_EQ(row.chapters, r.s.nChapters) << row.page;
        // A zero count is not enough: iddPagrimFillTree recognises a series without chapters by
        // the null pointer.
        if (!row.chapters) {
            EXPECT_TRUE(r.s.pChapters == NULL);
        }
    }
}

TEST(FirstLayout, ChapterPages)
{
    Chapter init(PagrimParseChapterPage, Page("comics1.example/sky_road/vol2/16"));
    EXPECT_EQ(0, init.code);
    EXPECT_EQ((std::vector<std::string>{"https://img.comics1.example/auto/15/16/01.png?t=1",
                                        "https://img.comics1.example/auto/15/16/02.png?t=1",
                                        "https://img.comics1.example/auto/15/16/03.png"}),
              init.Urls());
    // This parser leaves the chapter's own URL in place, unlike the second layout's.
    EXPECT_STREQ("https://comics.example/ch", init.c.pszUrl);

    Chapter pictures(PagrimParseChapterPage, Page("comics1.example/sky_road/vol1/2"));
    EXPECT_EQ(0, pictures.code);
    EXPECT_EQ((std::vector<std::string>{"https://img.comics1.example/auto/15/02/p1.jpg",
                                        "https://img.comics1.example/auto/15/02/p2.jpg"}),
              pictures.Urls());
}

TEST(FirstLayout, ChapterPageSnippets)
{
    const char *init1 = "<script>rm_h.init( [['a/','https://h.example/',\"c.jpg\",1,1]], 0);</script>";
    // Entries are judged one by one: an ftp address or a ['broken'] entry is dropped while its
    // neighbours stay and the code is 0. Both kinds of script block add to the same list. Codes
    // differ by what is wrong: no usable block inside a script gives PPR_NOBLOCK, an object where
    // the array belongs PPR_BADDATA, and a missing ";" PPR_BADSCRIPT.
    struct Row {
        std::string page;
        uint8_t code;
        std::vector<std::string> urls;
    } rows[] = {
        {init1, 0, {"https://h.example/a/c.jpg"}},
        {"<script>rm_h.init( [['a/','ftp://h.example/',\"c.jpg\",1],['b/','http://h.example/',\"d\",1]]);</script>", 0,
         {"http://h.example/b/d"}},
        {"<script>rm_h.init( [['a/','https://h.example/',\"1\",1],['broken']]);</script>"
         "<script>var pictures = [{url:\"https://h.example/p.jpg\",w:1}];</script>",
         0, {"https://h.example/a/1", "https://h.example/p.jpg"}},
        {"<script>rm_h.init( nothing );</script>", PPR_NOBLOCK, {}},
        {"<script>var pictures = {url:\"https://h.example/p.jpg\",w:1};</script>", PPR_BADDATA, {}},
        {"<script>var pictures = [{url:\"https://h.example/p.jpg\",w:1}]</script>", PPR_BADSCRIPT, {}},
        {"<script>var pictures = [{url:;</script>", 0, {}},
        {"<script>var pictures = [{w:1}];</script>url:", 0, {}},
        {"<script>var pictures = [{url:</script>", PPR_BADSCRIPT, {}},
        {"<script>var pictures = [{url: 'https://h.example/q.jpg\",w:1}];</script>", 0, {"https://h.example/q.jpg"}},
        {"<p>var pictures = [{url:\"https://h.example/p.jpg\",w:1}];</p>", PPR_NOBLOCK, {}},
        {"<script>rm_h.init( [['a/','https://h.example/',\"c.jpg\",1]]", PPR_NOBLOCK, {}},
    };
    for (const Row &row : rows) {
        Chapter r(PagrimParseChapterPage, row.page);
        EXPECT_EQ(row.code, r.code) << row.page;
        // Checked for failing rows as well, which must leave no page behind.
        EXPECT_EQ(row.urls, r.Urls()) << row.page;
    }
}

TEST(SecondLayout, SeriesPage)
{
    Series r(PagrimParseAltSeriesPage, "https://comics4.example/sky", Page("comics4.example/sky/index.html"));
    ASSERT_EQ(0, r.code);
    EXPECT_EQ(u8"Небесный путь", Narrow(r.s.wszName));
    EXPECT_EQ("Sky Road", Narrow(r.s.wszEngName));
    EXPECT_EQ(JP_NAME, Narrow(r.s.wszJpName));
    // The second link ends in 1/1/5 and is expected as volume 1, chapter 6, the sum of the last
    // two numbers, while its title still reads 1.5. No mature flag is added in this layout.
    ExpectChapters(r.s, {
        {"https://comics4.example/read/sky/2/16", 2, 16, u8"Том 2 Глава 16 - Конец"},
        {"https://comics4.example/read/sky/1/1/5", 1, 6, u8"Глава 1.5"},
    });
}

TEST(SecondLayout, SeriesSnippets)
{
    // The list lies between this heading and the tail below. A page lacking either one gives
    // PPR_BADHTML, even when its links are well formed; a list with both and no links is fine.
    const std::string head = u8"<div class=\"title\">Список глав:</div>";
    const std::string tail = "<div class=\"cleare_top\"></div></div>";
    auto link = [](const char *href, const char *text) {
        return std::string("<div class=\"title\"><a class=\"c\" href=\"") + href + "\">" + text + "</a></div>";
    };
    // The "javascript:" link is passed over and the next one still read, but "/read/noslash" fails
    // the page. The pair of 4294967296 values must end at 0x7FFFFFFF instead of wrapping round to
    // a small number.
    struct Row {
        std::string page;
        uint8_t code;
        std::vector<ChapterRow> chapters;
    } rows[] = {
        {head + link("/read/name/3/12", "t") + tail, 0, {{"http://c.example/read/name/3/12", 3, 12, "t"}}},
        {head + link("/read/name/3", "") + tail, 0, {{"http://c.example/read/name/3", 3, 0, "(null)"}}},
        {head + link("/read/name/7/4294967296/4294967296", "x") + tail, 0,
         {{"http://c.example/read/name/7/4294967296/4294967296", 7, 0x7FFFFFFF, "x"}}},
        {head + link("/read/noslash", "x") + tail, PPR_BADHTML, {}},
        {head + link("javascript:/read/a/1", "x") + link("/read/b/2", "y") + tail, 0,
         {{"http://c.example/read/b/2", 2, 0, "y"}}},
        {head + "<div class=\"title\"><a class=\"c\" href=\"/read/a/1>x</a></div>" + tail, PPR_BADHTML, {}},
        {head + link("/read/a/1", "x"), PPR_BADHTML, {}},
        {link("/read/a/1", "x") + tail, PPR_BADHTML, {}},
        {u8"<li><b>Название</b>:<br />Один</li>" + head + tail, 0, {}},
    };
    for (const Row &row : rows) {
        Series r(PagrimParseAltSeriesPage, "http://c.example/series", row.page);
        EXPECT_EQ(row.code, r.code) << row.page;
        ExpectChapters(r.s, row.chapters);
    }
}

TEST(SecondLayout, ChapterPages)
{
    Chapter r(PagrimParseAltChapterPage, Page("comics4.example/read/sky/2/16"));
    EXPECT_EQ(0, r.code);
    EXPECT_EQ((std::vector<std::string>{"https://img.comics4.example/sky/2/16/01.jpg",
                                        "https://img.comics4.example/sky/2/16/02.jpg",
                                        "https://img.comics4.example/sky/2/16/03.jpg"}),
              r.Urls());
    // The wrapper set a URL before the call, so null here shows that this parser drops it.
    EXPECT_TRUE(r.c.pszUrl == NULL);

    struct Row {
        std::string page;
        uint8_t code;
        std::vector<std::string> urls;
    } rows[] = {
        {"var pages = [{\"url\":\"https:\\/\\/h.example\\/a\\u005C..\\u005Cb.jpg\"}];", 0, {"https://h.example/a\\..\\b.jpg"}},
        {"var pages = [{\"url\":\"file:\\/\\/\\/c:\\/x\"},{\"url\":\"\"},{\"url\":\"http:\\/\\/h.example\\/2\"}];", 0,
         {"http://h.example/2"}},
        {"var pages = [{\"url\":\"http://h.example/1\"}]", PPR_BADHTML, {}},
        {"var pages = [];", PPR_BADHTML, {}},
    };
    for (const Row &row : rows) {
        Chapter c(PagrimParseAltChapterPage, row.page);
        EXPECT_EQ(row.code, c.code) << row.page;
        EXPECT_EQ(row.urls, c.Urls()) << row.page;
    }
}

TEST(Records, GrowthAndErrorTexts)
{
    SERIESSTRUCT s;
    memset(&s, 0, sizeof s);
    // The second argument is the index about to be filled. 1 means the array grew and 0 that the
    // index already fits: index 15 fits the first 16 entries, index 16 doubles them to 32.
    EXPECT_EQ(1, PagrimGrowChapters(&s, 0));
    EXPECT_EQ(16u, s.nChaptersCap);
    EXPECT_EQ(0, PagrimGrowChapters(&s, 15));
    EXPECT_EQ(1, PagrimGrowChapters(&s, 16));
    EXPECT_EQ(32u, s.nChaptersCap);
    // Entries must be zero after growth, including the 16 that the second call added.
    for (uint32_t i = 0; i < s.nChaptersCap; i++)
        EXPECT_TRUE(s.pChapters[i].pszUrl == NULL && s.pChapters[i].nPages == 0);
    // A refused request leaves the old array and its capacity as they were, so it can still be
    // freed below.
    EXPECT_EQ(PPR_NOMEMORY, PagrimGrowChapters(&s, 0x40000000));
    EXPECT_EQ(32u, s.nChaptersCap);
    PagrimFreeSeries(&s);
    EXPECT_TRUE(s.pChapters == NULL && s.nChaptersCap == 0);

    for (int code : {PPR_NOBLOCK, PPR_BADDATA, PPR_NOMEMORY, PPR_BADHTML, PPR_BADSCRIPT, PPR_BADRECORD})
        EXPECT_TRUE(PagrimParseErrorText((uint8_t)code) != NULL) << code;
    // Codes without a text give null, which the tree code relies on to choose its own message.
    for (int code : {0, 2, 4, 70, 255})
        EXPECT_TRUE(PagrimParseErrorText((uint8_t)code) == NULL) << code;
}

// Every prefix of every fixture, each with the parsers of both layouts, ends right before
// an inaccessible page: a read past the terminator faults.
TEST(Fixtures, EveryPrefixStaysInsideThePage)
{
    const char *files[] = {"comics1.example/sky_road/index.html", "comics1.example/sky_road/vol2/16",
                           "comics1.example/sky_road/vol1/2", "comics4.example/sky/index.html",
                           "comics4.example/read/sky/2/16"};
    for (const char *f : files) {
        std::string page = Page(f);
        // The bound is inclusive, so the empty page and the whole page are both tried. Cuts fall
        // on bytes and also split UTF-8 characters.
        for (size_t n = 0; n <= page.size(); n++) {
            // Nothing is compared: a prefix passes if neither the parse nor the release of its
            // partial record faults.
            Series a(PagrimParseSeriesPage, "https://comics1.example/s", page.substr(0, n));
            Series b(PagrimParseAltSeriesPage, "https://comics4.example/s", page.substr(0, n));
            Chapter c(PagrimParseChapterPage, page.substr(0, n));
            Chapter d(PagrimParseAltChapterPage, page.substr(0, n));
        }
    }
}

// A 48 MiB series page with 200,000 chapter links is read in bounded time (measured: well
// under a second; the bound leaves room for a loaded machine).
TEST(Fixtures, LargeSeriesPage)
{
    std::string links;
    links.reserve(48u << 20);
    char link[512];
    const int N = 200000;
    for (int i = 0; i < N; i++) {
        // Volume is i / 100, so link 199999 lies in volume 1999. "%*s" with 120 and an empty
        // string writes 120 blanks, which makes each title long.
        int n = snprintf(link, sizeof link, "<tr><td><a href=\"/big/vol%d/%d\" class=\"chapter-link\">\n  %d - %d "
                         u8"Глава номер %d%*s\n</a></td></tr>\n", i / 100, i, i / 100, i, i, 120, "");
        links.append(link, n);
    }
    // A row has at most 240 bytes, so the links alone stay below 48 MiB; comments fill the rest.
    while (links.size() < (48u << 20))
        links += "<!-- padding -->\n";
    DWORD t0 = GetTickCount();
    // The time includes wrapping the links and copying them into the guarded text.
    Series r(PagrimParseSeriesPage, "https://comics1.example/big", InBlock(links));
    DWORD ms = GetTickCount() - t0;
    EXPECT_EQ(0, r.code);
    ASSERT_EQ((uint32_t)N, r.s.nChapters);
    EXPECT_EQ(1999, r.s.pChapters[N - 1].nVolume);
    EXPECT_EQ(N - 1, r.s.pChapters[N - 1].nChapter);
    const char *title = u8"Глава номер 199999";
    // Compared as a prefix because the 120 blanks follow the number in the link text. The length
    // is in UTF-8 bytes, as Narrow returns them.
    EXPECT_EQ(title, Narrow(r.s.pChapters[N - 1].wszTitle).substr(0, strlen(title)));
    EXPECT_LT(ms, 20000u);
    printf("48 MiB page, %d links: %lu ms\n", N, (unsigned long)ms);
}

// A second-layout list of links none of which has its "</a>" is read once, not once per
// link (measured: about 0.1 s; a search to the list's end per link takes minutes).
TEST(Fixtures, SecondLayoutLinksWithoutEnd)
{
    std::string page = u8"<div class=\"title\">Список глав:</div>";
    page.reserve(8u << 20);
    char link[128];
    const int N = 20000;
    for (int i = 0; i < N; i++) {
        int n = snprintf(link, sizeof link, "<div class=\"title\"><a class=\"c\" href=\"/read/n/1/%d\">x</div>\n", i);
        page.append(link, n);
    }
    // About 2.9 MB of padding follows the last link, so searching from each of the 20,000 links to
    // the list's end would read over 58 GB.
    while (page.size() < (4u << 20))
        page += "<!-- padding -->\n";
    page += "<div class=\"cleare_top\"></div></div>";
    DWORD t0 = GetTickCount();
    Series r(PagrimParseAltSeriesPage, "https://comics4.example/big", page);
    DWORD ms = GetTickCount() - t0;
    EXPECT_EQ(0, r.code);
    ASSERT_EQ((uint32_t)N, r.s.nChapters);
    EXPECT_EQ(N - 1, r.s.pChapters[N - 1].nChapter);
    // A link without its end keeps its chapter and loses only the title.
    EXPECT_TRUE(r.s.pChapters[N - 1].wszTitle == NULL);
    EXPECT_LT(ms, 10000u);
    printf("4 MiB second-layout page, %d links without their end: %lu ms\n", N, (unsigned long)ms);
}

} // namespace
