// The checks of an HTTP answer at a peer's first data, before any byte of it is stored:
// does a 206 hold exactly the bytes that were asked, and is it still the same file (its
// validator and its size)? Also the file's identity that every ranged request carries.
#include "engine_internal.h"
#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>

// The value of the last answer's header name (the first of that name), trimmed; false when
// the answer has none, or more than one, or it does not fit.
static bool answerHeader(CURL *h, const char *name, char *out, size_t cap)
{
    struct curl_header *hh = NULL;
    if (curl_easy_header(h, name, 0, CURLH_HEADER, -1, &hh) != CURLHE_OK || !hh || !hh->value) return false;
    if (hh->amount != 1) return false;
    const char *v = hh->value;
    while (*v == ' ' || *v == '\t') v++;
    size_t n = strlen(v);
    while (n && (v[n - 1] == ' ' || v[n - 1] == '\t')) n--;
    if (n == 0 || n >= cap) return false;
    memcpy(out, v, n);
    out[n] = 0;
    return true;
}

// Reads a decimal number of at most 19 digits; advances *s. false when there is none.
static bool number(const char **s, uint64_t *v)
{
    const char *p = *s;
    uint64_t x = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        if (++digits > 19) return false;
        x = x * 10 + (uint64_t)(*p++ - '0');
    }
    if (!digits) return false;
    *s = p;
    *v = x;
    return true;
}

// Parses "bytes first-last/total". "bytes */total", "first-last/*" and anything else
// malformed give false.
bool cfParseContentRange(const char *text, uint64_t *first, uint64_t *last, uint64_t *total)
{
    static const char unit[] = "bytes";
    for (size_t i = 0; i < sizeof unit - 1; i++)
        if ((text[i] | 0x20) != unit[i]) return false;
    const char *p = text + sizeof unit - 1;
    if (*p != ' ') return false;
    while (*p == ' ') p++;
    if (!number(&p, first) || *p++ != '-' || !number(&p, last) || *p++ != '/' || !number(&p, total)) return false;
    while (*p == ' ' || *p == '\t') p++;
    return *p == 0 && *first <= *last && *last < *total;
}

// The answer's validator of the kind the task keeps (a weak ETag never equals a strong one).
static bool answerValidator(CURL *h, uint8_t kind, char *out, size_t cap)
{
    return answerHeader(h, kind == VALIDATOR_DATE ? "Last-Modified" : "ETag", out, cap);
}

AnswerVerdict cfCheckAnswer(PEERSLOT *s, long status)
{
    LDB *p = s->pLDB;
    PEERTAIL *t = cfTail(p);
    CURL *h = s->handle;
    // The rule of cfStartPeer: a range is asked when the part starts inside a known file.
    const bool asked = s->dat_in && p->dat_all;
    const uint64_t known = (t && t->sizeUnknown) ? 0 : p->dat_all;
    char v[sizeof t->validator];
    if (t && t->validatorKind && answerValidator(h, t->validatorKind, v, sizeof v) && strcmp(v, t->validator))
        return ANSWER_CHANGED;
    curl_off_t cl = -1;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) != CURLE_OK) cl = -1;
    if (status == 206) {
        char cr[128];
        uint64_t first, last, total;
        if (!answerHeader(h, "Content-Range", cr, sizeof cr) || !cfParseContentRange(cr, &first, &last, &total))
            return ANSWER_BADRANGE;
        if (known && total != known) return ANSWER_CHANGED;
        if (first != (asked ? s->dat_in : 0)) return ANSWER_BADRANGE;
        if (!asked && last != total - 1) return ANSWER_BADRANGE;     // no range asked: the whole file
        if (cl >= 0 && (uint64_t)cl != last - first + 1) return ANSWER_BADRANGE;
        return ANSWER_OK;
    }
    if (status == 200 && known && cl > 0 && (uint64_t)cl != known) return ANSWER_CHANGED;
    return ANSWER_OK;
}

void cfKeepValidator(LDB *p, CURL *h)
{
    PEERTAIL *t = cfTail(p);
    if (!t) return;
    cfForgetValidator(t);
    char v[sizeof t->validator];
    uint8_t kind = VALIDATOR_NONE;
    if (answerHeader(h, "ETag", v, sizeof v) && v[0] == '"')
        kind = VALIDATOR_ETAG;
    else if (answerHeader(h, "Last-Modified", v, sizeof v))
        kind = VALIDATOR_DATE;
    if (kind == VALIDATOR_NONE) return;
    char line[sizeof v + 16];
    strcpy(line, "If-Range: ");
    strcat(line, v);
    t->ifRange = curl_slist_append(NULL, line);
    if (!t->ifRange) return;          // without the list the size check is all there is
    strcpy(t->validator, v);
    t->validatorKind = kind;
}

void cfNoteChanged(LDB *p)
{
    PEERTAIL *t = cfTail(p);
    if (!t || t->changed) return;
    t->changed = 1;
    cfLogPrintf(p, "Msg: файл на сервере изменился после начала загрузки\n");
}

void cfForgetValidator(PEERTAIL *t)
{
    if (!t) return;
    if (t->ifRange) curl_slist_free_all(t->ifRange);
    t->ifRange = NULL;
    t->validatorKind = VALIDATOR_NONE;
    t->validator[0] = 0;
}
