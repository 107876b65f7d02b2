// Opening a target file with the missing folders on its path created, and creating a
// folder tree. Both have an 8-bit and a UTF-16 form, written once.
#include "engine_internal.h"

namespace {

template <typename T> struct Api;
template <> struct Api<char> {
    static BOOL mkdir(const char *p, LPSECURITY_ATTRIBUTES sa) { return CreateDirectoryA(p, sa); }
    static HANDLE open(const char *p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t)
    {
        return CreateFileA(p, a, s, sa, d, f, t);
    }
};
template <> struct Api<wchar_t> {
    static BOOL mkdir(const wchar_t *p, LPSECURITY_ATTRIBUTES sa) { return CreateDirectoryW(p, sa); }
    static HANDLE open(const wchar_t *p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t)
    {
        return CreateFileW(p, a, s, sa, d, f, t);
    }
};

// Creates every folder along path[0..length) (length 0: the whole path). A prefix that
// exists or may not be created (the drive) is passed over. Returns 0 or the system error;
// a path that does not fit the MAX_PATH working copy gives ERROR_FILENAME_EXCED_RANGE.
template <typename T> DWORD createTree(const T *path, int length, LPSECURITY_ATTRIBUTES sa)
{
    if (!path) return ERROR_INVALID_PARAMETER;
    size_t n = 0;
    while (path[n] && (length <= 0 || n < (size_t)length)) n++;
    if (n >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    T copy[MAX_PATH];
    for (size_t i = 0; i <= n; i++) {
        if (i < n && path[i] != '\\') {
            copy[i] = path[i];
            continue;
        }
        copy[i] = 0;
        if (i == 0) return ERROR_PATH_NOT_FOUND;    // a path from the root: nothing to create
        if (!Api<T>::mkdir(copy, sa)) {
            DWORD e = GetLastError();
            if (e != ERROR_ACCESS_DENIED && e != ERROR_ALREADY_EXISTS) return e;
        }
        if (i < n) copy[i] = '\\';
    }
    return 0;
}

template <typename T>
HANDLE openMkDir(const T *path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                 DWORD flags, HANDLE templ)
{
    HANDLE h = Api<T>::open(path, access, share, sa, disposition, flags, templ);
    if (h != INVALID_HANDLE_VALUE) return h;
    DWORD e = GetLastError();
    if (disposition != CREATE_NEW && disposition != CREATE_ALWAYS && disposition != OPEN_ALWAYS)
        return INVALID_HANDLE_VALUE;
    size_t n = 0, last = 0;
    bool slash = false;
    if (path)
        for (; path[n] && n < 0x7FFF; n++)
            if (path[n] == '\\') {
                last = n;
                slash = true;
            }
    // A folder name (or nothing) where a file name belongs; some systems call it an
    // invalid name rather than a missing path.
    if ((e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME) && (n == 0 || path[n - 1] == '\\')) {
        SetLastError(ERROR_BAD_PATHNAME);
        return INVALID_HANDLE_VALUE;
    }
    if (e != ERROR_PATH_NOT_FOUND) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    if (!slash) {
        SetLastError(e);
        return INVALID_HANDLE_VALUE;
    }
    DWORD t = createTree(path, (int)last, sa);
    if (t) {
        SetLastError(t);
        return INVALID_HANDLE_VALUE;
    }
    return Api<T>::open(path, access, share, sa, disposition, flags, templ);
}

}  // namespace

DWORD CreateDirectoryTreeW(const wchar_t *path, int length, LPSECURITY_ATTRIBUTES sa)
{
    return createTree(path, length, sa);
}

DWORD CreateDirectoryTreeA(const char *path, int length, LPSECURITY_ATTRIBUTES sa)
{
    return createTree(path, length, sa);
}

HANDLE CreateFileMkDirW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                        DWORD flags, HANDLE templateFile)
{
    return openMkDir(path, access, share, sa, disposition, flags, templateFile);
}

HANDLE CreateFileMkDirA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                        DWORD flags, HANDLE templateFile)
{
    return openMkDir(path, access, share, sa, disposition, flags, templateFile);
}
