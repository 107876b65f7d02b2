// File size, whole-file reading and writing, and copying and moving that create the
// destination's folders. The 8-bit and UTF-16 forms are written once.
#include "engine_internal.h"
#include "QavoFileUtils.h"
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Moves whole files in and out of memory and copies or moves them, reporting the outcome as a
// return code where 0 is success. The Fs specialisations map a character type to the matching
// 8-bit or UTF-16 system calls, so the size, read and write templates exist once and the exported
// A and W functions just pick the type. A read asks for the file size first, since that decides
// the buffer length. Copy and move are tried directly, and missing destination folders are created
// only after a path-not-found failure, followed by one retry.
template <typename T> struct Fs;
template <> struct Fs<char> {
    static BOOL attributes(const char *p, WIN32_FILE_ATTRIBUTE_DATA *d)
    {
        return GetFileAttributesExA(p, GetFileExInfoStandard, d);
    }
    static FILE *openRead(const char *p) { return fopen(p, "rb"); }
    static HANDLE create(const char *p, DWORD disposition)
    {
        return CreateFileMkDirA(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, disposition,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    }
};
template <> struct Fs<wchar_t> {
    static BOOL attributes(const wchar_t *p, WIN32_FILE_ATTRIBUTE_DATA *d)
    {
        return GetFileAttributesExW(p, GetFileExInfoStandard, d);
    }
    static FILE *openRead(const wchar_t *p) { return _wfopen(p, L"rb"); }
    static HANDLE create(const wchar_t *p, DWORD disposition)
    {
        return CreateFileMkDirW(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, disposition,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    }
};

// Takes the size from the file's attributes, without opening it. The two 32-bit halves are joined,
// so high 1 and low 5 give 4294967301. On failure *size is left as it was.
template <typename T> DWORD fileSize(const T *path, uint64_t *size)
{
    if (!path || !size) return ERROR_INVALID_PARAMETER;
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!Fs<T>::attributes(path, &d)) return GetLastError();
    *size = ((uint64_t)d.nFileSizeHigh << 32) | d.nFileSizeLow;
    return 0;
}

// A nonzero *size caps the read, and a null *buffer asks for a malloc'ed one, which the caller
// then has to free. Both outputs are set only on success, *size to the bytes really read. Error
// codes mix system and errno values.
template <typename T> int readWhole(const T *path, void **buffer, uint32_t *size)
{
    if (!path || !buffer || !size) return EINVAL;
    uint64_t have = 0;
    DWORD e = fileSize(path, &have);
    if (e) return (int)e;
    // A caller's buffer with size 0 has no known capacity, so it is refused.
    if (*size == 0 && *buffer) return EINVAL;
    if (*size == 0 && have > 0xFFFFFFFFu) return ERROR_FILE_TOO_LARGE;
    // With *size 10 and a 4-byte file, 10 bytes are requested and *size comes back as 4.
    const size_t want = *size ? *size : (size_t)have;
    void *b = *buffer;
    if (!b) {
        // malloc(0) may return null, which would make an empty file look like ENOMEM.
        b = malloc(want ? want : 1);
        if (!b) return ENOMEM;
    }
    int r = 0;
    size_t got = 0;
    FILE *f = Fs<T>::openRead(path);
    if (!f) {
        r = errno ? errno : EIO;
    } else {
        got = want ? fread(b, 1, want, f) : 0;
        // Taken before fclose, which may change errno.
        int readError = ferror(f) ? (errno ? errno : EIO) : 0;
        r = fclose(f) ? (errno ? errno : EIO) : readError;
    }
    if (r) {
        // Frees only a buffer allocated here, not the caller's.
        if (b != *buffer) free(b);
        return r;
    }
    *buffer = b;
    *size = (uint32_t)got;
    return 0;
}

// Without flag 2 an existing file is emptied and replaced. A failure after the open leaves the
// file in place, possibly incomplete.
template <typename T> int writeWhole(const T *path, const void *data, uint32_t size, uint8_t flags)
{
    if (!path || (!data && size)) return ERROR_INVALID_PARAMETER;
    // Flag 2 creates the file in the one open, so an existing file is never touched.
    HANDLE h = Fs<T>::create(path, (flags & 2) ? CREATE_NEW : CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return (int)GetLastError();
    int r = 0;
    DWORD put = 0;
    // put starts at 0, so size 0 skips the write and still passes the length check; a short write
    // that reports success becomes -2.
    if (size && !WriteFile(h, data, size, &put, NULL)) r = (int)GetLastError();
    else if (put != size) r = -2;
    // A close error is reported only if nothing failed earlier, so the first cause is kept.
    if (!CloseHandle(h) && !r) r = (int)GetLastError();
    return r;
}

// After a copy or move failed with ERROR_PATH_NOT_FOUND: creates the destination's folders
// when it is the destination's path that is missing. 0 to try again, else the error.
DWORD makeDestinationFolders(const wchar_t *source, const wchar_t *destination)
{
    // A missing source can cause the same error; checking it first avoids creating folders for
    // nothing.
    if (GetFileAttributesW(source) == INVALID_FILE_ATTRIBUTES) return GetLastError();
    const wchar_t *slash = wcsrchr(destination, L'\\');
    if (!slash) return ERROR_PATH_NOT_FOUND;
    // The length leaves out the last backslash and the file name: for C:\a\b.txt it is 4, meaning
    // C:\a.
    return CreateDirectoryTreeW(destination, (int)(slash - destination), NULL);
}

}  // namespace

DWORD GetFileSize64A(const char *path, uint64_t *size)
{
    return fileSize(path, size);
}

DWORD GetFileSize64W(const wchar_t *path, uint64_t *size)
{
    return fileSize(path, size);
}

int ReadWholeFileA(const char *path, void **buffer, uint32_t *size)
{
    return readWhole(path, buffer, size);
}

int ReadWholeFileW(const wchar_t *path, void **buffer, uint32_t *size)
{
    return readWhole(path, buffer, size);
}

int WriteWholeFileA(const char *path, const void *data, uint32_t size, uint8_t flags)
{
    return writeWhole(path, data, size, flags);
}

int WriteWholeFileW(const wchar_t *path, const void *data, uint32_t size, uint8_t flags)
{
    return writeWhole(path, data, size, flags);
}

// A nonzero failIfExists makes an existing destination an error, on the retry as well.
DWORD CopyFileMkDirW(const wchar_t *source, const wchar_t *destination, uint8_t failIfExists)
{
    if (!source || !destination) return ERROR_INVALID_PARAMETER;
    if (CopyFileW(source, destination, failIfExists)) return 0;
    DWORD e = GetLastError();
    if (e != ERROR_PATH_NOT_FOUND) return e;
    if ((e = makeDestinationFolders(source, destination)) != 0) return e;
    return CopyFileW(source, destination, failIfExists) ? 0 : GetLastError();
}

DWORD MoveFileMkDirW(const wchar_t *source, const wchar_t *destination)
{
    if (!source || !destination) return ERROR_INVALID_PARAMETER;
    if (MoveFileW(source, destination)) return 0;
    DWORD e = GetLastError();
    if (e != ERROR_PATH_NOT_FOUND) return e;
    if ((e = makeDestinationFolders(source, destination)) != 0) return e;
    // The retry's own error is returned, not the first one.
    return MoveFileW(source, destination) ? 0 : GetLastError();
}
