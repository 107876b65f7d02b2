// The album and item page parsers and the address rewrites, without windows: the fixture
// pages, hostile counts and entries, and every prefix of every fixture placed before an
// inaccessible page.
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>
#include <string>
#include <vector>

#include "picvo.h"
#include "guardpage.h"
#include "../../tests/sourcefile.h"

namespace {

// Feeds pages to the album and item parsers and checks the list, name and result line that come
// back. Fixture pages are read through Page; the others are put together by Album and Entry, so a
// row can spoil one part of a page. Parsed copies the page into GuardedText, where reading past
// the NUL faults, runs one parser and frees its list at the end. The address test instead passes
// local-heap blocks through PicvoAlbumUrl and hands its result to PicvoItemUrl.
std::string Page(const char *path)
{
    std::string p = ReadSourceFile(std::string("plugins/Picvo/tests/site/") + path);
    EXPECT_FALSE(p.empty()) << "fixture " << path;
    return p;
}

// A failed conversion, also of a text that needs more than 1024 bytes, gives an empty string. On
// success n counts the terminator, so n - 1 bytes are kept.
std::string Utf8(const wchar_t *w)
{
    char buf[1024];
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, NULL, NULL);
    return n > 0 ? std::string(buf, n - 1) : "";
}

// What the result line says, as UTF-8.
std::string Result(const PICVOPARSE &p)
{
    // Tells a parser that wrote no result line from one that wrote an empty text.
    if (!p.resultSet)
        return "(unchanged)";
    wchar_t w[256];
    // The result line is Windows-1251 while the expected texts are u8 literals, so it is widened
    // first and then turned into UTF-8.
    MultiByteToWideChar(1251, 0, p.szResult, -1, w, 256);
    return Utf8(w);
}

// One parser run with its output. The guarded copy lives only inside the constructor, so the list
// and out must not point into the page: Urls reads the list after that copy is gone. The list
// belongs to this object and is released by the destructor.
struct Parsed {
    PICVOPARSE out;
    ALBUMLIST *list;
    Parsed(ALBUMLIST *(*parse)(const char *, const char *, PICVOPARSE *), const std::string &page,
           const char *url = "https://picvo.example/a/Trip12?grid")
    {
        // Starting from zeros makes a field the parser never sets show up as an empty name or as
        // "(unchanged)".
        memset(&out, 0, sizeof out);
        GuardedText t(page.data(), page.size());
        list = parse(t.get(), url, &out);
    }
    ~Parsed() { PicvoFreeList(list); }
    std::vector<std::string> Urls() const
    {
        std::vector<std::string> v;
        // A NULL list gives an empty vector, so rows that expect nothing need no special case
        // here.
        for (uint32_t i = 0; list && i < list->nCount; i++)
            v.push_back(list->ppszUrl[i]);
        return v;
    }
};

TEST(Album, FixturePage)
{
    Parsed p(PicvoReadAlbumPage, Page("picvo.example/a/Trip12@grid"));
    ASSERT_TRUE(p.list != NULL);
    EXPECT_EQ(0, p.list->bSingle);
    EXPECT_EQ(12u, p.list->nCount);
    EXPECT_EQ(ALBUMLIST_BYTES(12), p.list->cbSize);
    // The first and last entries together show that page order is kept and that the extension
    // comes from the entry itself, .png here and .jpg there.
    EXPECT_EQ("https://i.picvo.example/t00X.png", p.Urls()[0]);
    EXPECT_EQ("https://i.picvo.example/t11X.jpg", p.Urls()[11]);
    EXPECT_EQ(u8"Поездка к морю", Utf8(p.out.wszName));
    EXPECT_EQ(u8"обнаружено 12 изображений, нажми \"загрузить\" для начала загрузки", Result(p.out));
}

// The count is passed as text so that rows can give negative or overflowing values. The entries go
// in unescaped, so a row can also close the images array early.
std::string Album(const char *count, const std::string &entries, const char *title = "<title>T - Album on Picvo</title>")
{
    return std::string(title) + "<script>window.runSlots = {item: {\"id\":\"x\",\"album_images\":{\"count\":" + count +
           ",\"images\":[" + entries + "]}}};</script>";
}

// The "w" field behind "ext" matters: in Counts an entry that ends right after its "ext" value is
// expected to yield nothing.
std::string Entry(const char *hash, const char *ext)
{
    return std::string("{\"hash\":\"") + hash + "\",\"ext\":\"" + ext + "\",\"w\":1}";
}

// The count is an upper limit, not a promise: "1" with two entries gives one URL, and 1073741824
// with two entries gives two. The first entry without both fields ends the list, so a, a broken b
// and c give only a; an entry behind the closing bracket is not taken either.
TEST(Album, Counts)
{
    const std::string two = Entry("a", ".jpg") + "," + Entry("b", ".gif");
    struct Row {
        std::string page;
        std::vector<std::string> urls;
    } rows[] = {
        {Album("3", two), {"https://i.picvo.example/a.jpg", "https://i.picvo.example/b.gif"}},
        {Album("1", two), {"https://i.picvo.example/a.jpg"}},
        {Album("1073741824", two), {"https://i.picvo.example/a.jpg", "https://i.picvo.example/b.gif"}},
        {Album("99999999999999999999", two), {"https://i.picvo.example/a.jpg", "https://i.picvo.example/b.gif"}},
        {Album("0", two), {}},
        {Album("-5", two), {}},
        {Album("5", ""), {}},
        {Album("2", Entry("a", ".jpg") + ",{\"hash\":\"b\"}," + Entry("c", ".png")), {"https://i.picvo.example/a.jpg"}},
        {Album("2", "{\"hash\":\"a\",\"ext\":\".jpg\"}"), {}},
        {Album("2", Entry("a", ".jpg") + "]," + Entry("late", ".jpg")), {"https://i.picvo.example/a.jpg"}},
        {Album("2", "{\"hash\":\"a\",\"t\":\"x\"},{\"ext\":\".jpg\",\"q\":1}"), {}},
    };
    for (const Row &r : rows) {
        Parsed p(PicvoReadAlbumPage, r.page);
        EXPECT_EQ(r.urls, p.Urls()) << r.page;
        if (r.urls.empty()) {
            EXPECT_TRUE(p.list == NULL) << r.page;
            EXPECT_EQ(u8"Ошибка разбора. Данных не найдено.", Result(p.out));
        } else {
            // The size follows the entries found, not the count claimed: 1073741824 with two
            // entries must still give ALBUMLIST_BYTES(2).
            EXPECT_EQ(ALBUMLIST_BYTES(r.urls.size()), p.list->cbSize);
        }
    }
}

// Each page lacks a marker, cuts one off or has them in the wrong order; all must end in a NULL
// list with the error text, not in a partial list.
TEST(Album, MissingMarkers)
{
    const char *pages[] = {
        "<title>T - Album on Picvo</title>",
        "window.runSlots = {item: {\"id\":\"x\"}}",
        "item: {\"id\":\"x\",\"album_images\":{\"count\":2,[" ,
        "window.runSlots = \"album_images\":{\"count\":2} item: {\"id\"",
    };
    for (const char *page : pages) {
        Parsed p(PicvoReadAlbumPage, page);
        EXPECT_TRUE(p.list == NULL) << page;
        EXPECT_EQ(u8"Ошибка разбора. Данных не найдено.", Result(p.out)) << page;
    }
}

// The name comes from the title, then from the id in the URL, then from the default. A blank title
// with /a/Tail?grid gives "Tail"; with /a/..?grid the id cleans to nothing, which leaves "Picvo".
// A suffix that stands only behind the first </title> does not count, and 500 letters are cut to
// 99.
TEST(Names, TitleUrlOrDefault)
{
    struct Row {
        std::string page;
        const char *url;
        std::string name;
    } rows[] = {
        {"<title>\r\n  Trip - Album on Picvo</title>", "https://picvo.example/a/x?grid", "Trip"},
        {"<title>   - Album on Picvo</title>", "https://picvo.example/a/Tail?grid", "Tail"},
        {"<title>..\\..\\x - Album on Picvo</title>", "u", ".._.._x"},
        {"<title>a:b/c*d - Album on Picvo</title>", "u", "a_b_c_d"},
        {"<title>CON - Album on Picvo</title>", "u", "_CON"},
        {"<title>Trip</title> - Album on Picvo</title>", "https://picvo.example/a/Id9?grid", "Id9"},
        {"<title>Other</title>", "https://picvo.example/a/..?grid", "Picvo"},
        {"no title", "noslash", "Picvo"},
        {"<title>" + std::string(500, 'n') + " - Album on Picvo</title>", "u", std::string(99, 'n')},
    };
    for (const Row &r : rows) {
        PICVOPARSE out;
        memset(&out, 0, sizeof out);
        GuardedText t(r.page.data(), r.page.size());
        // These pages hold no images, so the list is freed unread; the name has to be set even
        // when the rest of the page yields nothing.
        PicvoFreeList(PicvoReadAlbumPage(t.get(), r.url, &out));
        EXPECT_EQ(r.name, Utf8(out.wszName)) << r.page;
    }
}

TEST(Item, GifPage)
{
    Parsed p(PicvoReadGifPage, Page("picvo.example/CatGif"), "https://picvo.example/CatGif");
    ASSERT_TRUE(p.list != NULL);
    EXPECT_EQ(1, p.list->bSingle);
    // A single item is marked by bSingle and carries no byte size, unlike an album's list.
    EXPECT_EQ(0u, p.list->cbSize);
    EXPECT_EQ((std::vector<std::string>{"http://i.picvo.example/CatGif.mp4"}), p.Urls());
    EXPECT_EQ(u8"Кот", Utf8(p.out.wszName));
    EXPECT_EQ(u8"нажми \"загрузить\" для начала загрузки", Result(p.out));

    // The prefix ends inside the open src attribute, so each row supplies the address and its
    // closing quote.
    const std::string div = "<div class=\"video-elements\"><source src=\"";
    struct Row {
        std::string page;
        std::vector<std::string> urls;
    } rows[] = {
        {div + "https://v.example/a.mp4\" type=\"video/mp4\">", {"https://v.example/a.mp4"}},
        {div + "/v/a.mp4\" type=\"video/mp4\">", {"https://picvo.example/v/a.mp4"}},
        {div + "javascript:x\" type=\"video/mp4\">", {}},
        {div + "\" type=\"video/mp4\">", {}},
        {div + "//v.example/a.mp4\">\" type=\"", {}},
        {"<source src=\"//v.example/a.mp4\" type=\"video/mp4\">", {}},
        {div + "//v.example/a.mp4\" type=\"v\">" + Album("1", Entry("z", ".jpg")), {"http://v.example/a.mp4"}},
        {"<div class=\"video-elements\"></div>" + Album("1", Entry("z", ".jpg")), {"https://i.picvo.example/z.jpg"}},
    };
    // A full URL is kept, "//" gets http and "/v/a.mp4" gets the site's host. A source outside the
    // div is ignored. A usable video wins over album images on the same page; an empty div lets
    // the album through.
    for (const Row &r : rows) {
        Parsed q(PicvoReadGifPage, r.page, "https://picvo.example/x");
        EXPECT_EQ(r.urls, q.Urls()) << r.page;
    }

    // A source that joins into no http URL with a host, or holds a control character, is
    // taken as missing: the page is read as an album, and without one nothing is found.
    const std::string bad[] = {
        "///etc/x.mp4", "// v.example/a.mp4", "//", "//v.example/a\r\n.mp4", "//v.example/\r\nHost: x",
        "//v.example/a\t.mp4", "//v.example/a\x7f.mp4", "/v/a\r\n.mp4", "v/a\n.mp4",
    };
    // Each source is tried twice: alone, where nothing may be found, and with an album behind it,
    // where the album's image must be returned.
    for (const std::string &src : bad) {
        const std::string page = div + src + "\" type=\"video/mp4\">";
        Parsed none(PicvoReadGifPage, page, "https://picvo.example/x");
        EXPECT_EQ(std::vector<std::string>{}, none.Urls()) << src;
        EXPECT_EQ(u8"Ошибка разбора. Данных не найдено.", Result(none.out)) << src;
        Parsed album(PicvoReadGifPage, page + Album("1", Entry("z", ".jpg")), "https://picvo.example/x");
        EXPECT_EQ(std::vector<std::string>{"https://i.picvo.example/z.jpg"}, album.Urls()) << src;
        // The -1 makes a NULL list fail the comparison instead of being dereferenced.
        EXPECT_EQ(0, album.list ? album.list->bSingle : -1) << src;
    }
}

// The item address is made from the album address, not from the typed one. Code 1 means the text
// stays as typed, and such a text then has no item. The id starts behind the last slash even
// inside a query, so "Trip12?ref=x/y" gives y.
TEST(Addresses, AlbumAndItemUrls)
{
    struct Row {
        const char *typed;
        uint8_t code;
        const char *album;
        const char *item;
    } rows[] = {
        {"https://picvo.example/Trip12", 0, "https://picvo.example/a/Trip12?grid", "https://picvo.example/Trip12"},
        {"https://picvo.example/gallery/Trip12?ref=x/y", 0, "https://picvo.example/a/y?grid", "https://picvo.example/y"},
        {"https://picvo.example/a/Trip12?x", 0, "https://picvo.example/a/Trip12?grid", "https://picvo.example/Trip12"},
        {"Trip12", 1, "Trip12", NULL},
        {"https://picvo.example/", 1, "https://picvo.example/", NULL},
        {"https://picvo.example/?q", 1, "https://picvo.example/?q", NULL},
        {"", 1, "", NULL},
    };
    for (const Row &r : rows) {
        // The block has to come from the local heap, because PicvoAlbumUrl measures it with
        // LocalSize and may move it with LocalReAlloc. It is asked for at the bare length of the
        // text, so longer results have to grow it.
        char *u = (char *)LocalAlloc(LMEM_FIXED, strlen(r.typed) + 1);
        strcpy(u, r.typed);
        EXPECT_EQ(r.code, PicvoAlbumUrl(&u)) << r.typed;
        EXPECT_STREQ(r.album, u);
        // Starts as true so that the check below proves PicvoItemUrl clears it, also when it
        // returns NULL.
        bool noMemory = true;
        char *item = PicvoItemUrl(u, &noMemory);
        EXPECT_FALSE(noMemory);
        EXPECT_STREQ(r.item, item) << r.typed;
        LocalFree(item);
        LocalFree(u);
    }
    // 126 characters is the longest id accepted; one more reaches the limit of 127 and is refused
    // with code 1.
    std::string longId = "https://picvo.example/" + std::string(126, 'i');
    char *u = (char *)LocalAlloc(LMEM_FIXED, longId.size() + 1);
    strcpy(u, longId.c_str());
    EXPECT_EQ(0, PicvoAlbumUrl(&u));
    LocalFree(u);
    longId += "i";
    u = (char *)LocalAlloc(LMEM_FIXED, longId.size() + 1);
    strcpy(u, longId.c_str());
    EXPECT_EQ(1, PicvoAlbumUrl(&u));
    LocalFree(u);
    // In turn: a query that only begins with "?grid", no query, no slash at all, and a slash with
    // an empty id behind it.
    const char *notGrid[] = {"https://picvo.example/a/x?grid2", "https://picvo.example/a/x", "?grid", "x/?grid"};
    for (const char *n : notGrid) {
        bool noMemory;
        EXPECT_TRUE(PicvoItemUrl(n, &noMemory) == NULL) << n;
    }
}

TEST(Fixtures, EveryPrefixStaysInsideThePage)
{
    const char *files[] = {"picvo.example/a/Trip12@grid", "picvo.example/CatGif"};
    for (const char *f : files) {
        std::string page = Page(f);
        // The bound is inclusive, so the empty text and the whole page are parsed as well. Nothing
        // is asserted: a read past the cut faults and ends the test run.
        for (size_t n = 0; n <= page.size(); n++) {
            Parsed a(PicvoReadAlbumPage, page.substr(0, n));
            Parsed b(PicvoReadGifPage, page.substr(0, n));
        }
    }
}

} // namespace
