/* Picvo, the image-album plug-in: the analysis result, the service's addresses, the page
 * parsers and the target names of the images. */
#ifndef PICVO_H
#define PICVO_H

#include <stdint.h>
#include <wchar.h>

#include "../../host/QavoPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The images found: one run-time heap block, the URLs (run-time heap texts) inline. */
typedef struct ALBUMLIST {
    uint32_t cbSize;        /* bytes of the block for an album; 0 for a single file */
    uint32_t nCount;
    uint8_t  bSingle;       /* 1: one GIF or video file, no number in its name */
    char    *ppszUrl[1];    /* nCount entries */
} ALBUMLIST;
#define ALBUMLIST_BYTES(n) (offsetof(ALBUMLIST, ppszUrl) + (size_t)(n) * sizeof(char *))

/* pAdv of the analysed task besides a list. */
#define PICVO_NOLIST    ((void *)0)
#define PICVO_ITEMSET   ((void *)(intptr_t)-1)  /* the item page's address is in place */
#define PICVO_ITEMLOAD  ((void *)(intptr_t)-2)  /* the item page is loading */
#define PICVO_HASLIST(p) ((p) != PICVO_NOLIST && (p) != PICVO_ITEMSET && (p) != PICVO_ITEMLOAD)

/* The service's addresses. */
extern const char PicvoHost[];          /* the service host */
extern const char PicvoAlbumPrefix[];   /* scheme, host, "/a/" */
extern const char PicvoRoot[];          /* scheme and host */
extern const char PicvoImagePrefix[];   /* scheme, image host, "/" */
extern const char PicvoHostList[];      /* the about host list */
extern const wchar_t PicvoCredits[];

/* Characters of a folder or file name taken from a page, at most. */
#define PICVO_NAMEMAX 100

/* What a parse tells besides its list: the proposed name and, when resultSet, the text
 * of the result line (Windows-1251). */
typedef struct PICVOPARSE {
    wchar_t wszName[PICVO_NAMEMAX + 1];
    uint8_t resultSet;
    char    szResult[160];
} PICVOPARSE;

/* The parsers of an album page and of an item page (GIF or video): a list, or NULL.
 * taskUrl names the folder when the page has no title. */
ALBUMLIST *PicvoReadAlbumPage(const char *page, const char *taskUrl, PICVOPARSE *out);
ALBUMLIST *PicvoReadGifPage(const char *page, const char *taskUrl, PICVOPARSE *out);
/* The same, showing the name in edit 100 and the result line of the panel. */
ALBUMLIST *PicvoParseAlbumPage(const char *page, LDB *task, HWND panel);
ALBUMLIST *PicvoParseGifPage(const char *page, LDB *task, HWND panel);
/* Frees every URL, then the block. */
void PicvoFreeList(ALBUMLIST *list);

/* The album address of a typed URL: the album prefix, the id (after the last "/" up to the
 * first "?" behind it) and "?grid", written over url's local-heap block (resized). 0 done;
 * 1 no id (no "/", an empty id or one of 127 bytes or more: url unchanged); 12 no memory. */
uint8_t PicvoAlbumUrl(char **url);
/* The item page of an album address ending in "?grid": the service root and the URL's text
 * from its last "/" up to that "?", a new local-heap text; NULL when the URL has no such
 * form or memory ran out (*noMemory tells which). */
char *PicvoItemUrl(const char *albumUrl, bool *noMemory);

/* The target of image index of count: folder (ending in '\'), the name as one component,
 * then for an album '\' and the index zero-padded to the digits of count, for a single file
 * nothing; then the URL's extension (1 to 8 letters or digits) when it has one. Returns the
 * length, or -1 when the path would reach MAX_PATH characters or cap. */
int PicvoImagePath(const wchar_t *folder, const wchar_t *name, const char *url, uint32_t index,
                   uint32_t count, uint8_t single, wchar_t *out, int cap);

#ifdef __cplusplus
}
#endif

#endif /* PICVO_H */
