// The service's clip page: a JSON data script with the title, the video object and the
// looped sound track.
#include "Loopa.h"
#include "PlugCommon.h"
#include <string.h>

// Builds a list of one video and at most one sound from a clip page by searching for fixed
// markers, not by parsing the JSON. The search only moves forward: title, video object, then sound
// track. Failures after the list is made go through drop, and *pp is written only on success, when
// the list passes to the caller.
const char LoopaHost[] = "loopa.example";

char *LoopaStripMuted(char *url)
{
    return pcReplaceAll(url, "muted_", "");
}

void LoopaFreeVideoList(VIDEOLIST *v)
{
    vlFree(v, &vlMediaItems);
}

static int8_t drop(VIDEOLIST *v, int8_t code)
{
    LoopaFreeVideoList(v);
    return code;
}

// A page's media URL: http or https as it is, "//" or schemeless text with "http://".
// NULL with *code 2 (another scheme) or 12 (no memory).
static char *mediaUrl(const char *s, int len, int8_t *code)
{
    // Cleared first, or an older out-of-memory error could make a refused scheme look like a
    // memory failure.
    SetLastError(0);
    char *u = pcMakeHttpUrl(s, len);
    if (!u) *code = GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? VLR_NOMEM : VLR_NOTFOUND;
    return u;
}

int8_t LoopaParsePage(char *page, VIDEOLIST **pp)
{
    const char *m = pcFind(page, NULL, "<script id='LoopaJson' type='text/json'>");
    if (!m) return VLR_NOTFOUND;
    m += 40;
    const char *end = pcFind(m, NULL, "</script>");
    VIDEOLIST *v = vlNew(&vlMediaItems, 2);
    if (!v) return VLR_NOMEM;
    v->cbSize = (uint32_t)(sizeof(VIDEOLIST) + 2 * sizeof(MEDIAITEM));
    v->nItems = 2;
    v->bDisplay = VLD_EXT;
    const char *pos = m;
    const char *t = pcFind(m, end, "\"title\":\"");
    if (t) {
        t += 9;
        const char *te = pcFindChar(t, end, '"');
        if (!te) return drop(v, VLR_NOTFOUND);
        pcUtf8ToWide(t, (int)(te - t), v->wszTitle, 260);
        pos = te;
    }
    const char *video = pcFind(pos, end, "{\"video\":{");
    if (!video) return drop(v, VLR_NOTFOUND);
    // Offset 9 is the object's opening brace; ending the search at its close keeps a "url" outside
    // the video object from matching.
    const char *videoEnd = pcBlockEnd(video + 9);
    if (end && videoEnd > end) videoEnd = end;
    const char *u = pcFind(video + 10, videoEnd, "\"url\":\"");
    if (!u) return drop(v, VLR_NOTFOUND);
    u += 7;
    while (*u == '/' && u < videoEnd) u++;
    const char *ue = pcFindChar(u, videoEnd, '"');
    if (!ue) return drop(v, VLR_NOTFOUND);
    int8_t code;
    // Tested on the page's own text, because mediaUrl adds a scheme and the difference would be
    // lost.
    bool absolute = pcIsHttpUrl(u, (int)(ue - u));
    char *url = mediaUrl(u, (int)(ue - u), &code);
    if (!url) return drop(v, code);
    MEDIAITEM *items = (MEDIAITEM *)(v + 1);
    if (absolute) {
        v->bDisplay |= VLD_ABSOLUTE;
        LoopaStripMuted(url);
    }
    items[0].pszUrl = url;
    items[0].quality = 1;
    items[0].bKind = MIK_VIDEO;
    strcpy(items[0].ext, "mp4");
    const char *s = pcFind(ue, end, "\"looped_audio\":\"");
    const char *se = s ? pcFindChar(s + 16, end, '"') : NULL;
    char *sound = se ? mediaUrl(s + 16, (int)(se - s - 16), &code) : NULL;
    if (!sound) {
        // A missing or refused sound leaves the video alone in the list. code is set only when
        // mediaUrl ran and failed, so se is tested first.
        if (se && code == VLR_NOMEM) return drop(v, VLR_NOMEM);
        v->nItems = 1;
    } else {
        items[1].pszUrl = sound;
        items[1].quality = 1;
        items[1].bKind = MIK_SOUND;
        strcpy(items[1].ext, "mp3");
    }
    *pp = v;
    return VLR_OK;
}
