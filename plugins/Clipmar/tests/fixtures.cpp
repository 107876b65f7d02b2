/*
 * Builds sample pages for the video sites once and hands them out by name. makePages assembles the
 * list, FixturePages keeps it for the rest of the run, and Fixture searches it. Each page mixes
 * the data a parser has to pick up with decoys, duplicates or escapes it has to cope with, and the
 * expected labels, names and URLs in the tests depend on those details. Changing a page's text
 * therefore means checking the tests that name it.
 */
#include "fixtures.h"
#include <string.h>

// Each pass puts a backslash before every backslash and slash, so one "/" is preceded by 1, then
// 3, then 7 backslashes after the three passes. Other characters stay as they are.
std::string Escape3(const std::string &url)
{
    std::string s = url;
    for (int level = 0; level < 3; level++) {
        std::string e;
        for (char c : s) {
            if (c == '\\' || c == '/') e += '\\';
            e += c;
        }
        s = e;
    }
    return s;
}

// The raw strings use "~" as delimiter because page text may itself contain a closing bracket
// followed by a quote, as in "(HD)", which would end a plain raw string. Backslashes reach the
// page unchanged, so "\/" stays two characters.
static std::vector<FixturePage> makePages()
{
    std::vector<FixturePage> p;
    // The lower quality comes first and only its URL has escaped slashes; the list is still
    // expected as 720p, 480p.
    p.push_back({"jwsources", "http://jwclips.example/watch/1",
                 u8R"~(<html><head><title>Морской закат - jwclips.example</title></head><body>
<script type="text/javascript">
jwplayer("mediaplayer").setup({
  width: 640,
  sources: [{ file: "http:\/\/cdn.jwclips.example\/v\/480.mp4", label: "Standard Quality"},{ file: "http://cdn.jwclips.example/v/720.mp4", label: "high quality"}]
});
</script></body></html>)~"});
    // No quality label is given, so the expected "360p" matches the height in the player's set-up.
    p.push_back({"jwfile", "http://filmbox.example/film/77",
                 u8R"~(<html><head><title>Старый фильм | Filmbox</title></head><body>
<script type="text/javascript">jwplayer('thisPlayer').setup({ file: 'http://media.filmbox.example/f/77.mp4', height: '360', width: '640' });</script>
</body></html>)~"});
    p.push_back({"flashvarsdefs", "http://www.vidrama.example/view/3",
                 u8R"~(<html><body><script type="text/javascript">var flashvars_119053001 = {"video_title":"Vidrama clip","mediaDefinitions":[{"quality":"720","videoUrl":"http:\/\/cdn.vidrama.example\/720.mp4"},{"quality":"480","videoUrl":"http:\/\/cdn.vidrama.example\/480.mp4"}]};</script></body></html>)~"});
    // 480p occurs twice, and the source element's URL is the one expected, with "&amp;" turned
    // into "&". The name comes from the script's title, "(HD)" included, and not from the title
    // tag.
    p.push_back({"flvplayer", "http://flvzone.example/v/7",
                 u8R"~(<html><head><title>Речной трамвай | Flvzone Free Videos</title></head><body>
<div id="flvzone_flv_player"><video><source src="http://cdn.flvzone.example/media/480p_1200k_7.mp4?validfrom=1&amp;validto=2&amp;hash=x" type="video/mp4"></video></div>
<script>flvzone.createPlayer('flvzone_flv_player', { mediaDefinition: [{"quality":"480","videoUrl":"http:\/\/cdn.flvzone.example\/media\/480.mp4"},{"quality":"720","videoUrl":"http:\/\/cdn.flvzone.example\/media\/720.mp4"}], title: "Речной трамвай (HD)" });</script>
</body></html>)~"});
    p.push_back({"ogvideo", "http://ogcast.example/live/5",
                 u8R"~(<html><head><meta property="og:type" content="video"><meta property="og:title" content="Прямой эфир"><meta property="og:video" content="http://media.ogcast.example/live/5.mp4"></head></html>)~"});
    // Five usable URLs shrink to three entries: 720 is listed twice, 480 appears in both places,
    // 240 only as a key, and the key set to false gives none.
    p.push_back({"flashvarsquality", "http://qualitube.example/q/11",
                 u8R"~(<html><head><title>Q clip - Porn Video</title></head><body><script>var flashvars = {"video_title":"","mediaDefinition":[{"quality":"720","videoUrl":"https:\/\/cdn.qualitube.example\/720.mp4"},{"quality":"720","videoUrl":"https:\/\/cdn.qualitube.example\/720b.mp4"},{"quality":"480","videoUrl":"https:\/\/cdn.qualitube.example\/480.mp4"}],"quality_1080p":false,"quality_240p":"https:\/\/cdn.qualitube.example\/240.mp4","quality_480p":"https:\/\/cdn.qualitube.example\/480x.mp4"};</script></body></html>)~"});
    p.push_back({"clipconfig1", "https://clipcove.example/9",
                 u8R"~(<html><head><title>Горы on Clipcove</title></head><body><script>window.clipcove.clip_page_config = {"clip":{"id":9,"title":"Горы \u0026 реки","uploader":{"name":"x"}},"player":{"config_url":"https:\/\/player.clipcove.example\/video\/9\/config?s=1"}};</script></body></html>)~"});
    p.push_back({"clipconfig2", "https://player.clipcove.example/video/9/config?s=1",
                 R"~({"request":{"files":{"progressive":[{"profile":1,"width":640,"url":"https://cdn.clipcove.example/9/360.mp4","height":360,"quality":"360p"},{"profile":2,"width":1280,"url":"https://cdn.clipcove.example/9/720.mp4","height":720,"quality":"720p"}]}},"video":{"title":"x"}})~"});
    // The twitter:title wins over the title tag, whose text "ignored" would show up in the name if
    // it did not.
    p.push_back({"videomodel", "http://www.vmodel.example/video/1",
                 u8R"~(<html><head><meta name="twitter:title" content="Модель"><title>ignored</title></head><body><script id="initials-script">window.initials={"videoModel":{"id":1,"sources":{"mp4":{"480p":"https:\/\/cdn.vmodel.example\/1\/480.mp4","1080p":"https:\/\/cdn.vmodel.example\/1\/1080.mp4"},"webmvideo":{"720p":"https:\/\/cdn.vmodel.example\/1\/720.webm"}},"download":{}}};</script></body></html>)~"});
    // videoUrls is a JSON text inside a string, hence the escaped quotes and the deeper escaping
    // of its URLs, while sources beside it is a plain object with other qualities.
    p.push_back({"xplayer", "http://www.vmodel.example/video/2",
                 u8R"~(<html><head><title data-x="1">Икс: Free Porn 4d es</title></head><body><script>var Player = new XPlayer({"id":2,"videoUrls":"{\"480p\":[\")~" +
                     Escape3("https://cdn.vmodel.example/2/480.flv") + R"~(\"],\"720p\":[\")~" +
                     Escape3("https://cdn.vmodel.example/2/720.flv") +
                     R"~(\"]}", sources: {"360p":"https:\/\/cdn.vmodel.example\/2\/360.mp4","240p":"https:\/\/cdn.vmodel.example\/2\/240.mp4"}, x: 1});</script></body></html>)~"});
    p.push_back({"noflash", "http://www.vmodel.example/video/3",
                 R"~(<html><body><div class="noFlash"><p>No player</p><a href="https://cdn.vmodel.example/3/clip.mp4">clip</a></div></body></html>)~"});
    p.push_back({"html5player", "http://www.html5vid.example/video5",
                 u8R"~(<html><body><embed type="application/x-shockwave-flash" src="/p.swf" flashvars="id=1&amp;flv_url=https%3A%2F%2Fcdn.html5vid.example%2F5%2Fold.flv&amp;x=1">
<script>
var html5player = new HTML5Player('html5video', '5');
html5player.setVideoTitle('Старое кино');
html5player.setVideoUrlLow('https://cdn.html5vid.example/5/low.mp4');
html5player.setVideoUrlHigh('https://cdn.html5vid.example/5/high.mp4');
html5player.setVideoHLS('https://cdn.html5vid.example/5/hls.m3u8');
</script></body></html>)~"});
    p.push_back({"iframe", "http://frm.example/topic/12",
                 R"~(<html><body><p>Look:</p><iframe src="//www.filedepot.example/embed/abc" width="640"></iframe></body></html>)~"});
    // The next address ends before "&type=flv", so "info?file=abc" is what gets loaded.
    p.push_back({"direct1", "http://www.filedepot.example/embed/abc",
                 R"~(<html><body><script>var player = player.init('http://api.filedepot.example/info?file=abc&type=flv&x=1');</script></body></html>)~"});
    // Plain text with real line breaks, so not a raw string. The title here becomes the file's
    // name, and "?adlt=1" is added to the link before it is loaded.
    p.push_back({"direct2", "http://api.filedepot.example/info?file=abc",
                 u8"Array\n(\n[title] => Кино с форума\n[link] => http://www.filedepot.example/file/abc\n[size] => 1\n)\n"});
    p.push_back({"direct3", "http://www.filedepot.example/file/abc?adlt=1",
                 R"~(<html><body><form><input type="hidden" name="direct_link" value="http://www.filedepot.example/files/abc.mp4"></form></body></html>)~"});
    return p;
}

const std::vector<FixturePage> &FixturePages()
{
    // Built on the first call and not changed afterwards, so references returned by Fixture stay
    // valid until the program ends.
    static std::vector<FixturePage> pages = makePages();
    return pages;
}

const FixturePage &Fixture(const char *name)
{
    for (const FixturePage &p : FixturePages())
        if (strcmp(p.name, name) == 0) return p;
    // An unknown name yields a page with empty text and not a crash, so a misspelt name shows up
    // as a failed parse in the test that uses it.
    static FixturePage none = {"", "", ""};
    return none;
}
