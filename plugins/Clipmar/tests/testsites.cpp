// The site table of the HasAction tests: the plug-in's own, and one host more,
// "next.example", whose stand-in parser asks for its page's text as the next page's URL,
// whatever that text is.
#define ClipmarFindParser clipmarTableParser
#include "sites.cpp"
#undef ClipmarFindParser

static int8_t nextIsThePage(char *, VIDEOLIST **)
{
    return VLR_MORE;
}

CLIPMARPARSER ClipmarFindParser(const char *lowerUrl)
{
    if (lowerUrl && strncmp(lowerUrl, "http://next.example/", 20) == 0) return nextIsThePage;
    return clipmarTableParser(lowerUrl);
}
