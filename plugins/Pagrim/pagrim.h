/* Pagrim, the comic plug-in: the records of an analysis (series, chapters, pages, covers),
 * the site table, the page parsers and the RTF converters. Records and their texts live on
 * the run-time heap and belong to the plug-in. Page texts are 8-bit (UTF-8); names and
 * titles are UTF-16. */
#ifndef PAGRIM_H
#define PAGRIM_H

#include <stdint.h>
#include <wchar.h>

#include "../../host/QavoPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parse result codes (PagrimParseErrorText gives their texts). */
#define PPR_OK          0
#define PPR_NOBLOCK     1
#define PPR_BADDATA     3
#define PPR_NOMEMORY    12
#define PPR_BADHTML     13
#define PPR_BADSCRIPT   14
#define PPR_BADRECORD   69

typedef struct PAGESTRUCT {
    char     *pszUrl;       /* the page image URL */
    uint32_t  cbUrl;        /* its size with the terminator */
    uint8_t   bSkip;        /* set at Load when the page's check box was off */
} PAGESTRUCT;

typedef struct COVERSTRUCT {
    char     *pszUrl;
    uint32_t  cbUrl;
} COVERSTRUCT;

typedef struct CHAPTERSTRUCT {
    char       *pszUrl;     /* chapter page URL; NULL once a parser that frees it ran */
    wchar_t    *wszTitle;   /* or NULL */
    int32_t     nVolume;
    int32_t     nChapter;
    uint32_t    nPages;     /* page records filled */
    PAGESTRUCT *pPages;     /* NULL until the chapter is parsed */
    uint8_t     bSkip;
    uint8_t     bParseCode;
    uint32_t    nPagesCap;  /* records allocated in pPages */
} CHAPTERSTRUCT;

typedef struct SERIESSTRUCT SERIESSTRUCT;
typedef uint8_t (*SERIESPARSER)(const char *page, SERIESSTRUCT *series);
typedef uint8_t (*CHAPTERPARSER)(const char *page, CHAPTERSTRUCT *chapter);

/* One per analysed task, in the private area behind its record. */
struct SERIESSTRUCT {
    const char    *pszUrl;      /* the series URL, borrowed while the series parser runs */
    uint32_t       cchUrl;
    wchar_t       *wszName;
    wchar_t       *wszEngName;
    wchar_t       *wszJpName;
    uint32_t       nRequests;   /* chapter loads since the last pause */
    int32_t        nPagesShown; /* pages listed in the chapter tree */
    uint32_t       nCovers;
    COVERSTRUCT   *pCovers;
    uint32_t       nChapters;   /* chapter records filled */
    CHAPTERSTRUCT *pChapters;   /* NULL until the series page gave a chapter */
    uint8_t        bParseCode;
    SERIESPARSER   pfnSeries;
    CHAPTERPARSER  pfnChapter;
    uint32_t       nChaptersCap;
    uint32_t       nCoversCap;
};

/* A row of the site table: a host pattern for IsThisSite and the parsers of its layout. */
typedef struct COMICSITE {
    const char    *szHost;
    SERIESPARSER   pfnSeries;
    CHAPTERPARSER  pfnChapter;
} COMICSITE;

#define PAGRIM_NSITES 4
extern const COMICSITE PagrimSites[PAGRIM_NSITES];
/* The about host list: the site hosts and "localhost". */
extern const char PagrimHostList[];
extern const wchar_t PagrimCredits[];

/* ---- parsers: 0 or a PPR_ code ---- */
uint8_t PagrimParseSeriesPage(const char *page, SERIESSTRUCT *series);
uint8_t PagrimParseChapterPage(const char *page, CHAPTERSTRUCT *chapter);
uint8_t PagrimParseAltSeriesPage(const char *page, SERIESSTRUCT *series);
uint8_t PagrimParseAltChapterPage(const char *page, CHAPTERSTRUCT *chapter);
/* Sets wszTitle from a chapter link's text (NULL when the text has no title); 12 when
 * memory runs out, else 0. */
uint8_t PagrimParseChapterTitle(CHAPTERSTRUCT *chapter, const char *text, int length);
const char *PagrimParseErrorText(uint8_t code);

/* ---- records ---- */
/* Make room for record index: 0 nothing to do, 1 grown (new records zeroed), 12 no memory
 * (the array unchanged). The capacity grows geometrically. */
uint8_t PagrimGrowChapters(SERIESSTRUCT *series, uint32_t index);
uint8_t PagrimGrowPages(CHAPTERSTRUCT *chapter, uint32_t index);
uint8_t PagrimGrowCovers(SERIESSTRUCT *series, uint32_t index);
void    PagrimFreeChapter(CHAPTERSTRUCT *chapter);
void    PagrimFreeSeries(SERIESSTRUCT *series);
/* A UTF-16 copy (run-time heap, terminated) of n bytes of UTF-8; NULL when out of memory. */
wchar_t *PagrimWiden(const char *text, int n);
/* A run-time heap copy of n bytes with a terminator; NULL when out of memory. */
char    *PagrimCopy(const char *text, size_t n);

/* ---- target paths ----
 * Characters of one path component taken from a page, at most. */
#define PAGRIM_COMPONENTMAX 100
/* The target of page index of a chapter: folder (ending in '\'), the series name, then
 * book<volume>\ch<chapter>, "-" and the title when titles is set and the chapter has one,
 * '\', the page number zero-padded to the digits of the chapter's page count and "-" when
 * renumber is set, and the URL's last segment without its query. Every piece taken from a
 * page is cleaned as one component. Returns the length, or -1 when the path would reach
 * MAX_PATH characters or cap. */
int PagrimPagePath(const wchar_t *folder, const wchar_t *name, const CHAPTERSTRUCT *ch, uint32_t page,
                   uint8_t titles, uint8_t renumber, wchar_t *out, int cap);

/* ---- RTF converters: 0, or 12 when memory ran out (the given text is then kept) ---- */
int PagrimTextToRtf(const wchar_t *text, char **rtf);
int PagrimHtmlToRtf(const char *html, char **rtf);

#ifdef __cplusplus
}
#endif

#endif /* PAGRIM_H */
