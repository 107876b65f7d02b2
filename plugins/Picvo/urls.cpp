// The album address of a typed URL and the item page of an album address.
#include <string.h>
#include <windows.h>

#include "picvo.h"

// Turns a typed address into the album address in place, and an album address into a newly
// allocated item address. The id is the text between the last slash and the next '?'. The typed
// text must be a local-heap block, as it may be resized and *url changed; the caller frees both
// blocks. Code 0 means rewritten, 1 no usable id and 12 no memory, the last two leaving the text
// as it was.
uint8_t PicvoAlbumUrl(char **url)
{
    char *u = *url;
    if (!u)
        return 1;
    const char *slash = strrchr(u, '/');
    if (!slash)
        return 1;
    size_t idOff = slash + 1 - u;
    size_t idLen = strcspn(u + idOff, "?");
    if (!idLen || idLen >= 127)
        return 1;
    size_t pre = strlen(PicvoAlbumPrefix);
    size_t need = pre + idLen + 5 + 1;
    if (need > LocalSize(u)) {
        char *p = (char *)LocalReAlloc(u, need, LMEM_MOVEABLE);
        if (!p)
            return 12;
        u = p;
        *url = u;
    }
    // Offsets, not pointers: the block may have moved.
    memmove(u + pre, u + idOff, idLen);
    // Written only after the id has moved, since a prefix longer than idOff would overwrite the
    // id's start.
    memcpy(u, PicvoAlbumPrefix, pre);
    memcpy(u + pre + idLen, "?grid", 6);
    return 0;
}

char *PicvoItemUrl(const char *albumUrl, bool *noMemory)
{
    *noMemory = false;
    const char *q = albumUrl ? strrchr(albumUrl, '?') : NULL;
    if (!q || strcmp(q, "?grid") != 0)
        return NULL;
    const char *slash = q;
    while (slash > albumUrl && *slash != '/')
        slash--;
    // The distance counts the slash, so 1 means an empty id.
    if (*slash != '/' || q - slash < 2)
        return NULL;
    size_t root = strlen(PicvoRoot), n = q - slash;
    char *item = (char *)LocalAlloc(LMEM_FIXED, root + n + 1);
    if (!item) {
        *noMemory = true;
        return NULL;
    }
    memcpy(item, PicvoRoot, root);
    memcpy(item + root, slash, n);
    item[root + n] = 0;
    return item;
}
