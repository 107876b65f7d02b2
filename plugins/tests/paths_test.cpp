// The target paths of both plug-ins from one table of names, titles and URLs: the expected
// paths of ordinary pages, and for hostile ones a path that stays under the folder, within
// MAX_PATH, with no "..", control character or device name in it.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "PlugCommon.h"
#include "QavoEngine.h"
#include "VideoPanel.h"
#include "devicecases.h"
#include "testfiles.h"
#include "pagrim.h"
#include "picvo.h"

namespace {

const wchar_t FOLDER[] = L"C:\\Загрузки\\";

struct Piece {
    const wchar_t *name;   // edit 100
    const wchar_t *title;  // chapter title (Pagrim)
    const char *url;       // page or image URL
};

const Piece HOSTILE[] = {
    {L"..\\..\\x", L"..\\..\\y", "https://h.example/a/..%5C..%5Cz.jpg"},
    {L"..", L"..", "https://h.example/a/.."},
    {L".", L"\\", "https://h.example/a/."},
    {L"", L"", "https://h.example/"},
    {L"CON", L"NUL", "https://h.example/a/COM1"},
    {L"aux.txt", L"lpt1.x", "https://h.example/prn.jpg?name=/../../evil"},
    {L"a:b*c?d\"e<f>g|h", L"x/y\\z", "https://h.example/a\\..\\b.jpg"},
    {L"tab\tname\x01\x1f", L"line\r\nbreak", "https://h.example/c\x01\x1f.jpg"},
    {L"trailing dots...", L"trailing blanks   ", "https://h.example/x.jpg.  "},
    {L"C:\\Windows", L"\\\\server\\share", "file:///C:/boot.ini"},
    {L"\x0441\x0435\x0440\x0438\x044f", L"\xAC00", "https://h.example/\xD0\x96.j:pg"},
};

std::wstring LongText(wchar_t c, size_t n)
{
    return std::wstring(n, c);
}

// The checks every result must pass.
void ExpectSafe(const std::wstring &path, const char *what)
{
    EXPECT_LT(path.size(), (size_t)MAX_PATH) << what;
    EXPECT_EQ(0, path.compare(0, wcslen(FOLDER), FOLDER)) << what;
    EXPECT_EQ(1, pcIsUnderFolderW(FOLDER, path.c_str())) << what;
    EXPECT_EQ(std::wstring::npos, path.find(L"..\\")) << what;
    EXPECT_NE(L'.', path.back()) << what;
    for (wchar_t c : path)
        EXPECT_TRUE(c >= 0x20) << what;
}

std::wstring PagrimPath(const wchar_t *name, const wchar_t *title, const char *url, int vol, int chap,
                        uint32_t page, uint32_t pages, bool titles, bool renumber)
{
    CHAPTERSTRUCT ch;
    memset(&ch, 0, sizeof ch);
    ch.nVolume = vol;
    ch.nChapter = chap;
    ch.wszTitle = (wchar_t *)title;
    std::vector<PAGESTRUCT> pg(pages);
    for (PAGESTRUCT &p : pg)
        p.pszUrl = (char *)url;
    ch.pPages = pg.data();
    ch.nPages = pages;
    wchar_t out[MAX_PATH + 8];
    int n = PagrimPagePath(FOLDER, name, &ch, page, titles, renumber, out, MAX_PATH + 8);
    return n < 0 ? L"(too long)" : std::wstring(out, n);
}

std::wstring PicvoPath(const wchar_t *name, const char *url, uint32_t index, uint32_t count, bool single)
{
    wchar_t out[MAX_PATH + 8];
    int n = PicvoImagePath(FOLDER, name, url, index, count, single, out, MAX_PATH + 8);
    return n < 0 ? L"(too long)" : std::wstring(out, n);
}

TEST(Paths, OrdinaryPages)
{
    EXPECT_EQ(L"C:\\Загрузки\\Небо\\book2\\ch15-Конец\\007-p7.jpg",
              PagrimPath(L"Небо", L"Конец", "https://img.example/x/p7.jpg", 2, 15, 7, 120, true, true));
    EXPECT_EQ(L"C:\\Загрузки\\Небо\\book2\\ch15\\p7.jpg",
              PagrimPath(L"Небо", L"Конец", "https://img.example/x/p7.jpg?t=1", 2, 15, 7, 120, false, false));
    EXPECT_EQ(L"C:\\Загрузки\\Небо\\book0\\ch0\\0-p.png",
              PagrimPath(L"Небо", NULL, "https://img.example/p.png", 0, 0, 0, 9, true, true));
    EXPECT_EQ(L"C:\\Загрузки\\Небо\\book1\\ch1\\whole", PagrimPath(L"Небо", NULL, "whole", 1, 1, 0, 1, true, false));

    EXPECT_EQ(L"C:\\Загрузки\\Trip\\00.jpg", PicvoPath(L"Trip", "https://i.example/a.jpg", 0, 12, false));
    EXPECT_EQ(L"C:\\Загрузки\\Trip\\11.png", PicvoPath(L"Trip", "https://i.example/b.png", 11, 12, false));
    EXPECT_EQ(L"C:\\Загрузки\\Cat.mp4", PicvoPath(L"Cat", "http://i.example/Cat.mp4", 0, 1, true));
    struct Digits {
        uint32_t count, index;
        const wchar_t *file;
    } digits[] = {{9, 0, L"0"}, {9, 8, L"8"}, {10, 0, L"00"}, {10, 9, L"09"}, {100, 0, L"000"}, {100, 99, L"099"}};
    for (const Digits &d : digits)
        EXPECT_EQ(std::wstring(L"C:\\Загрузки\\T\\") + d.file + L".gif",
                  PicvoPath(L"T", "https://i.example/x.gif", d.index, d.count, false));
    // The extension: letters and digits only, at most 8; none without a dot.
    EXPECT_EQ(L"C:\\Загрузки\\T\\0.jpg", PicvoPath(L"T", "https://i.example/x.j:pg", 0, 1, false));
    EXPECT_EQ(L"C:\\Загрузки\\T\\0.abcdefgh", PicvoPath(L"T", "https://i.example/x.abcdefghijk", 0, 1, false));
    EXPECT_EQ(L"C:\\Загрузки\\T\\0", PicvoPath(L"T", "https://i.example/noext", 0, 1, false));
    EXPECT_EQ(L"C:\\Загрузки\\T\\0", PicvoPath(L"T", "https://i.example/x.", 0, 1, false));
    EXPECT_EQ(L"C:\\Загрузки\\T\\0", PicvoPath(L"T", "https://i.example/a.b/c?x=.jpg", 0, 1, false));
}

TEST(Paths, HostilePiecesStayUnderTheFolder)
{
    for (const Piece &p : HOSTILE) {
        for (int flags = 0; flags < 4; flags++) {
            std::wstring a = PagrimPath(p.name, p.title, p.url, -5, 0x7FFFFFFF, 3, 1000, flags & 1, flags & 2);
            ExpectSafe(a, p.url);
        }
        ExpectSafe(PicvoPath(p.name, p.url, 5, 1000, false), p.url);
        ExpectSafe(PicvoPath(p.name, p.url, 0, 1, true), p.url);
    }
}

// Long names and titles are cut to one component's length; a path that still does not
// fit is refused, never cut into another folder.
TEST(Paths, LengthLimits)
{
    std::wstring name = LongText(L'n', 300), title = LongText(L't', 300);
    std::string url = "https://h.example/" + std::string(300, 'u') + ".jpg";
    std::wstring a = PagrimPath(name.c_str(), title.c_str(), "https://h.example/p.jpg", 1, 1, 0, 1, true, true);
    ExpectSafe(a, "long Pagrim pieces");
    EXPECT_EQ(L"C:\\Загрузки\\" + LongText(L'n', PAGRIM_COMPONENTMAX) + L"\\book1\\ch1-" +
                  LongText(L't', PAGRIM_COMPONENTMAX) + L"\\0-p.jpg", a);
    // With the page's long URL tail as well, the whole no longer fits: refused.
    EXPECT_EQ(L"(too long)", PagrimPath(name.c_str(), title.c_str(), url.c_str(), 1, 1, 0, 1, true, true));
    std::wstring b = PicvoPath(name.c_str(), url.c_str(), 0, 1, true);
    ExpectSafe(b, "long Picvo name");

    // A long URL tail keeps its first characters: pages of one chapter stay apart.
    for (size_t n : {PAGRIM_COMPONENTMAX - 10, PAGRIM_COMPONENTMAX + 40, 4 * PAGRIM_COMPONENTMAX}) {
        std::string page = "https://h.example/" + std::string(n, 'u') + "-1.jpg";
        std::wstring c = PagrimPath(L"name", NULL, page.c_str(), 1, 1, 0, 1, false, false);
        std::wstring file = LongText(L'u', n) + L"-1.jpg";
        EXPECT_EQ(L"C:\\Загрузки\\name\\book1\\ch1\\" + file.substr(0, PAGRIM_COMPONENTMAX), c) << n;
    }

    // A deep folder: the result fits exactly or is refused.
    std::wstring deep = L"C:\\" + LongText(L'd', 200) + L"\\";
    wchar_t out[MAX_PATH + 8];
    CHAPTERSTRUCT ch;
    memset(&ch, 0, sizeof ch);
    PAGESTRUCT pg = {(char *)url.c_str(), 0, 0};
    ch.pPages = &pg;
    ch.nPages = 1;
    ch.wszTitle = (wchar_t *)title.c_str();
    EXPECT_EQ(-1, PagrimPagePath(deep.c_str(), L"name", &ch, 0, 1, 1, out, MAX_PATH + 8));
    EXPECT_EQ(-1, PicvoImagePath(deep.c_str(), name.c_str(), url.c_str(), 0, 1, 1, out, MAX_PATH + 8));
    int n = PicvoImagePath(deep.c_str(), L"ok", "https://h.example/a.jpg", 0, 1, 1, out, MAX_PATH + 8);
    EXPECT_EQ((int)deep.size() + 6, n);
}

// Every device name, as a page gives it (a UTF-8 title, a URL's last segment, a name typed
// into the panel), comes out as a target the engine opens: cleaned with a '_' in front in
// each plug-in, and the near misses unchanged.
TEST(Paths, EveryDeviceNameBecomesATargetTheEngineTakes)
{
    for (const qtest::DeviceCase &c : qtest::deviceCases()) {
        const std::wstring name = c.name, want = c.device ? L"_" + name : name;
        const std::string utf8 = qtest::narrow(name, CP_UTF8);
        SCOPED_TRACE(utf8);
        const std::wstring folder = FOLDER;

        // Picvo: the album's title names its folder, the item's title its one file.
        const std::string page = "<title>" + utf8 + " - Album on Picvo</title>";
        PICVOPARSE out;
        memset(&out, 0, sizeof out);
        PicvoFreeList(PicvoReadAlbumPage(page.c_str(), "https://picvo.example/a/x?grid", &out));
        EXPECT_EQ(want, std::wstring(out.wszName));
        std::wstring album = PicvoPath(out.wszName, "https://i.example/a.jpg", 0, 1, false);
        std::wstring single = PicvoPath(out.wszName, "https://i.example/a.mp4", 0, 1, true);
        EXPECT_EQ(folder + want + L"\\0.jpg", album);
        EXPECT_EQ(folder + want + L".mp4", single);
        EXPECT_EQ(1, cfIsSafeTargetPathW(album.c_str()));
        EXPECT_EQ(1, cfIsSafeTargetPathW(single.c_str()));
        EXPECT_EQ(folder + want + L".mp4", PicvoPath(name.c_str(), "https://i.example/a.mp4", 0, 1, true));

        // Pagrim: the series name and the page's URL segment (UTF-8).
        std::string url = "https://img.example/x/" + utf8;
        std::wstring pg = PagrimPath(name.c_str(), NULL, url.c_str(), 1, 1, 0, 1, false, false);
        EXPECT_EQ(folder + want + L"\\book1\\ch1\\" + want, pg);
        EXPECT_EQ(1, cfIsSafeTargetPathW(pg.c_str()));

        // The video plug-ins: the title with and without the item's extension.
        wchar_t file[MAX_PATH];
        vpMakeFileName(name.c_str(), "mp4", NULL, file);
        EXPECT_EQ(want + L".mp4", std::wstring(file));
        EXPECT_EQ(1, cfIsSafeTargetPathW((folder + file).c_str()));
        vpMakeFileName(name.c_str(), NULL, NULL, file);
        EXPECT_EQ(want, std::wstring(file));
        EXPECT_EQ(1, cfIsSafeTargetPathW((folder + file).c_str()));
    }
}

} // namespace
