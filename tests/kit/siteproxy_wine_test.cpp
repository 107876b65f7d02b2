// The site proxy fixture under Wine: libcurl.dll reaches a fictitious host through it over
// HTTP (absolute form) and HTTPS (CONNECT), with several ranged connections, as the
// program does with "settings.ini" ProxyMoode=2.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <string>
#include "sitefixture.h"

namespace {

// libcurl aborts the transfer if the callback returns anything but the size it was handed.
size_t collect(char *p, size_t sz, size_t n, void *user)
{
    static_cast<std::string *>(user)->append(p, sz * n);
    return sz * n;
}

// Returns the HTTP status, or 0 when the transfer itself fails. The body is appended, so callers
// clear it between fetches.
long fetch(const SiteFixture &site, const std::string &url, std::string &body, const char *range = NULL)
{
    CURL *h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, site.proxy().c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    if (range) curl_easy_setopt(h, CURLOPT_RANGE, range);
    long status = 0;
    // CURLOPT_FAILONERROR is not set, so a 404 still counts as CURLE_OK and its status reaches the
    // caller.
    if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    return status;
}

TEST(SiteProxy, FictitiousHostOverHttpAndHttps)
{
    SiteFixture site("kit_wine");
    ASSERT_TRUE(site.ok()) << "site proxy not running";
    std::string data;
    // The bytes repeat every 256 positions. Since 1000 is not a multiple of 256, a reply starting
    // at offset 0 would not match the range check.
    for (int i = 0; i < 100000; i++) data += char(i * 31);
    site.Put("clips.example", "/v/1.mp4", data);
    site.Rule("404 clips.example/v/gone");
    std::string body;
    EXPECT_EQ(fetch(site, "http://clips.example/v/1.mp4", body), 200);
    EXPECT_TRUE(body == data);
    body.clear();
    // Both ends of a range are included, so 1000-1999 is 1000 bytes.
    EXPECT_EQ(fetch(site, "https://clips.example/v/1.mp4", body, "1000-1999"), 206);
    EXPECT_TRUE(body == data.substr(1000, 1000));
    body.clear();
    EXPECT_EQ(fetch(site, "http://clips.example/v/gone", body), 404);
    std::vector<std::string> pages = site.Pages();
    // Stops the test here if the count is wrong, before the list is indexed.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0], "GET http://clips.example/v/1.mp4");
    EXPECT_EQ(pages[1], "GET https://clips.example/v/1.mp4");
}

} // namespace

int main(int argc, char **argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    curl_global_cleanup();
    return rc;
}
