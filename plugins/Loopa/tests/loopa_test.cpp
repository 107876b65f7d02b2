// Loopa without windows: the clip page parser (video, sound track, schemes, "muted_"),
// every prefix before an unreadable page, and HasAction's answers.
#include <gtest/gtest.h>
#include <string>
#include "Loopa.h"
#include "guardpage.h"

namespace {

// Wraps the JSON in the exact tag the parser looks for. The HTML title is a decoy: rows without a
// JSON title expect an empty one.
std::string Page(const std::string &json)
{
    return u8"<html><head><title>Лоопа</title></head><body><script id='LoopaJson' type='text/json'>" + json +
           "</script></body></html>";
}

// The doubled "muted_" checks that each copy goes, and the Cyrillic title checks the UTF-8
// conversion. The prefix and HasAction tests use this page too.
const std::string kClip = Page(
    u8R"({"post":{"id":7,"title":"Кот и мяч","media":{"video":{"url":"https://cdn.loopa.example/v/muted_muted_abc.mp4","w":480},"looped_audio":"https://cdn.loopa.example/a/abc.mp3"}}})");

struct Row {
    const char *what;
    std::string page;
    int result;
    const wchar_t *title;
    // NULL means the parse must fail; title, sound and display are then not compared.
    const char *video;
    const char *sound;  // NULL: one item
    uint8_t display;
};

TEST(LoopaParse, Table)
{
    const Row rows[] = {
        {"absolute", kClip, VLR_OK, L"Кот и мяч", "https://cdn.loopa.example/v/abc.mp4", "https://cdn.loopa.example/a/abc.mp3",
         VLD_EXT | VLD_ABSOLUTE},
        {"protocol-relative", Page(R"({"video":{"url":"//cdn.loopa.example/v/muted_x.mp4"},"looped_audio":"//cdn.loopa.example/a/x.mp3"})"),
         VLR_OK, L"", "http://cdn.loopa.example/v/muted_x.mp4", "http://cdn.loopa.example/a/x.mp3", VLD_EXT},
        {"no sound", Page(R"({"title":"t","media":{"video":{"url":"https://cdn.loopa.example/v/y.mp4"}}})"), VLR_OK, L"t",
         "https://cdn.loopa.example/v/y.mp4", NULL, VLD_EXT | VLD_ABSOLUTE},
        {"foreign sound scheme", Page(R"({"video":{"url":"https://c.example/v.mp4"},"looped_audio":"javascript:x"})"), VLR_OK, L"",
         "https://c.example/v.mp4", NULL, VLD_EXT | VLD_ABSOLUTE},
        {"a sound key of a later script", Page(R"({"video":{"url":"https://c.example/v.mp4"}})") + Page(R"("looped_audio":"https://c.example/a.mp3")"),
         VLR_OK, L"", "https://c.example/v.mp4", NULL, VLD_EXT | VLD_ABSOLUTE},
        {"a line break in a protocol-relative video url", Page("{\"video\":{\"url\":\"//cdn.loopa.example/v/a\r\nHost: x.mp4\"}}"),
         VLR_NOTFOUND, NULL, NULL, NULL, 0},
        {"a control character in a schemeless sound url",
         Page("{\"video\":{\"url\":\"https://c.example/v.mp4\"},\"looped_audio\":\"c.example/a\x01.mp3\"}"), VLR_OK, L"",
         "https://c.example/v.mp4", NULL, VLD_EXT | VLD_ABSOLUTE},
        {"foreign video scheme", Page(R"({"video":{"url":"file:///C:/boot.ini"}})"), VLR_NOTFOUND, NULL, NULL, NULL, 0},
        {"url outside the video object", Page(R"({"video":{"w":1},"url":"https://c.example/v.mp4"})"), VLR_NOTFOUND, NULL, NULL, NULL, 0},
        {"unterminated title", Page(R"({"title":"cut)"), VLR_NOTFOUND, NULL, NULL, NULL, 0},
        {"no data script", "<html><script>{\"video\":{\"url\":\"https://c.example/v.mp4\"}}</script></html>", VLR_NOTFOUND, NULL,
         NULL, NULL, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The text ends right before unreadable memory, so a read past its end faults instead of
        // passing unnoticed.
        GuardedText page(r.page.data(), r.page.size());
        VIDEOLIST *v = NULL;
        EXPECT_EQ(LoopaParsePage(page.get(), &v), r.result);
        if (!r.video) {
            // A failed parse must leave the caller's pointer as it was, here NULL.
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        MEDIAITEM *items = (MEDIAITEM *)(v + 1);
        EXPECT_STREQ(v->wszTitle, r.title);
        EXPECT_EQ(v->bDisplay, r.display);
        EXPECT_EQ(v->bCloseHandles, 0);
        EXPECT_STREQ(items[0].pszUrl, r.video);
        EXPECT_EQ(items[0].bKind, MIK_VIDEO);
        EXPECT_STREQ(items[0].ext, "mp4");
        // Fatal on a mismatch, since items[1] is read next and holds a sound only when the count
        // is 2.
        ASSERT_EQ(v->nItems, r.sound ? 2 : 1);
        if (r.sound) {
            EXPECT_STREQ(items[1].pszUrl, r.sound);
            EXPECT_EQ(items[1].bKind, MIK_SOUND);
            EXPECT_STREQ(items[1].ext, "mp3");
        }
        LoopaFreeVideoList(v);
    }
}

TEST(LoopaParse, EveryPrefixBeforeAnUnreadablePage)
{
    // Runs from the empty page to the whole one. Once the video URL's closing quote is inside the
    // prefix the parse can succeed, even with the sound or the closing tag cut off.
    for (size_t n = 0; n <= kClip.size(); n++) {
        GuardedText page(kClip.data(), n);
        VIDEOLIST *v = NULL;
        int res = LoopaParsePage(page.get(), &v);
        EXPECT_TRUE(res == VLR_OK || res == VLR_NOTFOUND) << n;
        // A list comes back exactly when the code is VLR_OK, so no failure may leave one behind.
        EXPECT_EQ(res == VLR_OK, v != nullptr) << n;
        // For prefixes that fail, this also calls the release with NULL.
        LoopaFreeVideoList(v);
    }
}

TEST(LoopaParse, StripMuted)
{
    struct R {
        const char *in, *out;
    } rows[] = {{"a/muted_muted_b", "a/b"}, {"a/b", "a/b"}, {"muted_", ""}, {"mutemuted__x", "mute_x"}, {"", ""}};
    for (const R &r : rows) {
        // The function edits its argument in place, so each literal is copied to writable memory
        // first.
        char buf[64];
        strcpy(buf, r.in);
        EXPECT_STREQ(LoopaStripMuted(buf), r.out) << r.in;
    }
}

// A video URL of 48 MiB of "muted_": deleting each by moving the rest of the URL would be
// quadratic.
TEST(LoopaParse, ManyMutedStayLinear)
{
    std::string muted;
    // 50,331,648 bytes divided by 6 makes 8,388,608 copies.
    for (size_t n = 0; n < (48u << 20) / 6; n++) muted += "muted_";
    // The URL has to start with a scheme, because the parser strips "muted_" from absolute URLs
    // only.
    std::string text = Page(R"({"video":{"url":"https://c.example/)" + muted + R"(v.mp4"}})");
    GuardedText page(text.data(), text.size());
    VIDEOLIST *v = NULL;
    DWORD t0 = GetTickCount();
    EXPECT_EQ(LoopaParsePage(page.get(), &v), VLR_OK);
    // A linear pass takes well under a second; a quadratic one would take hours.
    EXPECT_LT(GetTickCount() - t0, 20000u);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(((MEDIAITEM *)(v + 1))->pszUrl, "https://c.example/v.mp4");
    LoopaFreeVideoList(v);
}

// The copy comes from LocalAlloc because the task's url and stream are released with LocalFree.
// The size counts the terminator.
char *LocalCopy(const std::string &s)
{
    char *p = (char *)LocalAlloc(LMEM_FIXED, s.size() + 1);
    memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Takes one task through the values of pAdv: NULL, a list, -1 and -2. The steps depend on their
// order, as each starts from the pAdv the one before left.
TEST(LoopaHasAction, CompleteMarksAndRelease)
{
    LDB t = {};
    // The capital letter checks that the host is matched without regard to case; the URL itself
    // must come back unchanged.
    t.url = LocalCopy("http://Loopa.example/v/Abc");
    t.stream = LocalCopy(kClip);
    // Marks the page as held in stream; with the flag cleared further down, HasAction analyses
    // nothing.
    t.flags = LDBF_INMEMORY;
    EXPECT_EQ(HasAction(&t, HA_COMPLETE, NULL), HAR_SETUP);
    EXPECT_STREQ(t.url, "http://Loopa.example/v/Abc");
    ASSERT_TRUE(vlIsRecord(t.pAdv));
    EXPECT_EQ(((VIDEOLIST *)t.pAdv)->status, 0);
    EXPECT_EQ(HasAction(&t, 404, NULL), 0);  // frees the record
    EXPECT_EQ(t.pAdv, (void *)(intptr_t)-1);
    // The page is still there and valid, yet -1 keeps it from being analysed a second time.
    EXPECT_EQ(HasAction(&t, HA_COMPLETE, NULL), 0);
    EXPECT_EQ(t.pAdv, (void *)(intptr_t)-1);
    t.pAdv = (void *)(intptr_t)-2;  // put aside with "Позже"
    // The first completion after being put aside only turns -2 into -1, without an analysis.
    EXPECT_EQ(HasAction(&t, HA_COMPLETE, NULL), 0);
    EXPECT_EQ(t.pAdv, (void *)(intptr_t)-1);
    t.pAdv = (void *)(intptr_t)-2;
    // Release resets the marker to NULL, which lets the next completion analyse again.
    EXPECT_EQ(HasAction(&t, HA_RELEASE, NULL), 0);
    EXPECT_EQ(t.pAdv, nullptr);

    // A failed page keeps its code in a record only when there is one: none here.
    LocalFree(t.stream);
    t.stream = LocalCopy("<html></html>");
    EXPECT_EQ(HasAction(&t, HA_COMPLETE, NULL), 0);
    EXPECT_EQ(t.pAdv, nullptr);
    // Another host: 28, no record.
    LocalFree(t.url);
    // The clip host's name appears only in the path here, while the host itself is another.
    t.url = LocalCopy("http://other.example/loopa.example");
    EXPECT_EQ(HasAction(&t, HA_COMPLETE, NULL), 0);
    // No page in memory (the bound video task's own completion).
    LocalFree(t.url);
    t.url = LocalCopy("http://loopa.example/v/1");
    t.flags = 0;
    EXPECT_EQ(HasAction(&t, HA_COMPLETE, NULL), 0);
    EXPECT_EQ(t.pAdv, nullptr);
    LocalFree(t.url);
    LocalFree(t.stream);

    PLUGINABOUT a = {};
    a.bRequest = 0x0F;
    // Filled in beforehand so that the NULL expected below shows GetAbout cleared the field; a
    // zeroed struct could not tell.
    a.wszDescription = (wchar_t *)L"x";
    EXPECT_EQ(GetAbout(&a), 1);
    EXPECT_STREQ(a.szDomains, "loopa.example");
    EXPECT_STREQ(a.wszName, L"Лоопа");
    EXPECT_EQ(a.wszDescription, nullptr);
    EXPECT_EQ(a.wszCredits, nullptr);
}

} // namespace
