/* File utilities of the main program: the size of a file, whole-file reading and writing,
 * copying and moving that create the destination's folders, collecting and deleting a
 * folder tree with progress messages to a window, a recursive file search with a callback,
 * and a block copy that adapts its block size to the measured speed. Buffers and lists they
 * hand out come from the run-time heap (free them with free()). C-compatible. */
#ifndef QAVO_FILEUTILS_H
#define QAVO_FILEUTILS_H

#include <windows.h>
#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Paths collected by CollectTreeW: each entry is a path followed by a CR (0x0D), and a zero
 * character stands behind the last one. The text grows in steps of 78,000 bytes. */
typedef struct NAMELIST {
    uint32_t  used;       /* characters written */
    uint32_t  capacity;   /* bytes allocated */
    wchar_t  *text;       /* run-time heap; NULL until the first use */
} NAMELIST;

/* Progress of CollectTreeW and DeleteTreeW. A message number 0 (or hwnd NULL) sends nothing. */
typedef struct TREEPROGRESS {
    HWND      hwnd;
    uint32_t  msgDeleted;     /* posted after each removal (wParam 0, lParam the record);
                                 sent once with the total before the first */
    uint32_t  msgFileFound;   /* posted: wParam filesFound, lParam 0 */
    uint32_t  msgFolderFound; /* posted: wParam foldersFound, lParam 1 */
    uint32_t  msgFolderName;  /* sent: wParam the folder's path, lParam the record */
    uint32_t  msgError;       /* sent: wParam the system error, lParam the record */
    uint32_t  total;
    uint32_t  deleted;
    uint32_t  filesFound;
    uint32_t  foldersFound;
    const wchar_t *current;   /* the path being reported while a message is sent, else NULL */
} TREEPROGRESS;

/* FindFilesA: flags, and what its callback answers. */
#define FFF_ZEROSEP       0x01  /* entries separated by zero bytes (else by LF) */
#define FFF_NORECURSE     0x02  /* do not descend into folders */
#define FFF_WATCHCANCEL   0x04  /* stop when the cancel byte is set (while no callbacks are made) */
#define FFF_FILECALLBACKS 0x08  /* call back for files too (folders always) */
#define FFF_NOCALLBACKS   0x10
#define FFR_CONTINUE      0
#define FFR_SKIP          1     /* do not list this entry */
#define FFR_STOP          2     /* end the search with ERROR_OPERATION_ABORTED */
#define FFR_QUIET         3     /* no further callbacks */
typedef int (__cdecl *FINDFILESPROC)(const char *path, int isFolder, uint32_t *pnFiles,
                                     uint32_t *pnFolders, uint8_t *cancel);

/* CopyFileProgressA: flags, and what its callback answers. */
#define CFP_OVERWRITE     0x01  /* replace the destination (else it must not exist) */
#define CFP_MKDIR         0x02  /* create the destination's folders when its path is missing */
#define CFP_NOPROGRESS    0x10  /* no progress calls (also when there is no callback) */
#define CPR_CONTINUE      0
#define CPR_CANCEL        1     /* the destination is closed and deleted */
#define CPR_STOP          2     /* the copy ends here; what was copied stays */
#define CPR_QUIET         3     /* no further progress calls */
/* Called before each block: total size (0 unknown), bytes done, both handles, the user
 * pointer and the milliseconds the last block took. */
typedef int (__cdecl *COPYPROGRESSPROC)(uint64_t total, uint64_t done, HANDLE source,
                                        HANDLE destination, void *user, uint32_t msLastBlock);

/* The size from the file's attribute data: 0, or the system error. */
DWORD   GetFileSize64A(const char *path, uint64_t *size);
DWORD   GetFileSize64W(const wchar_t *path, uint64_t *size);
/* Reads a file: *size 0 reads the whole file (then *buffer must be NULL; files of 4 GiB and
 * more are refused with ERROR_FILE_TOO_LARGE), else at most *size bytes. Without a buffer
 * one is allocated. *size becomes the number of bytes read. 0, 22, 12, the run-time
 * library's error number, or the system error of the size query. */
int     ReadWholeFileA(const char *path, void **buffer, uint32_t *size);
int     ReadWholeFileW(const wchar_t *path, void **buffer, uint32_t *size);
/* Creates or replaces a file with the data, creating missing folders; flag 2: an existing
 * file is an error (ERROR_FILE_EXISTS) and stays as it is. 0, the system error, or -2 for
 * a short write. */
int     WriteWholeFileA(const char *path, const void *data, uint32_t size, uint8_t flags);
int     WriteWholeFileW(const wchar_t *path, const void *data, uint32_t size, uint8_t flags);
/* The system's copy and move, creating the destination's folders when they are missing.
 * 0, or the system error. */
DWORD   CopyFileMkDirW(const wchar_t *source, const wchar_t *destination, uint8_t failIfExists);
DWORD   MoveFileMkDirW(const wchar_t *source, const wchar_t *destination);
/* Lists the files and folders under a folder (each folder after everything inside it),
 * without the first cut characters of each path; reparse points are listed, never entered.
 * 0, -1 when both lists are NULL, or the system error. */
LONG    CollectTreeW(NAMELIST *files, NAMELIST *folders, const wchar_t *path, uint32_t cut,
                     TREEPROGRESS *progress);
/* Removes everything under an absolute folder path (the folder itself stays); roots and
 * relative paths are refused with ERROR_BAD_PATHNAME. 0, or the (first) system error. */
DWORD   DeleteTreeW(const wchar_t *path, TREEPROGRESS *progress, uint8_t stopOnError);
/* Searches a path with a file mask, entering matching folders. *files and *folders (either
 * may be NULL, both may be the same pointer: one list) must be NULL on input and receive
 * the lists. 0, ERROR_BAD_ARGUMENTS (160), ERROR_OPERATION_ABORTED (995), or the error. */
DWORD   FindFilesA(const char *mask, uint32_t cut, char **files, char **folders, uint8_t flags,
                   FINDFILESPROC callback, uint8_t *cancel);
/* Copies a file block by block. 0, or the system error. */
DWORD   CopyFileProgressA(const char *source, const char *destination, uint8_t flags,
                          COPYPROGRESSPROC callback, void *user);

#ifdef __cplusplus
}
#endif

#if defined(_WIN32) && !defined(_WIN64)
#ifdef __cplusplus
static_assert(sizeof(NAMELIST) == 12, "NAMELIST layout");
static_assert(sizeof(TREEPROGRESS) == 44 && offsetof(TREEPROGRESS, current) == 40, "TREEPROGRESS layout");
#else
_Static_assert(sizeof(NAMELIST) == 12, "NAMELIST layout");
_Static_assert(sizeof(TREEPROGRESS) == 44 && offsetof(TREEPROGRESS, current) == 40, "TREEPROGRESS layout");
#endif
#endif

#endif /* QAVO_FILEUTILS_H */
