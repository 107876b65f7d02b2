/* QavoShare: the utility library of Qavo and its plug-ins.
 *
 * INI text store (A: 8-bit text, file bytes as they are; W: UTF-16 text, file in UTF-8 with a
 * byte-order mark), wildcard search and replace with named captures, URL, path and file-name
 * helpers, hexadecimal parsers and the percent and backslash decoders.
 *
 * Every function is cdecl and exported by its plain name. Buffers the library allocates for
 * the caller (INI buffers, the strrepU output text) come from msvcrt's heap and are freed with
 * free(); a capture list is freed with ReleaseUsUvars.
 */
#ifndef QAVOSHARE_H
#define QAVOSHARE_H

#include <stddef.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QSAPI __cdecl

/* ---- INI text store ----------------------------------------------------------------------
 * Result codes of the select, get, set and create calls. */
#define INI_OK          0
#define INI_NOTFOUND    2   /* section or key not found; a value that does not fit */
#define INI_NOBODY      8   /* kept for callers; a header that ends the text selects an open range */
#define INI_NOMEM       12
#define INI_EXISTS      17  /* IniCreateSection: the section is already there */
#define INI_BADARG      22  /* no range given; a key or value holding CR, LF or a zero */

/* The current section's body: the half-open stretch [begin, end) in characters.
 * begin == end is an open range that runs to the end of the text (a section whose header
 * ends the text, or a created one). begin == end + 1 is an empty section in front of the
 * next header: nothing is found in it, and a key set there goes in at end. */
typedef struct IniSectionRange {
    DWORD begin;
    DWORD end;
} IniSectionRange;

/* Read the whole opened file; *pnLen receives the character count including the terminating
 * zero. NULL on failure (GetLastError tells why) and for an empty text. */
char *QSAPI IniInit(HANDLE hFile, DWORD *pnLen);
WCHAR *QSAPI IniWInit(HANDLE hFile, DWORD *pnLen);
/* Write nCount characters from offset 0 (W: as UTF-8 behind a byte-order mark). The file is
 * not truncated: set its length to zero first. 0, 8 (W: out of memory) or the system error. */
DWORD QSAPI IniUninit(HANDLE hFile, const char *pBuf, DWORD nBytes);
DWORD QSAPI IniUnWinit(HANDLE hFile, const WCHAR *pBuf, DWORD nChars);

unsigned char QSAPI IniSetSectionA(char *pBuf, DWORD nLen, const char *pszName, IniSectionRange *pRange);
unsigned char QSAPI IniSetSectionW(WCHAR *pBuf, DWORD nLen, const WCHAR *pszName, IniSectionRange *pRange);
unsigned char QSAPI IniGetStrA(char *pBuf, DWORD nLen, const char *pszKey, char *pOut, DWORD cchOut,
                               IniSectionRange *pRange);
unsigned char QSAPI IniGetStrW(WCHAR *pBuf, DWORD nLen, const WCHAR *pszKey, WCHAR *pOut, DWORD cchOut,
                               IniSectionRange *pRange);
unsigned char QSAPI IniGetNumA(char *pBuf, DWORD nLen, const char *pszKey, long long *pValue,
                               IniSectionRange *pRange);
unsigned char QSAPI IniGetNumW(WCHAR *pBuf, DWORD nLen, const WCHAR *pszKey, long long *pValue,
                               IniSectionRange *pRange);
unsigned char QSAPI IniSetStrA(char **ppBuf, DWORD *pnLen, const char *pszKey, const char *pValue,
                               DWORD cchValue, IniSectionRange *pRange);
unsigned char QSAPI IniSetStrW(WCHAR **ppBuf, DWORD *pnLen, const WCHAR *pszKey, const WCHAR *pValue,
                               DWORD cchValue, IniSectionRange *pRange);
unsigned char QSAPI IniSetNumA(char **ppBuf, DWORD *pnLen, const char *pszKey, long long nValue,
                               IniSectionRange *pRange);
unsigned char QSAPI IniSetNumW(WCHAR **ppBuf, DWORD *pnLen, const WCHAR *pszKey, long long nValue,
                               IniSectionRange *pRange);
unsigned char QSAPI IniCreateSectionA(char **ppBuf, DWORD *pnLen, const char *pszName, IniSectionRange *pRange);
unsigned char QSAPI IniCreateSectionW(WCHAR **ppBuf, DWORD *pnLen, const WCHAR *pszName, IniSectionRange *pRange);

/* ---- Wildcard search and replace ---------------------------------------------------------
 * Pattern: literal text with '*' (any run), '?' (skip one character), %name% (a capture, or
 * '*' when no captures are asked for) and backslash escapes. Status in errno: 0, 22 NULL
 * argument, 12 out of memory, 11 malformed capture or template name, 7 too many segments. */
typedef struct UsUvar {
    char *name;         /* owned by the list */
    const char *start;  /* into the searched text */
    int length;
} UsUvar;

typedef struct UsUvars {
    DWORD cbSize;       /* 8 + 12 * nCount */
    DWORD nCount;
    UsUvar vars[1];     /* nCount entries */
} UsUvars;

char *QSAPI strstrU(const char *pszText, const char *pszPattern, int *pnMatchLen, UsUvars **ppVars);
char *QSAPI strrepU(char **ppText, const char *pszPattern, const char *pszTemplate, int *pnA,
                    char **ppOutText, int *pnB);
void QSAPI ReleaseUsUvars(UsUvars *pVars);
void *QSAPI memstr(const void *pBuf, size_t cbBuf, const void *pFind, size_t cbFind);
char *QSAPI strnstr(const char *pszText, const char *pszFind, size_t n);

/* ---- URL, path and file-name helpers ----------------------------------------------------- */
/* Start index of the backslash-separated component at depth n (0 the first, -2 the last),
 * copied with a terminator into pOut when given; n = -1 gives the number of separators.
 * Negative codes: -1 depth beyond the text, -2 depth below -2, -3 component cut to cchOut,
 * -10 no text. */
int QSAPI GetFileDirNameA(const char *pszPath, DWORD cchPath, char *pOut, DWORD cchOut, int nDepth);
int QSAPI GetFileDirNameW(const WCHAR *pszPath, DWORD cchPath, WCHAR *pOut, DWORD cchOut, int nDepth);
/* Replaces < > : * ? " / | by chReplace (a drive colon stays); no terminator is written.
 * 1 replaced, 0 nothing replaced, 13 chReplace not allowed, 6 NULL text. */
int QSAPI MakeValidWinFilePathA(char *pDest, const char *pszSrc, char chReplace);
int QSAPI MakeValidWinFilePathW(WCHAR *pDest, const WCHAR *pszSrc, WCHAR chReplace);
/* Folder of argument 0 of the process command line, with its trailing backslash, into a
 * buffer of MAX_PATH characters; NULL when the command line cannot be split or the folder
 * does not fit. */
char *QSAPI GetExeDirPathA(char *pBuf);
WCHAR *QSAPI GetExeDirPathW(WCHAR *pBuf);
/* *pnLen: in the limit (260 when NULL), out the name's length. The name is not terminated. */
char *QSAPI GetNameInUrl(const char *pszUrl, unsigned short *pnLen);
/* *pnLen: in the text length to look for "//" in, out the host's length. */
char *QSAPI GetHostInUrl(const char *pszUrl, unsigned short *pnLen);
unsigned char QSAPI IsThisSite(const char *pszUrl, const char *pszPattern);

/* ---- Hex and escape decoders ------------------------------------------------------------- */
unsigned int QSAPI atoH(const char *psz);
unsigned long long QSAPI atoH64(const char *psz);
unsigned int QSAPI wtoH(const WCHAR *psz);
unsigned long long QSAPI wtoH64(const WCHAR *psz);
/* pDest NULL: in place. *pnLen: in the destination's capacity, out the output length (a
 * terminator, when it fits, is counted). */
char *QSAPI DecPercentXXXX(char *pSrc, int cbSrc, char *pDest, int *pnLen);
char *QSAPI DecBSxx(char *pSrc, int cbSrc, char *pDest, int *pnLen);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && defined(__i386__)
static_assert(sizeof(IniSectionRange) == 8, "IniSectionRange layout");
static_assert(sizeof(UsUvar) == 12, "UsUvar layout");
static_assert(offsetof(UsUvars, vars) == 8, "UsUvars layout");
#endif

#endif
