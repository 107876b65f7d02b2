// "settings.ini" as a whole: reading it into an INI buffer only when a save may rewrite it,
// and putting a new text in its place through a temporary file in the same folder, so that
// a failed write never leaves the file empty or cut short.
#include "QavoShell.h"
#include "../share/QavoShare.h"
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// Files larger than this are no settings file of ours.
#define SETTINGS_MAXBYTES (64u * 1024 * 1024)

int IsSavableSettingsText(const unsigned char *bytes, DWORD length)
{
    if (!bytes || length == 0) return 0;
    if (length >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF)))
        return 0;  // UTF-16
    DWORD start = length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
    // A zero byte is the end of the text for the INI store: everything behind it would be lost.
    DWORD end = length;
    while (end > start && bytes[end - 1] == 0) end--;
    if (memchr(bytes + start, 0, end - start)) return 0;
    if (end == start) return 1;
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, (const char *)bytes + start,
                               (int)(end - start), NULL, 0) > 0;
}

WCHAR *ReadSavableSettings(HANDLE h, DWORD *len, DWORD *err)
{
    WCHAR *buf = NULL;
    LARGE_INTEGER size;
    LARGE_INTEGER zero = {};
    if (!GetFileSizeEx(h, &size) || size.QuadPart > SETTINGS_MAXBYTES) {
        *err = ERROR_FILE_TOO_LARGE;
        return NULL;
    }
    DWORD n = (DWORD)size.QuadPart, got = 0;
    unsigned char *bytes = (unsigned char *)malloc(n ? n : 1);
    if (!bytes) {
        *err = ERROR_NOT_ENOUGH_MEMORY;
    } else if (!SetFilePointerEx(h, zero, NULL, FILE_BEGIN) || !ReadFile(h, bytes, n, &got, NULL) || got != n) {
        *err = GetLastError() ? GetLastError() : ERROR_READ_FAULT;
    } else if (!IsSavableSettingsText(bytes, n)) {
        *err = ERROR_INVALID_DATA;  // not ours to rewrite: the user's file stays
    } else {
        buf = IniWInit(h, len);
        if (!buf) *err = GetLastError() ? GetLastError() : ERROR_INVALID_DATA;
    }
    free(bytes);
    return buf;
}

int SelectOrCreateSection(WCHAR **buf, DWORD *len, const WCHAR *name, IniSectionRange *r)
{
    if (IniSetSectionW(*buf, *len, name, r) == INI_OK) return 0;
    return IniCreateSectionW(buf, len, name, r) == INI_OK ? 0 : 1;
}

DWORD ReplaceSettingsFile(const wchar_t *path, const WCHAR *text, DWORD nChars)
{
    wchar_t dir[MAX_PATH], tmp[MAX_PATH];
    size_t n = wcslen(path);
    if (n >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    wcscpy(dir, path);
    wchar_t *slash = wcsrchr(dir, L'\\');
    wchar_t *fslash = wcsrchr(dir, L'/');
    if (fslash > slash) slash = fslash;
    if (slash)
        slash[1] = 0;
    else
        wcscpy(dir, L".");
    if (!GetTempFileNameW(dir, L"qav", 0, tmp)) return GetLastError();
    HANDLE h = CreateFileW(tmp, GENERIC_WRITE, 0, NULL, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        DeleteFileW(tmp);
        return err;
    }
    DWORD err = IniUnWinit(h, text, nChars);
    if (!err && !FlushFileBuffers(h)) err = GetLastError();
    CloseHandle(h);
    if (!err) {
        DWORD attrs = GetFileAttributesW(path);
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
            SetFileAttributesW(tmp, attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        if (!MoveFileExW(tmp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) err = GetLastError();
    }
    if (err) DeleteFileW(tmp);
    return err;
}
