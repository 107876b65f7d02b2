// Text to Rich Text Format: UTF-16 text, and the paragraphs of an HTML fragment in UTF-8.
// The RTF text is one zero-terminated run-time heap block "{\rtf1 ...}" owned by the
// caller; a conversion either starts one or continues one over its closing brace.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pagrim.h"

namespace {

const size_t RTF_STEP = 1024;

// The text being written. keep is where the given text ended (its closing brace), so a
// failed conversion can put it back as it was.
struct RtfOut {
    char *buf;
    size_t len;
    size_t cap;
    size_t keep;
    bool hadBrace;
    bool fresh;
    bool failed;
};

bool RtfBegin(RtfOut &o, char *given)
{
    memset(&o, 0, sizeof(o));
    if (given) {
        o.buf = given;
        o.cap = _msize(given);
        o.len = strnlen(given, o.cap);
        if (o.len == o.cap)     // not terminated inside its block: refuse to touch it
            return false;
        if (o.len && given[o.len - 1] == '}') {
            o.len--;
            o.hadBrace = true;
        }
        o.keep = o.len;
        return true;
    }
    o.buf = (char *)malloc(RTF_STEP);
    if (!o.buf)
        return false;
    o.cap = RTF_STEP;
    o.fresh = true;
    memcpy(o.buf, "{\\rtf1 ", 7);
    o.len = 7;
    return true;
}

// Appends n bytes, keeping room for the closing brace and the terminator.
void Put(RtfOut &o, const char *s, size_t n)
{
    if (o.failed)
        return;
    size_t need = o.len + n + 2;
    if (need > o.cap) {
        size_t cap = (need + RTF_STEP - 1) / RTF_STEP * RTF_STEP;
        char *p = (char *)realloc(o.buf, cap);
        if (!p) {
            o.failed = true;
            return;
        }
        o.buf = p;
        o.cap = cap;
    }
    memcpy(o.buf + o.len, s, n);
    o.len += n;
}

void PutS(RtfOut &o, const char *s)
{
    Put(o, s, strlen(s));
}

// A UTF-16 code unit as "\uN?", N signed as RTF wants it.
void PutU(RtfOut &o, unsigned code)
{
    char tmp[16];
    int n = sprintf(tmp, "\\u%d?", code > 32767 ? (int)code - 65536 : (int)code);
    Put(o, tmp, n);
}

// A code point: a surrogate pair above the basic plane.
void PutCodePoint(RtfOut &o, unsigned cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        PutU(o, 0xD800 + (cp >> 10));
        PutU(o, 0xDC00 + (cp & 0x3FF));
    } else {
        PutU(o, cp);
    }
}

// A plain ASCII character; the three that RTF reserves get a backslash.
void PutChar(RtfOut &o, char c)
{
    char tmp[2] = {'\\', c};
    if (c == '{' || c == '}' || c == '\\')
        Put(o, tmp, 2);
    else
        Put(o, &c, 1);
}

// Closes the text and stores it; on failure the given text is restored (a fresh one freed).
int RtfEnd(RtfOut &o, char **rtf)
{
    if (o.failed) {
        if (o.fresh) {
            free(o.buf);
            return 12;
        }
        if (o.hadBrace)
            o.buf[o.keep++] = '}';
        o.buf[o.keep] = 0;
        *rtf = o.buf;
        return 12;
    }
    o.buf[o.len++] = '}';
    o.buf[o.len] = 0;
    *rtf = o.buf;
    return 0;
}

bool Starts(const char *s, size_t avail, const char *lit)
{
    size_t n = strlen(lit);
    return avail >= n && !memcmp(s, lit, n);
}

// One UTF-8 sequence at s (avail bytes before the terminator). Writes its code or "?" and
// returns the bytes it used (at least 1, never beyond avail).
size_t PutUtf8(RtfOut &o, const unsigned char *s, size_t avail)
{
    unsigned c = s[0];
    size_t n;
    unsigned cp, min;
    if (c >= 0xC0 && c < 0xE0) {
        n = 2; cp = c & 0x1F; min = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
        n = 3; cp = c & 0x0F; min = 0x800;
    } else if (c >= 0xF0 && c < 0xF8) {
        n = 4; cp = c & 0x07; min = 0x10000;
    } else {
        PutS(o, "?");
        return 1;
    }
    for (size_t k = 1; k < n; k++) {
        if (k >= avail || (s[k] & 0xC0) != 0x80) {
            PutS(o, "?");
            return k;
        }
        cp = (cp << 6) | (s[k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        PutS(o, "?");
    else
        PutCodePoint(o, cp);
    return n;
}

// An entity at s ("&" ... ";", at most 8 characters between). Returns the bytes it used,
// or 0 when there is no entity here (the "&" is then ordinary text).
size_t PutEntity(RtfOut &o, const char *s, size_t avail)
{
    const size_t MAXNAME = 8;
    size_t semi = 1;
    while (semi < avail && semi <= MAXNAME + 1 && s[semi] != ';')
        semi++;
    if (semi >= avail || s[semi] != ';')
        return 0;
    size_t n = semi - 1;
    const char *name = s + 1;
    if (n == 4 && !memcmp(name, "quot", 4))
        PutS(o, "\"");
    else if (n == 4 && !memcmp(name, "nbsp", 4))
        PutS(o, " ");
    else if (n == 5 && !memcmp(name, "laquo", 5))
        PutS(o, "\\u171\"");
    else if (n == 5 && !memcmp(name, "raquo", 5))
        PutS(o, "\\u187\"");
    return semi + 1;
}

// A tag name right after "<" or "</": sets the paragraph flag and writes its control word.
void PutTag(RtfOut &o, const char *s, size_t avail, bool &inPara)
{
    if (avail && s[0] == '/') {
        s++;
        avail--;
        if (Starts(s, avail, "p>")) {
            inPara = false;
            PutS(o, "\\par ");
        } else if (Starts(s, avail, "em>")) {
            PutS(o, "\\i0 ");
        } else if (Starts(s, avail, "b>")) {
            PutS(o, "\\b0 ");
        }
        return;
    }
    if (Starts(s, avail, "p>") || Starts(s, avail, "p "))
        inPara = true;
    else if (Starts(s, avail, "br>") || Starts(s, avail, "br "))
        PutS(o, "\\par ");
    else if (Starts(s, avail, "em>"))
        PutS(o, "\\i1 ");
    else if (Starts(s, avail, "b>") || Starts(s, avail, "b "))
        PutS(o, "\\b1 ");
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

} // namespace

int PagrimTextToRtf(const wchar_t *text, char **rtf)
{
    if (!text || !rtf)
        return 0;
    RtfOut o;
    if (!RtfBegin(o, *rtf))
        return 12;
    for (const wchar_t *p = text; *p; p++) {
        if (*p == L'\n')
            PutS(o, "\\par ");
        else if (*p < 0x7F)
            PutChar(o, (char)*p);
        else
            PutU(o, *p);
    }
    return RtfEnd(o, rtf);
}

int PagrimHtmlToRtf(const char *html, char **rtf)
{
    if (!html || !rtf)
        return 0;
    RtfOut o;
    if (!RtfBegin(o, *rtf))
        return 12;
    size_t len = strlen(html);
    bool inTag = false, inPara = false;
    size_t i = 0;
    while (i < len) {
        char c = html[i];
        if (c == '<') {
            inTag = true;
            PutTag(o, html + i + 1, len - i - 1, inPara);
            i++;
            continue;
        }
        if (c == '>') {
            inTag = false;
            i++;
            continue;
        }
        if (inTag || !inPara) {
            i++;
            continue;
        }
        if ((unsigned char)c >= 0x80) {
            i += PutUtf8(o, (const unsigned char *)html + i, len - i);
        } else if (IsBlank(c)) {
            if (i == 0 || !IsBlank(html[i - 1]))
                PutS(o, " ");
            i++;
        } else if (c == '&') {
            size_t n = PutEntity(o, html + i, len - i);
            if (n) {
                i += n;
            } else {
                PutChar(o, c);
                i++;
            }
        } else {
            PutChar(o, c);
            i++;
        }
    }
    return RtfEnd(o, rtf);
}
