/* Clipmar: the video plug-in. Its site table names a page parser per host; the parsers
 * fill a VIDEOLIST (VideoList.h) from the page the host fetched into memory, or put the URL
 * of a further page at the start of the page buffer. */
#ifndef QAVO_CLIPMAR_H
#define QAVO_CLIPMAR_H

#include "VideoList.h"

/* A page parser: the page text (NUL-terminated, writable) and the task's record by
 * reference. Returns VLR_OK, VLR_NOTFOUND, VLR_NOMEM or VLR_MORE (the next page's URL now
 * stands at the start of the page). */
typedef int8_t (*CLIPMARPARSER)(char *page, VIDEOLIST **pRecord);

/* The task's pAdv besides NULL, a VIDEOLIST and -1 (the page was not found): */
#define CLIPMAR_FURTHER ((void *)(intptr_t)-2)  /* a page without a record asked for the next one */
#define CLIPMAR_ENDED   ((void *)(intptr_t)-3)  /* the dialog closed while the analysis was pending */

typedef struct VIDEOSITE {
    const char   *pattern;   /* IsThisSite pattern ("~" prefix: anywhere up to the host's end) */
    CLIPMARPARSER parser;
} VIDEOSITE;

/* ---- the site table and the site texts (sites.cpp) ---- */
#define CLIPMAR_SITES 16
extern const VIDEOSITE ClipmarSites[CLIPMAR_SITES];
extern const char ClipmarDomains[];          /* the about host list */
extern const char ClipmarDirectFiles[];      /* a direct-file path of site 12 */
extern const char *const ClipmarJwSuffixes[];   /* title suffixes of sites 1 and 2, NULL-ended */
extern const char ClipmarJwFileSuffix[];     /* site 3 */
extern const char ClipmarFlvName[];          /* site 5: name word, and */
extern const char ClipmarFlvSuffix[];        /* its title suffix */
extern const char ClipmarClipName[];         /* site 8: name word, and */
extern const char ClipmarClipSuffix[];       /* its title suffix */

/* The parser of the first row matching the URL (lowercase; a host with one leading "www."
 * removed is tried too), or NULL. */
CLIPMARPARSER ClipmarFindParser(const char *lowerUrl);

/* ---- the record ---- */
void ClipmarFreeVideoList(VIDEOLIST *v);
/* Adds n slots (zeroed); 0, or 12 when the reallocation fails (the record stays valid). */
uint8_t ClipmarGrowVideoList(VIDEOLIST **pp, uint32_t *pCap, int8_t n);

/* ---- the parsers ---- */
int8_t ClipmarParseJwSourcesPage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseJwFilePage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseFlashvarsDefsPage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseFlvPlayerPage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseOgVideoPage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseFlashvarsQualityPage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseClipConfigPage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseVideoModelPage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseHtml5PlayerPage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseIframePage(char *page, VIDEOLIST **pp);
int8_t ClipmarParseDirectLinkPage(char *page, VIDEOLIST **pp);
/* Reads a list of {"quality":"N",...,"videoUrl":"U"} objects; list points at its '['.
 * repeat: skip entries whose quality equals the first item's. Returns the closing quote of
 * the last URL when the list ended with its end mark, else the last quality key found, or
 * NULL (none, or out of memory: *err 12). */
const char *ClipmarReadQualityUrlList(const char *list, VIDEOLIST **pp, uint32_t *pCap, bool repeat, int8_t *err);

/* ---- entry points ---- */
extern "C" {
uint8_t __cdecl GetAbout(PLUGINABOUT *about);
DLGPROC __cdecl GetProcAndIddForUrl(const char *url, int *idd);
int32_t __cdecl HasAction(LDB *task, int32_t action, QUERYFN query);
}
INT_PTR CALLBACK iddClipmarLoadProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

#endif
