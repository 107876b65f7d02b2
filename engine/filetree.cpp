// Collecting and deleting a folder tree with progress messages, and the recursive file
// search. What an entry is comes from its find data; a reparse point (a junction or a
// symbolic link) is listed as what it is and never entered, so a walk stays inside its tree
// and a link cycle cannot make it recurse for ever.
#include "engine_internal.h"
#include "QavoFileUtils.h"
#include <stdlib.h>
#include <string.h>
#include <initializer_list>

namespace {

const uint32_t NAMELIST_STEP = 78000;   // bytes
const size_t   FOUNDLIST_STEP = 4096;   // bytes

template <typename T> size_t textLength(const T *s)
{
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

// A path that grows and shrinks at its end while a walk goes down and up the tree.
template <typename T> struct PathBuf {
    T *p = NULL;
    size_t n = 0, cap = 0;
    ~PathBuf() { free(p); }
    bool put(const T *s, size_t k)
    {
        if (cap - n < k + 1) {
            size_t want = cap ? cap : 512;
            while (want - n < k + 1) want *= 2;
            T *b = (T *)realloc(p, want * sizeof(T));
            if (!b) return false;
            p = b;
            cap = want;
        }
        memcpy(p + n, s, k * sizeof(T));
        n += k;
        p[n] = 0;
        return true;
    }
    void cut(size_t k)
    {
        n = k;
        if (p) p[n] = 0;
    }
};

bool isDots(const char *n) { return n[0] == '.' && (!n[1] || (n[1] == '.' && !n[2])); }
bool isDots(const wchar_t *n) { return n[0] == L'.' && (!n[1] || (n[1] == L'.' && !n[2])); }

// Ends a listing: the walk's result, else the error that ended the listing early.
DWORD endListing(HANDLE find, DWORD r)
{
    if (!r) {
        DWORD e = GetLastError();
        if (e != ERROR_NO_MORE_FILES) r = e;
    }
    FindClose(find);
    return r;
}

// ---- CollectTreeW ----

struct Collect {
    NAMELIST *files, *folders;
    uint32_t cut;
    TREEPROGRESS *tp;
};

// Appends a path (without the cut characters) and a CR; the text stays terminated.
DWORD appendName(NAMELIST *l, uint32_t cut, const wchar_t *path, size_t n)
{
    if (!l) return 0;
    size_t skip = cut < n ? cut : n;
    size_t k = n - skip;
    size_t need = ((size_t)l->used + k + 2) * sizeof(wchar_t);   // bytes, with CR and terminator
    if (need > 0xFFFFFFFFu - NAMELIST_STEP) return ERROR_NOT_ENOUGH_MEMORY;
    if (!l->text || need > l->capacity) {
        size_t cap = l->text ? l->capacity : 0;
        while (cap < need) cap += NAMELIST_STEP;
        wchar_t *b = (wchar_t *)realloc(l->text, cap);
        if (!b) return ERROR_NOT_ENOUGH_MEMORY;
        l->text = b;
        l->capacity = (uint32_t)cap;
    }
    memcpy(l->text + l->used, path + skip, k * sizeof(wchar_t));
    l->used += (uint32_t)k;
    l->text[l->used++] = L'\r';
    l->text[l->used] = 0;
    return 0;
}

void post(TREEPROGRESS *tp, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    if (tp && tp->hwnd && msg) PostMessageW(tp->hwnd, msg, wParam, lParam);
}

void sendWithPath(TREEPROGRESS *tp, uint32_t msg, WPARAM wParam, const wchar_t *path)
{
    if (!tp || !tp->hwnd || !msg) return;
    tp->current = path;
    SendMessageW(tp->hwnd, msg, wParam, (LPARAM)tp);
    tp->current = NULL;
}

DWORD foundFile(Collect &c, PathBuf<wchar_t> &path)
{
    DWORD e = appendName(c.files, c.cut, path.p, path.n);
    if (e) return e;
    if (c.tp) post(c.tp, c.tp->msgFileFound, ++c.tp->filesFound, 0);
    return 0;
}

DWORD foundFolder(Collect &c, PathBuf<wchar_t> &path)
{
    DWORD e = appendName(c.folders, c.cut, path.p, path.n);
    if (e) return e;
    if (!c.tp) return 0;
    post(c.tp, c.tp->msgFolderFound, ++c.tp->foldersFound, 1);
    sendWithPath(c.tp, c.tp->msgFolderName, (WPARAM)path.p, path.p);
    return 0;
}

// Lists the folder in path (no trailing backslash); everything inside a subfolder comes
// before the subfolder itself.
DWORD collect(Collect &c, PathBuf<wchar_t> &path)
{
    const size_t base = path.n;
    if (!path.put(L"\\*", 2)) return ERROR_NOT_ENOUGH_MEMORY;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(path.p, &fd);
    path.cut(base);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND ? 0 : e;   // nothing at all in it (a drive's root)
    }
    DWORD r = 0;
    do {
        if (isDots(fd.cFileName)) continue;
        path.cut(base);
        if (!path.put(L"\\", 1) || !path.put(fd.cFileName, textLength(fd.cFileName))) {
            r = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            r = foundFile(c, path);
        } else {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) r = collect(c, path);
            if (!r) r = foundFolder(c, path);
        }
        if (r) break;
    } while (FindNextFileW(h, &fd));
    r = endListing(h, r);
    path.cut(base);
    return r;
}

// The length of a path's root ("C:\", "\\server\share\"), or 0 when the path is not
// absolute (relative, "C:name", "\name").
size_t rootLength(const wchar_t *p)
{
    if (((p[0] | 0x20) >= L'a' && (p[0] | 0x20) <= L'z') && p[1] == L':' && p[2] == L'\\') return 3;
    if (p[0] != L'\\' || p[1] != L'\\') return 0;
    size_t i = 2, parts = 0;
    while (parts < 2) {
        size_t s = i;
        while (p[i] && p[i] != L'\\') i++;
        if (i == s) return 0;                  // no server or no share
        parts++;
        if (!p[i]) return parts == 2 ? i : 0;
        i++;
    }
    return i;
}

// A tree that may be deleted: an absolute path that names something below a root, also
// once "." and ".." are resolved.
bool isDeletableTree(const wchar_t *path)
{
    if (!path || !path[0]) return false;
    const wchar_t *p = path;
    if (!wcsncmp(p, L"\\\\?\\", 4) || !wcsncmp(p, L"\\\\.\\", 4)) return false;   // device paths
    if (!rootLength(p)) return false;
    wchar_t full[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(p, MAX_PATH * 2, full, NULL);
    if (!n || n >= MAX_PATH * 2) return false;
    size_t root = rootLength(full);
    if (!root) return false;
    for (size_t i = root; full[i]; i++)
        if (full[i] != L'\\') return true;
    return false;
}

// Whether a reparse point opens as itself. Removing one that the system follows instead
// (some platforms do) would remove the folder or file it points at.
bool opensAsLink(const wchar_t *path)
{
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_ATTRIBUTE_TAG_INFO info;
    BOOL ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
    CloseHandle(h);
    return ok && (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && info.ReparseTag;
}

BOOL removeEntry(const wchar_t *path, bool folder)
{
    DWORD a = GetFileAttributesW(path);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) && !opensAsLink(path)) {
        SetLastError(ERROR_NOT_A_REPARSE_POINT);
        return FALSE;
    }
    return folder ? RemoveDirectoryW(path) : DeleteFileW(path);
}

// ---- FindFilesA ----

struct FoundList {
    char *p = NULL;
    size_t n = 0, cap = 0;
    bool put(const char *s, size_t k, char sep)
    {
        if (cap - n < k + 2) {
            size_t want = cap;
            while (want - n < k + 2) want += FOUNDLIST_STEP;
            char *b = (char *)realloc(p, want);
            if (!b) return false;
            p = b;
            cap = want;
        }
        memcpy(p + n, s, k);
        n += k;
        p[n++] = sep;
        return true;
    }
    // Cuts the block to its text and a terminator and hands it over.
    bool handOver(char **out)
    {
        char *b = (char *)realloc(p, n + 1);
        if (!b) return false;
        b[n] = 0;
        *out = b;
        p = NULL;
        return true;
    }
};

struct Find {
    FoundList lists[2];    // files, folders (only the first when both pointers are the same)
    bool oneList;
    bool wantFiles, wantFolders;
    uint32_t nFiles = 0, nFolders = 0;
    uint8_t flags;
    uint32_t cut;
    FINDFILESPROC callback;
    bool calls;
    uint8_t *cancel;
    char sep;
};

// Calls back for an entry when callbacks are on; returns the answer (0 without a call).
int answer(Find &f, const char *path, int folder)
{
    if (!f.calls) return FFR_CONTINUE;
    int a = f.callback(path, folder, &f.nFiles, &f.nFolders, f.cancel);
    if (a == FFR_QUIET) f.calls = false;
    return a;
}

DWORD listEntry(Find &f, const PathBuf<char> &path, int folder)
{
    bool want = folder ? f.wantFolders : f.wantFiles;
    if (!want) return 0;
    FoundList &l = f.lists[folder && !f.oneList ? 1 : 0];
    size_t skip = f.cut < path.n ? f.cut : path.n;
    return l.put(path.p + skip, path.n - skip, f.sep) ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

// Searches dir + mask (dir ends with its separator, or is a drive, or is empty: the current
// folder) and, unless told not to, every matching folder in it with the same mask.
DWORD search(Find &f, PathBuf<char> &dir, const char *mask)
{
    const size_t base = dir.n;
    if (!dir.put(mask, strlen(mask))) return ERROR_NOT_ENOUGH_MEMORY;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(dir.p, &fd);
    dir.cut(base);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD r = 0;
    do {
        if ((f.flags & FFF_WATCHCANCEL) && f.cancel && !f.calls && *(volatile uint8_t *)f.cancel) {
            r = ERROR_OPERATION_ABORTED;
            break;
        }
        if (isDots(fd.cFileName)) continue;
        dir.cut(base);
        if (!dir.put(fd.cFileName, strlen(fd.cFileName))) {
            r = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        const int folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder) f.nFolders++;
        else f.nFiles++;
        int a = folder || (f.flags & FFF_FILECALLBACKS) ? answer(f, dir.p, folder) : FFR_CONTINUE;
        if (a == FFR_STOP) {
            r = ERROR_OPERATION_ABORTED;
            break;
        }
        if (a != FFR_SKIP && (r = listEntry(f, dir, folder)) != 0) break;
        if (folder && !(f.flags & FFF_NORECURSE) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (!dir.put("\\", 1)) {
                r = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            r = search(f, dir, mask);
            if (r == ERROR_FILE_NOT_FOUND) r = 0;    // nothing in it matches
            if (r) break;
        }
    } while (FindNextFileA(h, &fd));
    r = endListing(h, r);
    dir.cut(base);
    return r;
}

}  // namespace

LONG CollectTreeW(NAMELIST *files, NAMELIST *folders, const wchar_t *path, uint32_t cut, TREEPROGRESS *progress)
{
    if (!files && !folders) return -1;
    if (!path || !path[0]) return ERROR_PATH_NOT_FOUND;
    DWORD a = GetFileAttributesW(path);
    if (a == INVALID_FILE_ATTRIBUTES) return (LONG)GetLastError();
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    for (NAMELIST *l : {files, folders}) {
        if (!l || l->text) continue;
        l->text = (wchar_t *)malloc(NAMELIST_STEP);
        if (!l->text) return ERROR_NOT_ENOUGH_MEMORY;
        l->capacity = NAMELIST_STEP;
        l->used = 0;
        l->text[0] = 0;
    }
    PathBuf<wchar_t> buf;
    size_t n = textLength(path);
    while (n && path[n - 1] == L'\\') n--;      // "C:\x\" lists as "C:\x", "C:\" as "C:" and "\*"
    if (!n) return ERROR_PATH_NOT_FOUND;
    if (!buf.put(path, n)) return ERROR_NOT_ENOUGH_MEMORY;
    Collect c = {files, folders, cut, progress};
    return (LONG)collect(c, buf);
}

DWORD DeleteTreeW(const wchar_t *path, TREEPROGRESS *progress, uint8_t stopOnError)
{
    if (!isDeletableTree(path)) return ERROR_BAD_PATHNAME;
    TREEPROGRESS quiet;
    memset(&quiet, 0, sizeof quiet);
    TREEPROGRESS *tp = progress ? progress : &quiet;
    tp->total = tp->deleted = tp->filesFound = tp->foldersFound = 0;
    tp->current = NULL;
    NAMELIST lists[2];
    memset(lists, 0, sizeof lists);
    DWORD r = (DWORD)CollectTreeW(&lists[0], &lists[1], path, 0, tp);
    DWORD first = 0;
    if (!r) {
        tp->total = tp->filesFound + tp->foldersFound;
        if (tp->hwnd && tp->msgDeleted) SendMessageW(tp->hwnd, tp->msgDeleted, 0, (LPARAM)tp);
        // Files first, then folders, each in list order: every folder after its contents.
        for (int k = 0; k < 2 && !r; k++) {
            wchar_t *t = lists[k].text, *end = t + lists[k].used;
            while (t < end) {
                wchar_t *cr = t;
                while (cr < end && *cr != L'\r') cr++;
                *cr = 0;
                if (removeEntry(t, k == 1)) {
                    tp->deleted++;
                    post(tp, tp->msgDeleted, 0, (LPARAM)tp);
                } else {
                    DWORD e = GetLastError();
                    if (stopOnError) {
                        r = e;
                        break;
                    }
                    if (!first) first = e;
                    sendWithPath(tp, tp->msgError, e, t);
                }
                t = cr + 1;
            }
        }
    }
    free(lists[0].text);
    free(lists[1].text);
    return r ? r : first;
}

DWORD FindFilesA(const char *mask, uint32_t cut, char **files, char **folders, uint8_t flags,
                 FINDFILESPROC callback, uint8_t *cancel)
{
    const bool calls = callback && !(flags & FFF_NOCALLBACKS);
    if (!mask || (!files && !folders && !calls)) return ERROR_BAD_ARGUMENTS;
    if ((files && *files) || (folders && *folders)) return ERROR_BAD_ARGUMENTS;
    Find f;
    f.oneList = files && files == folders;
    f.wantFiles = files != NULL;
    f.wantFolders = folders != NULL;
    f.flags = flags;
    f.cut = cut;
    f.callback = callback;
    f.calls = calls;
    f.cancel = cancel;
    f.sep = (flags & FFF_ZEROSEP) ? 0 : '\n';
    // The mask's folder with the separator that ends it ("C:\dir\", "\" for the drive's
    // root, "C:" for the drive's current folder), and its file mask.
    const char *slash = strrchr(mask, '\\');
    const char *name = slash ? slash + 1 : (mask[0] && mask[1] == ':') ? mask + 2 : mask;
    PathBuf<char> dir;
    if (name > mask && !dir.put(mask, (size_t)(name - mask))) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD r = search(f, dir, name);
    if (r == ERROR_FILE_NOT_FOUND) r = 0;    // nothing matches
    if (files && !f.lists[0].handOver(files) && !r) r = ERROR_NOT_ENOUGH_MEMORY;
    if (folders && !f.oneList && !f.lists[1].handOver(folders) && !r) r = ERROR_NOT_ENOUGH_MEMORY;
    free(f.lists[0].p);
    free(f.lists[1].p);
    return r;
}
