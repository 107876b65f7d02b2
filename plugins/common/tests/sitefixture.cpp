/*
 * Sets up a folder of pages, rules and a log, and asks a control server on the loopback address
 * for a proxy that serves it. The port from that answer doubles as the success mark: zero means no
 * proxy, and the destructor then has nothing to close. After construction, tests steer the proxy
 * and learn what it did through files alone, adding pages and rules and reading the log back.
 */
#include "sitefixture.h"

#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include "testfiles.h"

namespace {

// Works byte by byte: "C:\a b" becomes "C%3A%5Ca%20b". The unsigned type keeps bytes above 0x7F
// valid for isalnum and two digits long in hex.
std::string urlEncode(const std::string &s)
{
    std::string r;
    char hex[4];
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') {
            r += (char)c;
        } else {
            snprintf(hex, sizeof hex, "%%%02X", c);
            r += hex;
        }
    }
    return r;
}

} // namespace

std::string SiteProxyControl(const std::string &pathAndQuery)
{
    std::string proxy = qtest::env("QAVO_SITEPROXY");
    size_t colon = proxy.find(':');
    if (colon == std::string::npos) return "";
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa)) return "";
    std::string reply;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    // Only the port is taken from the variable; the connection goes to the loopback address
    // whatever host stands before the colon.
    a.sin_port = htons((u_short)atoi(proxy.c_str() + colon + 1));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s != INVALID_SOCKET && connect(s, (sockaddr *)&a, sizeof a) == 0) {
        // An HTTP/1.0 request without keep-alive lets the server end the answer by closing, which
        // is what stops the read loop below.
        std::string req = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: control\r\n\r\n";
        send(s, req.data(), (int)req.size(), 0);
        char buf[4096];
        int n;
        while ((n = recv(s, buf, sizeof buf, 0)) > 0) reply.append(buf, n);
    }
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    size_t body = reply.find("\r\n\r\n");
    // The status line must begin with "HTTP/1.1 200", though the request is 1.0. The body starts
    // four characters on, past the blank line.
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || body == std::string::npos) return "";
    return reply.substr(body + 4);
}

SiteFixture::SiteFixture(const char *name)
{
    std::string sites = qtest::env("QAVO_SITES_WIN");
    if (sites.empty()) return;
    folder_ = sites + "\\" + name;
    // The folder made, its log and rules emptied.
    if (!qtest::writeFile(qtest::widen(folder_ + "\\proxy.log"), "") ||
        !qtest::writeFile(qtest::widen(folder_ + "\\proxy.rules"), ""))
        return;
    std::string r = SiteProxyControl("/open?root=" + urlEncode(folder_));
    // "port=8123" gives 8123; an empty answer leaves port_ at 0.
    if (r.compare(0, 5, "port=") == 0) port_ = atoi(r.c_str() + 5);
}

SiteFixture::~SiteFixture()
{
    if (port_) SiteProxyControl("/close?port=" + std::to_string(port_));
}

std::string SiteFixture::proxy() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

void SiteFixture::Put(const std::string &host, const std::string &path, const std::string &data) const
{
    // Host "a.com" and path "/x/y.html" become "a.com\x\y.html" under the fixture folder.
    std::string full = folder_ + "\\" + host + path;
    for (char &c : full)
        if (c == '/') c = '\\';
    qtest::writeFile(qtest::widen(full), data);
}

void SiteFixture::Rule(const std::string &line) const
{
    FILE *f = fopen((folder_ + "\\proxy.rules").c_str(), "ab");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

// Reads the whole file, then rewrites it without the matching lines. Line ends are stripped before
// comparing, and duplicates of the rule all go.
void SiteFixture::Unrule(const std::string &line) const
{
    std::string path = folder_ + "\\proxy.rules", kept;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return;
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) {
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        if (l != line) kept += l + "\n";
    }
    fclose(f);
    f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(kept.data(), 1, kept.size(), f);
    fclose(f);
}

std::vector<std::string> SiteFixture::Log() const
{
    std::vector<std::string> lines;
    FILE *f = fopen((folder_ + "\\proxy.log").c_str(), "rb");
    if (!f) return lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) {
        std::string l = buf;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    fclose(f);
    return lines;
}

std::vector<std::string> SiteFixture::Pages() const
{
    std::vector<std::string> pages;
    for (const std::string &l : Log()) {
        size_t m = l.find(" GET ");
        if (m == std::string::npos) continue;
        size_t e = l.find(" status=", m);
        pages.push_back(l.substr(m + 1, e == std::string::npos ? std::string::npos : e - m - 1));
    }
    return pages;
}
