// The import of a URL-list file ("-t:" on the command line): one group of stopped tasks, a
// master "List" with a child per line of the file, saved into one folder.
#include "host_internal.h"
#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Larger files are refused (a list of a million long URLs is far below this).
#define URLLIST_MAXBYTES (64u << 20)

LDB *AddListLoadTask(const char *url, const wchar_t *sPath, HWND tree, HINSTANCE module)
{
    int code = 0;
    return iddNewTreeTask(url, sPath, 0, tree, module, &code);
}

// Reads the whole file into a heap block with two zero bytes behind the data.
// 0 and the block; the run-time library's error number; 27 too large; 12 no memory.
static uint8_t ulReadAll(const char *path, char **text, size_t *length)
{
    FILE *f = fopen(path, "rb");
    if (!f) return (uint8_t)(errno ? errno : ENOENT);
    __int64 size = _filelengthi64(_fileno(f));
    uint8_t r = size < 0 ? (uint8_t)(errno ? errno : EIO) : (uint64_t)size > URLLIST_MAXBYTES ? EFBIG : 0;
    char *buf = r ? NULL : (char *)malloc((size_t)size + 2);
    if (!buf) {
        fclose(f);
        return r ? r : ENOMEM;
    }
    size_t got = fread(buf, 1, (size_t)size, f);
    BOOL failed = got < (size_t)size && ferror(f);
    fclose(f);
    if (failed) {
        free(buf);
        return EIO;
    }
    buf[got] = 0;
    buf[got + 1] = 0;
    *text = buf;
    *length = got;
    return 0;
}

// The text in the ANSI code page: a UTF-8 byte-order mark is skipped, and a UTF-16 text
// (little- or big-endian, with its byte-order mark) is converted. The result may be a new
// block that replaces the old one (*text, *length); *start is where the lines begin.
// 0 done; 12 no memory.
static uint8_t ulToAnsi(char **text, size_t *length, size_t *start)
{
    unsigned char *b = (unsigned char *)*text;
    size_t n = *length;
    *start = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        *start = 3;
        return 0;
    }
    BOOL le = n >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    BOOL be = n >= 2 && b[0] == 0xFE && b[1] == 0xFF;
    if (!le && !be) return 0;
    size_t units = (n - 2) / 2;
    wchar_t *w = (wchar_t *)(b + 2);            // 2-byte aligned: the block is from malloc
    if (be)
        for (size_t i = 0; i < units; i++) w[i] = (wchar_t)((w[i] >> 8) | (w[i] << 8));
    if (units > 0x7FFFFFFF) return 12;
    int need = units ? WideCharToMultiByte(CP_ACP, 0, w, (int)units, NULL, 0, NULL, NULL) : 0;
    char *ansi = (char *)malloc((size_t)need + 2);
    if (!ansi) return 12;
    int put = need ? WideCharToMultiByte(CP_ACP, 0, w, (int)units, ansi, need, NULL, NULL) : 0;
    ansi[put] = ansi[put + 1] = 0;
    free(*text);
    *text = ansi;
    *length = (size_t)put;
    return 0;
}

// The folder the children save into, as a heap text ending in a backslash: the given one,
// or DefSavePath for none or an empty one, made absolute against the current folder.
// NULL when memory runs out.
static wchar_t *ulTargetFolder(const wchar_t *folder)
{
    if (!folder || !*folder) folder = Settings.DefSavePath;
    if (!*folder) folder = L".";
    DWORD need = GetFullPathNameW(folder, 0, NULL, NULL);
    size_t cap = (need ? need : wcslen(folder) + 1) + 1;
    wchar_t *out = (wchar_t *)malloc(cap * sizeof(wchar_t));
    if (!out) return NULL;
    DWORD n = need ? GetFullPathNameW(folder, need, out, NULL) : 0;
    if (!n || n >= need) wcscpy(out, folder);   // not resolvable: taken as it is
    size_t k = wcslen(out);
    if (!k || out[k - 1] != L'\\') {
        out[k] = L'\\';
        out[k + 1] = 0;
    }
    return out;
}

uint8_t LoadUrlListFile(const char *path, const wchar_t *folder)
{
    if (!path) return EINVAL;
    char *text = NULL;
    size_t length = 0, pos = 0;
    uint8_t r = ulReadAll(path, &text, &length);
    if (r) return r;
    wchar_t *target = NULL;
    if (ulToAnsi(&text, &length, &pos) || !(target = ulTargetFolder(folder))) {
        free(text);
        return 12;
    }
    HWND tree = iddTaskTree();
    HINSTANCE module = iddModule();
    LDB *master = AddListLoadTask(NULL, L"List", tree, module);
    if (!master) {
        free(target);
        free(text);
        return 12;
    }
    master->nCWDs = 254;

    // A line ends at CR, LF, CR LF or a zero byte; a line end at the very end makes no
    // further line. Every line, an empty one too, is a child; one that cannot be made is
    // skipped. Each row gets its cells ("Остановлена" among them) once it hangs under the
    // master, out of sight; the children are linked without state messages, and the
    // master's is posted once at the end.
    while (pos < length) {
        size_t e = pos;
        while (e < length && text[e] != '\r' && text[e] != '\n' && text[e] != 0) e++;
        size_t next = e + 1;
        if (e + 1 < length && text[e] == '\r' && text[e + 1] == '\n') next = e + 2;
        text[e] = 0;
        int code = 0;
        LDB *child = iddNewTreeTaskRow(text + pos, target, 0, tree, &code);
        if (child) {
            pltLinkToMasterQuiet(master, child, 0);
            iddSetNewTaskCells(tree, child, module);   // under the master's row: out of sight
        }
        pos = next;
    }
    if (master->flags & LDBF_MASTER) pltPostMasterState(master);
    free(target);
    free(text);
    return 0;
}
