// The block copy: reads and writes a file in blocks whose size follows the measured speed,
// unbuffered when both volumes tell their sector size, with progress calls before each
// block. A replaced destination is written under a temporary name and put in place at the
// end, so a cancel or a failure leaves the old file as it was.
#include "engine_internal.h"
#include "QavoFileUtils.h"
#include <stdio.h>
#include <string.h>

namespace {

const DWORD BUFFER_STEP = 64 * 1024;          // the buffer is a multiple of 64 KiB
const DWORD MAX_BLOCK = 16 * 1024 * 1024;     // the block size grows no further
const DWORD FAST_MS = 800;                    // a block faster than this doubles the size
const DWORD SLOW_MS = 1501;                   // a block this slow halves it
const DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                              FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD roundUp(DWORD v, DWORD step)
{
    return (v + step - 1) / step * step;
}

// Bytes per sector of the volume a path lies on (its drive, or the server and share of a
// network path; the current drive for a relative path); 0 when it cannot be read.
DWORD sectorSize(const char *path)
{
    char root[MAX_PATH];
    const char *r = NULL;
    if (path[0] && path[1] == ':') {
        snprintf(root, sizeof root, "%c:\\", path[0]);
        r = root;
    } else if (path[0] == '\\' && path[1] == '\\') {
        const char *share = strchr(path + 2, '\\');
        const char *end = share ? strchr(share + 1, '\\') : NULL;
        size_t n = end ? (size_t)(end - path) : strlen(path);
        if (!share || n + 2 > sizeof root) return 0;
        memcpy(root, path, n);
        root[n] = '\\';
        root[n + 1] = 0;
        r = root;
    }
    DWORD spc, bps, freeClusters, clusters;
    if (!GetDiskFreeSpaceA(r, &spc, &bps, &freeClusters, &clusters)) return 0;
    if (!bps || bps > BUFFER_STEP || (bps & (bps - 1))) return 0;   // not a usable power of two
    return bps;
}

struct Copy {
    HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
    char name[MAX_PATH + 32];      // the file written: the destination or its temporary name
    bool temporary = false;
    char *buf = NULL;
    DWORD bufCap = 0;

    ~Copy()
    {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        if (buf) VirtualFree(buf, 0, MEM_RELEASE);
    }
    bool grow(DWORD size)
    {
        DWORD cap = roundUp(size, BUFFER_STEP);
        if (cap <= bufCap) return true;
        char *b = (char *)VirtualAlloc(NULL, cap, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!b) return false;
        if (buf) VirtualFree(buf, 0, MEM_RELEASE);
        buf = b;
        bufCap = cap;
        return true;
    }
    // Closes what was written and removes it. 0, or the removal's error.
    DWORD discard()
    {
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        out = INVALID_HANDLE_VALUE;
        return DeleteFileA(name) ? 0 : GetLastError();
    }
};

// Creates the file to write: the destination itself, or a new name beside it when it is to
// be replaced. 0, or the system error.
DWORD createDestination(Copy &c, const char *destination, uint8_t flags, DWORD attributes)
{
    const bool mkdir = (flags & CFP_MKDIR) != 0;
    for (unsigned n = 0; n < 100; n++) {
        c.temporary = (flags & CFP_OVERWRITE) != 0;
        int k = c.temporary ? snprintf(c.name, sizeof c.name, "%s.%lu-%u.part", destination, GetCurrentProcessId(), n)
                            : snprintf(c.name, sizeof c.name, "%s", destination);
        if (k < 0 || (size_t)k >= sizeof c.name) return ERROR_FILENAME_EXCED_RANGE;
        c.out = mkdir ? CreateFileMkDirA(c.name, GENERIC_WRITE, 0, NULL, CREATE_NEW, attributes, NULL)
                      : CreateFileA(c.name, GENERIC_WRITE, 0, NULL, CREATE_NEW, attributes, NULL);
        if (c.out != INVALID_HANDLE_VALUE) return 0;
        DWORD e = GetLastError();
        if (!c.temporary || (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS)) return e;
    }
    return ERROR_FILE_EXISTS;
}

// Reads one block: until it is full, the source ends (a read of 0 bytes, a pipe whose
// writer has gone) or its known size is reached. An unbuffered read returns less than asked
// only at the end of the file. 0, or the system error; *end tells that nothing more follows.
DWORD readBlock(Copy &c, DWORD block, bool unbuffered, uint64_t left, DWORD *got, bool *end)
{
    *got = 0;
    *end = false;
    while (*got < block) {
        DWORD n = 0;
        if (!ReadFile(c.in, c.buf + *got, block - *got, &n, NULL)) {
            DWORD e = GetLastError();
            if (e != ERROR_BROKEN_PIPE && e != ERROR_PIPE_NOT_CONNECTED && e != ERROR_HANDLE_EOF) return e;
            n = 0;
        }
        *got += n;
        if (n == 0 || (left && *got >= left) || (unbuffered && *got < block)) {
            *end = true;
            break;
        }
    }
    return 0;
}

}  // namespace

DWORD CopyFileProgressA(const char *source, const char *destination, uint8_t flags,
                        COPYPROGRESSPROC callback, void *user)
{
    if (!source || !destination) return ERROR_INVALID_PARAMETER;
    bool calls = callback && !(flags & CFP_NOPROGRESS);
    const DWORD srcSector = sectorSize(source), dstSector = sectorSize(destination);
    const bool unbuffered = srcSector && dstSector;
    DWORD sector = srcSector ? srcSector : 512;
    if (dstSector > sector) sector = dstSector;

    Copy c;
    c.in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                       unbuffered ? FILE_FLAG_NO_BUFFERING : FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (c.in == INVALID_HANDLE_VALUE) return GetLastError();
    // The size of a file; a pipe or a device has none (0: read until it ends).
    uint64_t total = 0;
    LARGE_INTEGER size;
    if (GetFileType(c.in) == FILE_TYPE_DISK && GetFileSizeEx(c.in, &size)) total = (uint64_t)size.QuadPart;
    // The source's attributes are given to the copy once it is complete; until then it is
    // written without the read-only attribute.
    DWORD srcAttributes = GetFileAttributesA(source);
    srcAttributes = srcAttributes == INVALID_FILE_ATTRIBUTES ? 0 : srcAttributes & KEPT_ATTRIBUTES;
    DWORD createAttributes = srcAttributes & ~FILE_ATTRIBUTE_READONLY;
    if (!createAttributes) createAttributes = FILE_ATTRIBUTE_NORMAL;
    DWORD e = createDestination(c, destination, flags, createAttributes | (unbuffered ? FILE_FLAG_NO_BUFFERING : 0));
    if (e) return e;

    DWORD block = sector;
    bool mayGrow = true, end = false;
    if (!c.grow(block)) e = ERROR_NOT_ENOUGH_MEMORY;
    uint64_t done = 0;
    DWORD padding = 0, lastMs = 0;
    while (!e && !end) {
        if (calls) {
            int a = callback(total, done, c.in, c.out, user, lastMs);
            if (a == CPR_QUIET) calls = false;
            if (a == CPR_CANCEL) return c.discard();
            if (a == CPR_STOP) break;            // what was copied stays
        }
        const DWORD start = GetTickCount();
        DWORD got = 0;
        e = readBlock(c, block, unbuffered, total ? total - done : 0, &got, &end);
        if (e || !got) break;
        DWORD put = got;
        if (unbuffered && got % sector) {        // the last block, filled up to whole sectors
            padding = sector - got % sector;
            memset(c.buf + got, 0, padding);
            put += padding;
        }
        DWORD wrote = 0;
        if (!WriteFile(c.out, c.buf, put, &wrote, NULL)) e = GetLastError();
        else if (wrote != put) e = ERROR_WRITE_FAULT;
        done += got;
        lastMs = GetTickCount() - start;
        if (lastMs < FAST_MS && mayGrow && block < MAX_BLOCK) {
            if (c.grow(block * 2)) block *= 2;
            else mayGrow = false;               // the old buffer and block size stay
        } else if (lastMs >= SLOW_MS && block > sector) {
            block /= 2;
        }
    }
    if (!e && calls) callback(total, done, c.in, c.out, user, lastMs);
    if (!e) {
        HANDLE out = c.out;
        c.out = INVALID_HANDLE_VALUE;
        if (!CloseHandle(out)) e = GetLastError();
    }
    if (!e && padding) {
        // Cut the added bytes off through a buffered handle (the unbuffered one is closed).
        c.out = CreateFileA(c.name, GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        LARGE_INTEGER at;
        at.QuadPart = (LONGLONG)done;
        if (c.out == INVALID_HANDLE_VALUE || !SetFilePointerEx(c.out, at, NULL, FILE_BEGIN) || !SetEndOfFile(c.out))
            e = GetLastError();
        if (c.out != INVALID_HANDLE_VALUE) {
            if (!CloseHandle(c.out) && !e) e = GetLastError();
            c.out = INVALID_HANDLE_VALUE;
        }
    }
    if (!e && c.temporary && !MoveFileExA(c.name, destination, MOVEFILE_REPLACE_EXISTING)) e = GetLastError();
    if (e) {
        if (c.temporary) c.discard();           // the old destination stays as it was
        return e;
    }
    if (srcAttributes & FILE_ATTRIBUTE_READONLY) {
        if (!SetFileAttributesA(destination, srcAttributes)) return GetLastError();
    }
    return 0;
}
