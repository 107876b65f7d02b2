// The served video sites: host patterns, the about host list and the site words their
// pages carry. The names are placeholders under the reserved top-level domain ".example";
// no live site is served.
#include "Clipmar.h"
#include "QavoShare.h"
#include <stdlib.h>
#include <string.h>

const VIDEOSITE ClipmarSites[CLIPMAR_SITES] = {
    {"jwclips.example", ClipmarParseJwSourcesPage},          // site 1
    {"tubelane.example", ClipmarParseJwSourcesPage},         // site 2
    {"filmbox.example", ClipmarParseJwFilePage},             // site 3
    {"vidrama", ClipmarParseFlashvarsDefsPage},              // site 4: its name word
    {"flvzone.example", ClipmarParseFlvPlayerPage},          // site 5
    {"ogcast.example", ClipmarParseOgVideoPage},             // site 6
    {"qualitube.example", ClipmarParseFlashvarsQualityPage}, // site 7
    {"clipcove.example", ClipmarParseClipConfigPage},        // site 8: clip pages
    {"player.clipcove.example", ClipmarParseClipConfigPage}, // site 8: configuration pages
    {"~vmodel.example", ClipmarParseVideoModelPage},         // site 9
    {"html5vid.example", ClipmarParseHtml5PlayerPage},       // site 10
    {"www.html5vid.example", ClipmarParseHtml5PlayerPage},
    {"frm.example", ClipmarParseIframePage},                 // forum site 11
    {"www.forumhall.example", ClipmarParseIframePage},       // its second domain
    {"api.filedepot.example", ClipmarParseDirectLinkPage},   // file-hosting site 12
    {"www.filedepot.example", ClipmarParseDirectLinkPage},
};

const char ClipmarDomains[] =
    "www.jwclips.example www.tubelane.example www.filmbox.example filmbox.example "
    "www.vidrama.example www.flvzone.example ogcast.example www.qualitube.example "
    "clipcove.example ~vmodel.example www.html5vid.example frm.example www.forumhall.example "
    "www.filedepot.example localhost";

const char ClipmarDirectFiles[] = "filedepot.example/files/";

const char *const ClipmarJwSuffixes[] = {" - jwclips.example", " - tubelane.example", NULL};
const char ClipmarJwFileSuffix[] = " | Filmbox</title>";
const char ClipmarFlvName[] = "flvzone";
const char ClipmarFlvSuffix[] = " | Flvzone Free";
const char ClipmarClipName[] = "clipcove";
const char ClipmarClipSuffix[] = " on Clipcove";

CLIPMARPARSER ClipmarFindParser(const char *lowerUrl)
{
    if (!lowerUrl) return NULL;
    // The about list announces "www." forms of hosts whose rows hold the bare domain.
    char *bare = NULL;
    const char *scheme = strstr(lowerUrl, "://");
    if (scheme && strncmp(scheme + 3, "www.", 4) == 0) {
        size_t head = (size_t)(scheme + 3 - lowerUrl);
        bare = (char *)malloc(strlen(lowerUrl) + 1);
        if (bare) {
            memcpy(bare, lowerUrl, head);
            strcpy(bare + head, scheme + 7);
        }
    }
    CLIPMARPARSER found = NULL;
    for (const VIDEOSITE &row : ClipmarSites) {
        if (IsThisSite(lowerUrl, row.pattern) || (bare && IsThisSite(bare, row.pattern))) {
            found = row.parser;
            break;
        }
    }
    free(bare);
    return found;
}
