// Pieces the page parsers share.
#ifndef PAGRIM_PARSE_INTERNAL_H
#define PAGRIM_PARSE_INTERNAL_H

#include "pagrim.h"

// The scheme and host of the series URL ("https://host"), as a run-time heap text; NULL
// when the URL is too short to hold a host (the series parser's 69) or memory ran out.
char *PagrimSiteRoot(const SERIESSTRUCT *series);
// A link of a page as a full http or https URL on the run-time heap: joined to root when it
// is relative (root may be NULL: then only full URLs pass), with "name=value" behind it
// when param is given ("?" or "&" as the URL already has a query). NULL: refused (another
// scheme, empty) or out of memory; *noMemory tells which.
char *PagrimLinkUrl(const char *root, const char *href, int len, const char *param, bool *noMemory);
// Appends a page whose URL (run-time heap, taken over) is url; a URL that is no http or
// https URL is dropped. 0, or 12 when the array cannot grow (the URL is freed).
uint8_t PagrimAddPage(CHAPTERSTRUCT *chapter, char *url);
// The first script block, from "<script" to its "</script>", whose text holds marker;
// false when there is none.
bool PagrimFindScript(const char *page, const char *marker, const char **start, const char **end);
// The next "<a" that opens a link tag in [from, end), or NULL.
const char *PagrimFindLink(const char *from, const char *end);
// The decimal number at p in [p, end), clamped to 0 .. INT32_MAX; 0 without digits.
int32_t PagrimNumber(const char *p, const char *end);

#endif
