// The server kit under Wine: libcurl.dll fetches the same file over HTTP, HTTPS (test CA
// trusted by the prefix) and FTP; an untrusted certificate is refused.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <windows.h>
#include <string>
#include "testfiles.h"

namespace {

using qtest::env;

size_t collect(char *p, size_t sz, size_t n, void *user)
{
    static_cast<std::string *>(user)->append(p, sz * n);
    return sz * n;
}

CURLcode fetch(const std::string &url, std::string &body)
{
    CURL *h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    return rc;
}

std::string fixture()
{
    std::string data;
    for (int i = 0; i < 200000; i++) data += char('a' + (i * 7919) % 26);
    EXPECT_TRUE(qtest::serve("kit/file.bin", data));
    return data;
}

TEST(ServerKit, SameBytesOverEveryProtocol)
{
    ASSERT_FALSE(env("QAVO_HTTP").empty()) << "server kit not running";
    std::string expected = fixture();
    for (const char *base : {"QAVO_HTTP", "QAVO_HTTPS", "QAVO_FTP"}) {
        std::string body;
        EXPECT_EQ(CURLE_OK, fetch(env(base) + "/kit/file.bin", body)) << base;
        EXPECT_TRUE(body == expected) << base << ": " << body.size() << " bytes";
    }
}

// Wine's Schannel accepts every server certificate (it does not validate chains), so this
// check is meaningful only on Windows itself.
bool underWine()
{
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != NULL;
}

TEST(ServerKit, UntrustedCertificateRefused)
{
    if (underWine()) GTEST_SKIP() << "Wine's Schannel does not validate certificates";
    std::string body;
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, fetch(env("QAVO_HTTPS_UNTRUSTED") + "/echoagent", body));
}

// libcurl is set up once before the tests and released before the process ends, as the
// program does.
class CurlEnvironment : public ::testing::Environment {
    void SetUp() override { ASSERT_EQ(CURLE_OK, curl_global_init(CURL_GLOBAL_DEFAULT)); }
    void TearDown() override { curl_global_cleanup(); }
};
const auto *curlEnv = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

} // namespace
