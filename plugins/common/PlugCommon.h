/* Helpers the site plug-ins share: cleaning page text into one safe path component, bounded
 * searches inside a tag, object or field, URLs taken from pages, bounded numbers, UTF-8
 * titles and the checks of a finished target path. A static library linked into each
 * plug-in; it uses nothing of the host but the Windows local heap (and QavoShare's
 * header-only device-name table).
 *
 * Every search works on NUL-terminated 8-bit page text and never reads past the NUL or
 * past the bound it is given. */
#ifndef QAVO_PLUGCOMMON_H
#define QAVO_PLUGCOMMON_H

#include <windows.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- one path component ----
 * Cleans name in place: \ / : * ? " < > | and the characters 0x00-0x1F become '_', the text
 * is cut to cap characters (cap counts no terminator), trailing dots and blanks are trimmed,
 * and a device name (the list of DeviceNames.h, alone or with any extension; 8-bit names read
 * in the ANSI code page) gets a '_' in front. An empty result (also from "." or "..") stays
 * empty unless PCC_NONEMPTY asks for "_". The buffer holds at least cap + 1 characters.
 * Returns the new length. */
#define PCC_NONEMPTY 0x01
int pcCleanComponentW(wchar_t *name, int cap, unsigned flags);
int pcCleanComponentA(char *name, int cap, unsigned flags);
/* Keeps only the ASCII letters and digits of an extension, at most cap of them; in place.
 * Returns the new length. */
int pcCleanExtA(char *ext, int cap);
/* Appends text (n characters; n < 0: up to its NUL) to the path of len characters in a
 * buffer of cap characters, cut to maxChars and cleaned as one component
 * (pcCleanComponentW with flags). Returns the new length, or -1 when the text with one
 * more character (the '_' a device name gets) and the terminator does not fit; the path is
 * then kept as it was. */
int pcAppendComponentW(wchar_t *path, int len, int cap, const wchar_t *text, int n, int maxChars,
                       unsigned flags);
/* 1 when the len characters at s name a device (with or without an extension). */
int pcIsDeviceNameW(const wchar_t *s, int len);

/* ---- target paths ----
 * 1 when path is folder (ending in '\') followed by exactly one component that is not
 * empty, ".", "..", a device name, and holds no '\', '/', ':' or control character, and the
 * whole path has fewer than MAX_PATH characters; else 0. */
int pcIsChildPathW(const wchar_t *folder, const wchar_t *path);
/* As pcIsChildPathW, but any number of components may follow the folder. */
int pcIsUnderFolderW(const wchar_t *folder, const wchar_t *path);

/* ---- bounded searches ----
 * end NULL means: up to the text's NUL. */
/* First occurrence of lit that lies wholly in [from, end), or NULL. */
const char *pcFind(const char *from, const char *end, const char *lit);
/* First c in [from, end), or NULL. */
const char *pcFindChar(const char *from, const char *end, char c);
/* 1 when the text at p begins with lit (compared one character at a time, so a shorter
 * text is never read past its NUL), within end. */
int pcStartsWith(const char *p, const char *end, const char *lit);
/* Replaces every lit in text by with, which must not be longer than lit, in one pass in
 * place (a match is searched again only behind the last one). Returns text. */
char *pcReplaceAll(char *text, const char *lit, const char *with);
/* The first '>' at or behind p, the end of the tag p stands in, or the position of the
 * text's NUL. Quotes are not told apart: p may lie inside an attribute value, whose closing
 * quote a caller then finds before this end. */
const char *pcTagEnd(const char *p);
/* The bracket closing the object or list whose '{' or '[' is at p, with nesting and JSON
 * strings (backslash escapes) skipped; the text's NUL when it is not closed. p not at a
 * bracket: p itself. */
const char *pcBlockEnd(const char *p);

/* ---- URLs from pages ----
 * 1 when the len characters at url (len < 0: up to the NUL) begin with "http://" or
 * "https://" (any case) and a host character, and hold no control character (0x00-0x1F,
 * 0x7F). */
int pcIsHttpUrl(const char *url, int len);
/* A page's link as a full URL: an http or https URL is copied as it is; text that begins
 * with "//" or has no scheme gets "http://" in front of it (its leading slashes dropped);
 * any other scheme and a control character anywhere are refused. New local-heap text, or
 * NULL (refused, empty, out of memory). */
char *pcMakeHttpUrl(const char *src, int len);
/* A page's href joined to the site root (scheme and host; anything behind the host is
 * ignored): an http or https URL is copied; "//host..." takes the root's scheme; "/path"
 * takes the root's scheme and host; a relative path gets the root and one '/'. Another
 * scheme, an empty href, a control character in it or a root that is no http or https URL
 * is refused. New local-heap text, or NULL. */
char *pcJoinUrl(const char *root, const char *href, int len);

/* The last path segment of a URL: the text after the last '/' that stands before the
 * query or fragment ('?' or '#'), up to them; the text up to them when it has no '/'.
 * *len gets its length. */
const char *pcUrlTail(const char *url, int *len);

/* ---- numbers and texts ----
 * The decimal number at p (an optional '-' and digits, up to end or the first other
 * character), or 0 when there are no digits or the value lies outside [lo, hi]. */
long pcParseInt(const char *p, const char *end, long lo, long hi);
/* As pcParseInt, but a value outside [lo, hi] (overflowing ones too) is clamped to the
 * nearer bound; still 0 when there are no digits. */
long pcParseIntSat(const char *p, const char *end, long lo, long hi);
/* len bytes of UTF-8 into out (cap characters with the terminator). Returns the characters
 * written; 0 with an empty out when the text needs more than cap - 1 characters or is
 * empty. */
int pcUtf8ToWide(const char *s, int len, wchar_t *out, int cap);

/* ---- room for the tasks of a Load ----
 * A task that a Load makes takes about 950 bytes of the program's address space once it is
 * listed with its row (the record, its URL and target, its places in the lists, its row and
 * cells); PC_TASKBYTES counts it with room to spare. 1 when count such tasks fit into the
 * address space still free with PC_RESERVEBYTES left for the rest of the program; otherwise
 * 0. *most (when given) gets the number of tasks that would fit, when they do not. The
 * space is found by reserving it for a moment. */
#define PC_TASKBYTES    2048u
#define PC_RESERVEBYTES (128u << 20)
int pcRoomForTasks(unsigned count, unsigned *most);
/* The result-line text (Windows-1251) of a Load refused for want of room: count tasks asked
 * for, most that fit. */
void pcNoRoomText(char *out, int cap, unsigned count, unsigned most);

#ifdef __cplusplus
}
#endif

#endif /* QAVO_PLUGCOMMON_H */
