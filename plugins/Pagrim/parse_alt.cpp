// The second layout: its series page (names in a list item, chapter links under "/read/")
// and its chapter page (a JSON list of page URLs).
#include <stdlib.h>
#include <string.h>

#include "../../share/QavoShare.h"
#include "PlugCommon.h"
#include "parse_internal.h"

namespace {

const char NAMES_MARK[] = u8"<li><b>Название</b>:<br />";
const char LIST_MARK[] = u8"<div class=\"title\">Список глав:</div>";
const char LIST_END[] = "<div class=\"cleare_top\"></div></div>";
const char LINK_MARK[] = "<div class=\"title\"><a ";
const char BR[] = "<br />";

// A name from [s, e); an empty one stays NULL. 0 or 12.
uint8_t SetName(wchar_t **field, const char *s, const char *e)
{
    if (e <= s)
        return 0;
    *field = PagrimWiden(s, (int)(e - s));
    return *field ? 0 : PPR_NOMEMORY;
}

// The names block: first line, second line, then the rest up to "</li>". 0 or 12.
uint8_t ParseNames(const char *bs, const char *be, SERIESSTRUCT *s)
{
    const char *br1 = pcFind(bs, be, BR);
    const char *br2 = br1 ? pcFind(br1 + 6, be, BR) : NULL;
    uint8_t r = 0;
    const char *rest = bs;
    if (br1) {
        r = SetName(&s->wszName, bs, br1);
        rest = br1 + 6;
    }
    if (!r && br2) {
        r = SetName(&s->wszEngName, br1 + 6, br2);
        rest = br2 + 6;
    }
    if (!r)
        r = SetName(&s->wszJpName, rest, be);
    return r;
}

// One chapter link whose href value is [v, ve), whose tag ends at tagEnd and whose text
// ends at te (NULL: no "</a>" follows). 0, 12 or 13.
uint8_t AddChapter(SERIESSTRUCT *s, const char *root, const char *v, const char *ve,
                   const char *tagEnd, const char *te)
{
    const char *rd = pcFind(v, ve, "/read/");
    if (!rd)
        return 0;
    const char *slash = pcFindChar(rd + 6, ve, '/');
    if (!slash)
        return PPR_BADHTML;
    bool noMemory;
    char *url = PagrimLinkUrl(root, v, (int)(ve - v), NULL, &noMemory);
    if (!url)
        return noMemory ? PPR_NOMEMORY : 0;
    if (PagrimGrowChapters(s, s->nChapters) == PPR_NOMEMORY) {
        free(url);
        return PPR_NOMEMORY;
    }
    CHAPTERSTRUCT *ch = &s->pChapters[s->nChapters++];
    ch->pszUrl = url;
    ch->nVolume = PagrimNumber(slash + 1, ve);
    int64_t sum = 0;
    for (const char *p = pcFindChar(slash + 1, ve, '/'); p; p = pcFindChar(p + 1, ve, '/')) {
        sum += PagrimNumber(p + 1, ve);
        if (sum > 0x7FFFFFFF)
            sum = 0x7FFFFFFF;
    }
    ch->nChapter = (int32_t)sum;
    if (te && te > tagEnd + 1) {
        ch->wszTitle = PagrimWiden(tagEnd + 1, (int)(te - tagEnd - 1));
        if (!ch->wszTitle)
            return PPR_NOMEMORY;
    }
    return 0;
}

} // namespace

uint8_t PagrimParseAltSeriesPage(const char *page, SERIESSTRUCT *s)
{
    const char *from = page;
    if (const char *nm = pcFind(page, NULL, NAMES_MARK)) {
        const char *bs = nm + strlen(NAMES_MARK);
        const char *be = pcFind(bs, NULL, "</li>");
        if (be) {
            uint8_t r = ParseNames(bs, be, s);
            if (r)
                return r;
        }
        from = nm;
    }
    const char *list = pcFind(from, NULL, LIST_MARK);
    if (!list)
        return PPR_BADHTML;
    const char *listEnd = pcFind(list, NULL, LIST_END);
    if (!listEnd)
        return PPR_BADHTML;
    char *root = PagrimSiteRoot(s);
    uint8_t r = 0;
    const char *p = list;
    // Once no "</a>" is left in the list, no later link is searched for one again (a page of
    // links without it would otherwise be scanned to its end once per link).
    bool closeLeft = true;
    while (!r) {
        const char *d = pcFind(p, listEnd, LINK_MARK);
        if (!d)
            break;
        const char *a = d + strlen(LINK_MARK) - 3;
        const char *tagEnd = pcTagEnd(a);
        const char *h = pcFind(a, tagEnd, " href=\"");
        if (!h) {
            p = d + strlen(LINK_MARK);
            continue;
        }
        const char *v = h + 7;
        const char *ve = pcFindChar(v, tagEnd, '"');
        if (!ve || *tagEnd != '>' || tagEnd >= listEnd) {
            r = PPR_BADHTML;
            break;
        }
        const char *te = closeLeft ? pcFind(tagEnd + 1, listEnd, "</a>") : NULL;
        closeLeft = te != NULL;
        r = AddChapter(s, root, v, ve, tagEnd, te);
        p = te ? te + 4 : tagEnd + 1;
    }
    free(root);
    return r;
}

uint8_t PagrimParseAltChapterPage(const char *page, CHAPTERSTRUCT *ch)
{
    static const char START[] = "var pages = [{\"url\":\"";
    static const char SEP[] = "\"},{\"url\":\"";
    const char *s = pcFind(page, NULL, START);
    if (!s)
        return PPR_BADHTML;
    s += strlen(START);
    const char *e = pcFind(s, NULL, "\"}];");
    if (!e)
        return PPR_BADHTML;
    for (const char *p = s;;) {
        const char *q = pcFind(p, e, SEP);
        const char *entryEnd = q ? q : e;
        if (entryEnd > p) {
            char *url = PagrimCopy(p, entryEnd - p);
            if (!url)
                return PPR_NOMEMORY;
            int n = 0;
            DecBSxx(url, (int)(entryEnd - p), NULL, &n);
            url[strnlen(url, entryEnd - p)] = 0;
            if (PagrimAddPage(ch, url))
                return PPR_NOMEMORY;
        }
        if (!q)
            break;
        p = q + strlen(SEP);
    }
    free(ch->pszUrl);
    ch->pszUrl = NULL;
    return 0;
}
