// Test helper: a proxy of the server kit's site fixture (scripts/siteproxy.py) of the test's
// own, serving a fixture folder under the kit's document root: one subfolder per site host,
// the rules file and the access log.
#ifndef QAVO_PLUGCOMMON_SITEFIXTURE_H
#define QAVO_PLUGCOMMON_SITEFIXTURE_H

#include <string>
#include <vector>

class SiteFixture {
public:
    // Makes (or reuses) QAVO_SITES_WIN\<name>, empties its rules and log, and opens a proxy
    // for it through the kit's control port. ok() tells whether that worked.
    explicit SiteFixture(const char *name);
    ~SiteFixture();
    SiteFixture(const SiteFixture &) = delete;
    SiteFixture &operator=(const SiteFixture &) = delete;

    bool ok() const { return port_ != 0; }
    // "127.0.0.1:PORT", the form of the "settings.ini" key ProxyHTTP.
    std::string proxy() const;
    const std::string &folder() const { return folder_; }
    // Serves data as http(s)://host/path (path with its leading '/'; folders are made).
    void Put(const std::string &host, const std::string &path, const std::string &data) const;
    // Appends one rule line: "404 host/path", "drop host/path", "302 host/path URL",
    // "hold host/path".
    void Rule(const std::string &line) const;
    // Removes the rule lines equal to line.
    void Unrule(const std::string &line) const;
    // The access log's lines so far.
    std::vector<std::string> Log() const;
    // The log lines' pages ("GET http://host/path", "GET https://host/path") in order.
    std::vector<std::string> Pages() const;

private:
    std::string folder_;
    int port_ = 0;
};

// One request to the kit's control port; the answer's body, empty on failure.
std::string SiteProxyControl(const std::string &pathAndQuery);

#endif
