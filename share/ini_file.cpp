// Reading and writing an INI file as a whole: A as bytes, W as UTF-8 with a byte-order mark.
// Both read and write from offset 0 with positioned I/O, independent of the file pointer.
#include <stdlib.h>
#include <string.h>

#include "share_internal.h"

namespace {

// Size of the file; false when the system cannot tell or it is beyond the store's range.
bool FileSize(HANDLE h, DWORD *pSize)
{
    LARGE_INTEGER li;
    if (!GetFileSizeEx(h, &li))
        return false;
    // The largest size let through is 0xFFFFFFFE, so the size plus one for a terminator still fits
    // a DWORD.
    if (li.QuadPart >= 0xFFFFFFFFLL) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    *pSize = (DWORD)li.QuadPart;
    return true;
}

// Reads up to size bytes from offset 0; *pGot receives how many there were.
bool ReadFromStart(HANDLE h, void *buf, DWORD size, DWORD *pGot)
{
    DWORD done = 0;
    while (done < size) {
        // Each round passes its own offset, so a short read continues where the last one stopped:
        // 10 bytes wanted and 4 delivered makes the next request 6 bytes at offset 4.
        OVERLAPPED ov = {};
        ov.Offset = done;
        DWORD n = 0;
        if (!ReadFile(h, (char *)buf + done, size - done, &n, &ov)) {
            // A positioned read at the file's end fails with this code. It counts as success with
            // fewer bytes, as when the file shrank after its size was taken.
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return false;
        }
        if (!n)
            break;
        done += n;
    }
    *pGot = done;
    return true;
}

// Writes size bytes at offset 0; 0 or the system error.
DWORD WriteFromStart(HANDLE h, const void *buf, DWORD size)
{
    DWORD done = 0;
    while (done < size) {
        OVERLAPPED ov = {};
        ov.Offset = done;
        DWORD n = 0;
        if (!WriteFile(h, (const char *)buf + done, size - done, &n, &ov))
            return GetLastError();
        // A write that succeeds with no progress would otherwise repeat forever.
        if (!n)
            return ERROR_WRITE_FAULT;
        done += n;
    }
    return 0;
}

// Frees a buffer on a failure path without letting free disturb the error code the caller will
// query.
void FreeKeepingError(void *p)
{
    DWORD e = GetLastError();
    free(p);
    SetLastError(e);
}

} // namespace

// The buffer comes from malloc because the store's set functions grow it with realloc. An empty
// file gives a length of 1, the terminator alone.
char *QSAPI IniInit(HANDLE hFile, DWORD *pnLen)
{
    DWORD size, got;
    if (!FileSize(hFile, &size))
        return NULL;
    char *buf = (char *)malloc((size_t)size + 1);
    if (!buf) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (!ReadFromStart(hFile, buf, size, &got)) {
        FreeKeepingError(buf);
        return NULL;
    }
    buf[got] = 0;
    *pnLen = got + 1;
    return buf;
}

WCHAR *QSAPI IniWInit(HANDLE hFile, DWORD *pnLen)
{
    DWORD size, got;
    if (!FileSize(hFile, &size))
        return NULL;
    // The conversion call takes its length as an int.
    if (size > 0x7FFFFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    // malloc(0) may return NULL, which would pass for lack of memory.
    unsigned char *bytes = (unsigned char *)malloc(size ? size : 1);
    if (!bytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (!ReadFromStart(hFile, bytes, size, &got)) {
        FreeKeepingError(bytes);
        return NULL;
    }
    DWORD skip = (got >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    const char *utf8 = (const char *)bytes + skip;
    int cb = (int)(got - skip);
    int count = 0;
    if (cb > 0) {
        count = MultiByteToWideChar(CP_UTF8, 0, utf8, cb, NULL, 0);
    } else {
        // NULL with ERROR_SUCCESS tells an empty file, or one holding only the mark, from a real
        // failure.
        SetLastError(ERROR_SUCCESS);  // an empty text
    }
    if (count <= 0) {
        FreeKeepingError(bytes);
        return NULL;
    }
    // The explicit byte count leaves the terminator out of count. The mark plus "a=1" is 6 bytes:
    // cb is 3, count 3, and 4 characters are allocated and reported.
    WCHAR *text = (WCHAR *)malloc(((size_t)count + 1) * sizeof(WCHAR));
    if (!text) {
        free(bytes);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (MultiByteToWideChar(CP_UTF8, 0, utf8, cb, text, count) != count) {
        DWORD e = GetLastError();
        free(text);
        free(bytes);
        SetLastError(e);
        return NULL;
    }
    text[count] = 0;
    free(bytes);
    *pnLen = (DWORD)count + 1;
    return text;
}

DWORD QSAPI IniUninit(HANDLE hFile, const char *pBuf, DWORD nBytes)
{
    return WriteFromStart(hFile, pBuf, nBytes);
}

DWORD QSAPI IniUnWinit(HANDLE hFile, const WCHAR *pBuf, DWORD nChars)
{
    if (nChars > 0x7FFFFFFF)
        return ERROR_INVALID_PARAMETER;
    // Zeros within nChars are converted and written too. With nChars 0 the call fails, so the file
    // stays untouched.
    int cb = WideCharToMultiByte(CP_UTF8, 0, pBuf, (int)nChars, NULL, 0, NULL, NULL);
    if (cb <= 0)
        return GetLastError();
    unsigned char *bytes = (unsigned char *)malloc((size_t)cb + 3);
    if (!bytes)
        return ERROR_NOT_ENOUGH_MEMORY;
    bytes[0] = 0xEF;
    bytes[1] = 0xBB;
    bytes[2] = 0xBF;
    DWORD rc;
    // The whole text is encoded before the first write, so a failed conversion leaves the file as
    // it was.
    if (WideCharToMultiByte(CP_UTF8, 0, pBuf, (int)nChars, (char *)bytes + 3, cb, NULL, NULL) != cb)
        rc = GetLastError();
    else
        rc = WriteFromStart(hFile, bytes, (DWORD)cb + 3);
    free(bytes);
    return rc;
}
