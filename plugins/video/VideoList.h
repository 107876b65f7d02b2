/* The analysis record of the video plug-ins (Clipmar and Loopa) and the panel they share.
 *
 * VIDEOLIST is one block of the run-time heap: the header below, then the items. Clipmar's
 * items are VIDEOITEM, Loopa's MEDIAITEM; both begin with the URL, the quality and the
 * width. Item URLs are local-heap texts that move into the task when chosen. The record
 * lives in the task's pAdv from the parse until the user loads or the task is released. */
#ifndef QAVO_VIDEOLIST_H
#define QAVO_VIDEOLIST_H

#include "QavoPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VIDEOLIST {
    uint32_t cbSize;         /* bytes allocated, or 0 (informational) */
    uint8_t  bCloseHandles;  /* the resets close the task's transfer handles */
    int32_t  status;         /* 0 parsed; 0x80000000|code failed; -1 or a stage: further page */
    uint8_t  bDisplay;       /* VLD_ bits */
    uint16_t nItems;
    wchar_t  wszTitle[260];
} VIDEOLIST;

#define VLD_SIZE      0x01   /* label with width and height */
#define VLD_EXT       0x02   /* every item's ext is filled; label and file name take it */
#define VLD_ABSOLUTE  0x04   /* Loopa: the page's video URL was absolute */

#define VLS_FAILED    ((int32_t)0x80000000)
#define VLS_MORE      (-1)   /* a further page was requested */

/* Codes of the parsers and of status. */
#define VLR_OK        0
#define VLR_NOTFOUND  2
#define VLR_NOMEM     12
#define VLR_NOPARSER  28
#define VLR_MORE      (-1)

typedef struct VIDEOITEM {
    char    *pszUrl;
    int16_t  quality;        /* 1..4 a level, else the picture height; 0 or -1 unknown */
    int16_t  width;
    char     ext[8];
} VIDEOITEM;

typedef struct MEDIAITEM {
    char    *pszUrl;
    int16_t  quality;
    int16_t  width;          /* always 0 */
    uint8_t  bKind;          /* MIK_ */
    char     ext[10];
} MEDIAITEM;
#define MIK_VIDEO 0x01
#define MIK_SOUND 2

/* Items are capped: a page never makes more than this many. */
#define VL_MAXITEMS 64

/* How the shared code walks either item type. */
typedef struct VIDEOITEMKIND {
    size_t cbItem;
    size_t offExt;
    size_t cbExt;
} VIDEOITEMKIND;
extern const VIDEOITEMKIND vlVideoItems;   /* VIDEOITEM */
extern const VIDEOITEMKIND vlMediaItems;   /* MEDIAITEM */

#define VL_ITEM(v, kind, i) ((VIDEOITEM *)((char *)((v) + 1) + (size_t)(i) * (kind)->cbItem))
#define VL_EXT(v, kind, i)  ((char *)VL_ITEM(v, kind, i) + (kind)->offExt)

/* A zeroed record with room for cap items; NULL without memory. */
VIDEOLIST *vlNew(const VIDEOITEMKIND *kind, uint32_t cap);
/* Frees the URLs of the first nItems items (local heap) and the record. NULL allowed. */
void vlFree(VIDEOLIST *v, const VIDEOITEMKIND *kind);
/* 1 when p is a record (not NULL and not one of the markers -1, -2 and -3). */
int vlIsRecord(const void *p);
/* Stable sort by quality, highest first. */
void vlSortByQuality(VIDEOLIST *v, const VIDEOITEMKIND *kind);
/* The label of item i into out (cap characters): the level name, "%ix%i", "%ip", and with
 * VLD_EXT two blanks and ext. */
void vlItemLabel(const VIDEOLIST *v, const VIDEOITEMKIND *kind, int i, wchar_t *out, int cap);

#ifdef __cplusplus
}
#endif

#if defined(_WIN32) && !defined(_WIN64)
#ifdef __cplusplus
static_assert(offsetof(VIDEOLIST, bCloseHandles) == 4, "VIDEOLIST layout");
static_assert(offsetof(VIDEOLIST, status) == 8, "VIDEOLIST layout");
static_assert(offsetof(VIDEOLIST, bDisplay) == 12, "VIDEOLIST layout");
static_assert(offsetof(VIDEOLIST, nItems) == 14, "VIDEOLIST layout");
static_assert(offsetof(VIDEOLIST, wszTitle) == 16, "VIDEOLIST layout");
static_assert(sizeof(VIDEOLIST) == 536, "VIDEOLIST layout");
static_assert(sizeof(VIDEOITEM) == 16, "VIDEOITEM layout");
static_assert(offsetof(MEDIAITEM, bKind) == 8, "MEDIAITEM layout");
static_assert(offsetof(MEDIAITEM, ext) == 9, "MEDIAITEM layout");
static_assert(sizeof(MEDIAITEM) == 20, "MEDIAITEM layout");
#endif
#endif

#endif /* QAVO_VIDEOLIST_H */
