/* Parsing helpers of the Clipmar parsers: searches bounded to one block (a tag, a script,
 * an object), titles, item URLs and item slots. Nothing here reads past the page's NUL. */
#ifndef QAVO_CLIPMAR_PARSEKIT_H
#define QAVO_CLIPMAR_PARSEKIT_H

#include "Clipmar.h"
#include "PlugCommon.h"

/* The first block that begins with open, ends at the next close (or the page's end) and
 * holds the literals lits in this order; searched from from up to end. Returns the block's
 * start; *after is behind the last literal (behind open without literals), *blockEnd the
 * close's position. NULL when no block has them. */
const char *pkBlock(const char *from, const char *end, const char *open, const char *close,
                    const char *const *lits, int nLits, const char **after, const char **blockEnd);
/* Behind the first lit in [from, end), or NULL. */
const char *pkAfter(const char *from, const char *end, const char *lit);
/* The end of the text at from up to the first c before end; NULL when missing. */
const char *pkUpTo(const char *from, const char *end, char c);

/* The title from len UTF-8 bytes at s; escaped: backslash escapes are decoded first. */
void pkSetTitle(VIDEOLIST *v, const char *s, int len, bool escaped);
/* The page title: behind "<title>" (or "<title" and its ">" when anyAttrs) up to the
 * earliest of the suffixes (NULL-ended list) inside it, or else "</title>" unless
 * needSuffix. 1 when a title was set. */
int pkPageTitle(VIDEOLIST *v, const char *page, const char *const *suffixes, bool needSuffix, bool anyAttrs);

enum { PK_RAW, PK_UNESCAPE, PK_PERCENT, PK_UNESCAPE3 };
/* A new local-heap URL from len bytes at s, decoded as mode says. NULL with *err 0 when it
 * is empty or no http or https URL, with *err 12 without memory. */
char *pkCopyUrl(const char *s, int len, int mode, int8_t *err);
/* The next free item slot (nItems), growing the record by 4 when it is full. NULL when
 * the item cap is reached (*err 0) or memory runs out (*err 12). */
VIDEOITEM *pkSlot(VIDEOLIST **pp, uint32_t *pCap, int8_t *err);
/* A fresh record with cap slots and the given bCloseHandles; NULL without memory. */
VIDEOLIST *pkNewRecord(uint32_t cap, uint8_t closeHandles, bool fillSize);
/* Frees *pp and clears it; returns code. */
int8_t pkDrop(VIDEOLIST **pp, int8_t code);
/* Writes len bytes of src (which may lie inside page) at the page's start, NUL-ended. */
void pkPutNextUrl(char *page, const char *src, size_t len, const char *tail);

#endif
