// The comic sites: host patterns and the parsers of their page layouts. The hosts are
// placeholders under ".example"; "localhost" stays in the host list for loopback tests.
#include "pagrim.h"

const COMICSITE PagrimSites[PAGRIM_NSITES] = {
    {"comics1.example", PagrimParseSeriesPage, PagrimParseChapterPage},
    {"comics2.example", PagrimParseSeriesPage, PagrimParseChapterPage},
    {"comics3.example", PagrimParseSeriesPage, PagrimParseChapterPage},
    {"comics4.example", PagrimParseAltSeriesPage, PagrimParseAltChapterPage},
};

const char PagrimHostList[] = "comics1.example comics2.example comics3.example comics4.example localhost";
const wchar_t PagrimCredits[] = L"Разработчики Qavo";
