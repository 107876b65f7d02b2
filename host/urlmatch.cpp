// URL normalisation and host matching of the new-download dialog: pure text work, no
// windows, so that the rules can be checked on their own.
#include "QavoHost.h"
#include <string.h>

static const char kHttp[] = "http://";

// A URL without a scheme gets one: when "://" is missing or starts more than 8 characters
// in, as much of "http://" goes in front as the leading slashes (0, 1 or 2) leave out, so
// the text always starts with "http://". Room for 7 more characters is the caller's.
int iddNormaliseUrl(char *url)
{
    if (!url) return 0;
    const char *sep = strstr(url, "://");
    if (sep && sep - url <= 8) return 0;
    size_t slashes = 0;
    while (slashes < 2 && url[slashes] == '/') slashes++;
    size_t add = 7 - slashes;
    memmove(url + add, url, strlen(url) + 1);
    memcpy(url, kHttp, add);
    return 1;
}

// The matching text is what follows the first "://"; its host runs to the first '/' or the
// end. A plain entry must equal the host exactly (case-sensitive: a port or a query right
// behind the host makes it differ); a "~" entry may stand anywhere in the matching text.
const PLUGINDOMAIN *iddFindUrlDomain(const PLUGINTABLE *pTable, const char *url)
{
    // A scan-form table holds library indexes, not entries: it is no registry to match.
    if (!pTable || !url || !pTable->pDomains || PLUGINTABLE_ISSCAN(pTable)) return NULL;
    const char *sep = strstr(url, "://");
    const char *text = sep ? sep + 3 : url;
    const char *slash = strchr(text, '/');
    size_t hostLen = slash ? (size_t)(slash - text) : strlen(text);
    for (uint32_t i = 0; i < pTable->nDomains; i++) {
        const PLUGINDOMAIN *d = &pTable->pDomains[i];
        const char *entry = d->szDomain;
        if (!entry) continue;
        if (entry[0] == '~') {
            if (strstr(text, entry + 1)) return d;
        } else if (strlen(entry) == hostLen && memcmp(entry, text, hostLen) == 0) {
            return d;
        }
    }
    return NULL;
}

int32_t iddLibIndex(const PLUGINTABLE *pTable, const PLUGINLIB *pLib)
{
    if (!pTable || !pTable->pLibs || !pLib || pLib < pTable->pLibs) return 0;
    size_t i = (size_t)(pLib - pTable->pLibs);
    return i < pTable->nLibs ? (int32_t)i + 1 : 0;
}
