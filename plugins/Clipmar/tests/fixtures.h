// Pages of the served video sites, written from the markers their parsers look for. Shared
// by the parser tables and the end-to-end tests (which serve them through the site proxy).
#ifndef QAVO_CLIPMAR_TESTS_FIXTURES_H
#define QAVO_CLIPMAR_TESTS_FIXTURES_H

#include <string>
#include <vector>

struct FixturePage {
    const char *name;
    std::string url;   // where the page is served
    std::string text;  // UTF-8 page text
};

// Three levels of backslash escapes, as the XPlayer set-up carries its URLs.
std::string Escape3(const std::string &url);
// Every fixture page, one or more per site (multi-page sites in load order).
const std::vector<FixturePage> &FixturePages();
const FixturePage &Fixture(const char *name);

#endif
