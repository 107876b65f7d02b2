/* Qavo transfer engine: the download record LDB, the peer slots and done ranges behind
 * it, the engine structure COMMTHRDSTRUCT, result codes, engine messages and the engine's
 * calls. Shared by the main program and the plug-ins; C-compatible, i686 layout checked
 * below. */
#ifndef QAVO_ENGINE_H
#define QAVO_ENGINE_H

#include <windows.h>
#include <stdint.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A row of the grid control: the address of the control's row record, 0 = no row.
 * Declared exactly as the grid's header declares it, so either may come first. */
#ifndef QAVO_HTXITEM_DEFINED
#define QAVO_HTXITEM_DEFINED
typedef struct _TXNODE *HTXITEM;
#endif

/* libcurl's handle types, declared as libcurl's public headers declare them. */
typedef void CURL;
typedef void CURLM;

typedef struct LDB LDB;
typedef struct PEERSLOT PEERSLOT;
typedef struct DONERANGE DONERANGE;
typedef struct COMMTHRDSTRUCT COMMTHRDSTRUCT;

/* ---- task states (LDB.state, signed 8-bit) ---- */
#define LDBS_UNLISTED     (-1)  /* not a task of the list (fresh, reset unlisted, removed) */
#define LDBS_IDLE           0   /* listed: stopped, failed or not started */
#define LDBS_QUEUED         1   /* waits for a free place under MaxLoads */
#define LDBS_RUNNING        2
#define LDBS_STOPREQUEST    3
#define LDBS_STOPPING       4   /* every running peer was told to time out */
#define LDBS_STARTNOW      17   /* starts at the next turn regardless of MaxLoads */
#define LDBS_COMPLETE     (-2)
#define LDBS_SETUP        (-3)  /* a plug-in's analysis is done, waiting for the user */
/* The running states are the values above 0. */
#define LDBS_ISRUNNING(s) ((int8_t)(s) > 0)

/* ---- task flags (LDB.flags) ---- */
#define LDBF_RANGEHDR    0x01   /* ask ranges with a Range text instead of a resume offset */
#define LDBF_INMEMORY    0x02   /* receive into a local-heap buffer in stream */
#define LDBF_NOREDIRECT  0x04   /* informational: every transfer follows redirects */
#define LDBF_OVERWRITE   0x20   /* replace an existing target once; cleared when used */
#define LDBF_CHILD       0x40
#define LDBF_MASTER      0x80

/* ---- reasons why no further peer may be added (LDB.mpNoAllow) ---- */
#define MPNA_NORESUME    0x03   /* two bits, always set together */
#define MPNA_TOOSMALL    0x04
#define MPNA_NEWPEER     0x08
#define MPNA_NOSLOT      0x10
#define MPNA_HTTPSTATUS  0x20

/* ---- engine flag bits (COMMTHRDSTRUCT.bFlags), each changed atomically on its own ---- */
#define CTS_LOCK    0x01        /* the list lock */
#define CTS_QUIT    0x02        /* the engine thread is asked to end */
#define CTS_PARKED  0x04        /* the engine thread is parked (or has ended) */
#define CTS_NOPIPE  0x08        /* no log channel could be made: no task is started */

/* ---- peer slot activity (PEERSLOT.active) ---- */
#define PEER_IDLE     0
#define PEER_RUNNING  1
#define PEER_PLANNED  2
#define CF_NOSLOT     0xFF      /* "no slot" as a slot number */

/* ---- result codes ---- */
#define FACILITY_CURL     0x100
#define FACILITY_CURLM    0x101
#define HR_FACILITY(hr)   ((((uint32_t)(hr)) >> 16) & 0x1FFF)
#define HR_FROM_CURL(c)   ((int32_t)(0x81000000u | ((uint32_t)(c) & 0xFFFF)))
#define HR_FROM_CURLM(c)  ((int32_t)(0x81010000u | ((uint32_t)(c) & 0xFFFF)))
/* A system error e > 0 becomes 0x80070000 | (e & 0xFFFF); 0 or below stays as it is. */
#define HR_FROM_SYSTEM(e) ((int32_t)(e) > 0 ? (int32_t)(0x80070000u | ((uint32_t)(e) & 0xFFFF)) : (int32_t)(e))
#define HR_OK             0
#define HR_PARTDONE       1     /* the peer stored its whole part, or was found pointless */
#define HR_STOPPED        2     /* stop asked by the user */
#define HR_REJECTED       3     /* dropped after its write function stopped it without a reason */
#define HR_BADRESUME      ((int32_t)0x80000258)  /* answer to a resume does not fit the size */
#define HR_NORESUME       ((int32_t)0x80000259)  /* the server does not resume */
#define HR_NOMEMORY       ((int32_t)0x80070008)
#define HR_FILEEXISTS     ((int32_t)0x80070050)  /* the target exists (CREATE_NEW) */
#define HR_CURLM_NOMULTI  ((int32_t)0x81010005)  /* also: no multi handle could be made */

/* ---- engine messages, posted to hwndNotify, lParam the LDB ---- */
#define UM_LOADSTATE     0x401  /* wParam: the new state, sign-extended from 8 bits */
#define UM_LOADPROGRESS  0x402  /* at most one per task in flight (throttled) */
#define UM_LOADSIZE      0x403
#define UM_LOADPATH      0x404

/* One parallel connection of a task. */
struct PEERSLOT {
    LDB      *pLDB;       /* back pointer to the task */
    int8_t    active;     /* PEER_IDLE, PEER_RUNNING, PEER_PLANNED */
    uint8_t   donor;      /* bit 0: the back half of this part is promised to a planned peer */
    CURL     *handle;     /* the slot's easy handle, reused by later starts */
    int32_t   hr;         /* the peer's result code */
    uint64_t  wrote;      /* bytes written since the peer started */
    uint64_t  dat_in;     /* file offset where the part begins */
    uint64_t  dat_sz;     /* the part is dat_in .. dat_in + dat_sz inclusive; 0 = to the end */
    char      range[48];  /* Range text handed to libcurl */
};

/* Bytes already stored: [in, out). in == out is an empty entry. */
struct DONERANGE {
    uint64_t in;
    uint64_t out;
};

/* The Headers block of a plug-in task while its transfers run; the collected bytes follow. */
typedef struct HEADERCAPTURE {
    void     *key;        /* easy handle collected; all ones = the next new handle; 0 = over */
    uint32_t  cbUsed;     /* bytes collected */
} HEADERCAPTURE;
#define HEADERCAPTURE_BYTES(h) ((char *)(h) + sizeof(HEADERCAPTURE))
#define HEADERCAPTURE_ANY      ((void *)(intptr_t)-1)

/* One download task. Strings are local-heap blocks owned by the task; the record, the peer
 * block and sLogText come from the run-time heap. A private area for the owning plug-in
 * may follow the record (pAdv points at it). */
struct LDB {
    HTXITEM           item;        /* the task's row; 0 = none */
    char             *url;         /* the URL; after the first data possibly: effective URL, NUL, previous URL, NUL, NUL */
    wchar_t          *sPath;       /* target folder ending in '\\', or the full target path */
    void             *stream;      /* file mode: target file handle (NULL = not open);
                                      memory mode: the buffer, bytes then a zero byte */
    char             *UserAgent;   /* NULL = the DefUserAgent setting */
    char             *Headers;     /* plug-in task: HEADERCAPTURE while running, then text */
    char             *cookies;     /* sent with every request; Set-Cookie values appended */
    int8_t            state;       /* LDBS_ */
    uint8_t           mpNoAllow;   /* MPNA_ */
    uint16_t          flags;       /* LDBF_ */
    HANDLE            hLogPipe;    /* read end of the log channel (cfDrainLogPipe); NULL = none */
    FILE             *pLogStream;  /* unbuffered write end of the log channel */
    char             *sLogText;    /* log text drained so far (not terminated) */
    uint32_t          nLogText;    /* its length in bytes */
    LDB              *link;        /* the master of a child task */
    COMMTHRDSTRUCT   *pInCom;      /* the engine structure listing the task; NULL = unlisted */
    uint64_t          dat_all;     /* total size; 0 = not known yet */
    uint64_t          dat_recv;    /* bytes received by all peers (kept across restarts) */
    uint64_t          LastRecv;    /* dat_recv at the main window's last speed sample */
    uint32_t          LastTime;    /* tick count of that sample; 0 = none */
    uint8_t           nCWDs;       /* wanted peers (1..7); master: children run at once */
    uint8_t           nCWRalloc;   /* peer slots (and done-range entries) allocated */
    uint8_t           nRdy;        /* master: children running now */
    union {
        uint32_t      nChilds;     /* master: number of children */
        PEERSLOT     *pPeers;      /* other tasks: the peer slots */
    };
    union {
        uint32_t      nRdyChilds;  /* master: children completed */
        DONERANGE    *pDone;       /* other tasks: the done-range table */
    };
    uint8_t           Reserved[24];
    int32_t           IDplugin;    /* 1-based plug-in index; -1 (or 0) = none */
    void             *pAdv;        /* the plug-in's word */
};

/* The engine structure (one static instance). */
struct COMMTHRDSTRUCT {
    uint8_t           bFlags;      /* CTS_ */
    uint32_t          dwThreadId;
    HANDLE            hThread;
    HWND              hwndNotify;  /* receives the engine messages */
    CURLM            *hMulti;
    int              *pnRunning;   /* the engine thread's count of running transfers */
    uint16_t          wRunning;    /* tasks started and not yet ended (against MaxLoads) */
    int32_t           hrError;     /* result of the last initialisation or shutdown step */
    uint32_t          nLDBs;
    uint32_t          cbLDBs;      /* capacity of the list in bytes */
    LDB             **ppLDBs;      /* the task list; a master is followed by its children */
    LDB              *pCurLDB;     /* the task shown by the console and the progress strip */
};

/* ---- records and the log channel ---- */
uint8_t  cfInitCOMMTHRDSTRUCT(COMMTHRDSTRUCT *pCom);          /* 0 ready, 1 failed (hrError) */
void     cfUninitCOMMTHRDSTRUCT(COMMTHRDSTRUCT *pCom);
LDB     *cfNewLDB(int extraBytes);
uint8_t  cfFreeLDB(LDB *pLDB);                               /* 1 freed, 0 refused (errno 22) */
uint8_t  cfResetLDB(LDB *pLDB, uint8_t closeHandles);         /* 1 reset, 0 refused */
uint8_t  cfAllocPeers(LDB *pLDB);                            /* 0, 22, 13, 12 */
uint8_t  cfFreePeers(LDB *pLDB);                             /* 0, 22, 13 */
uint8_t  cfOpenLogPipe(LDB *pLDB, COMMTHRDSTRUCT *pCom);      /* 1 has a channel, 0 none */
void     cfCloseLogPipe(LDB *pLDB, uint8_t freeText);
/* Appends what is waiting in the task's log channel to sLogText/nLogText (GUI thread).
 * Returns the number of bytes appended; 0 when nothing waits, when the task has no channel,
 * or when the text could not grow (the bytes then stay for the next call). Never blocks. */
uint32_t cfDrainLogPipe(LDB *pLDB);
/* Writes one formatted line into the task's log (dropped without a channel); never blocks.
 * Returns the bytes written, or -1. */
int      cfLogPrintf(LDB *pLDB, const char *format, ...);

/* ---- the task list, start and stop ---- */
int      cfAddLDB(COMMTHRDSTRUCT *pCom, LDB *pLDB);           /* 0, 22, 13, 33, 12 */
/* cfAddLDB for a task just made by its caller: the list is not searched for it. */
int      cfAddNewLDB(COMMTHRDSTRUCT *pCom, LDB *pLDB);        /* 0, 22, 13, 12 */
/* The task's index in the list, or -1; pointer equality only (GUI thread, or lock held). */
int      cfFindLDB(COMMTHRDSTRUCT *pCom, LDB *pLDB);
int      cfRemoveLDB(COMMTHRDSTRUCT *pCom, LDB *pLDB, uint8_t lockHeld); /* 0, 22, 13, 9 */
/* Removes up to n tasks standing one after another from first on, with one move of the rest;
 * stops before one that cannot go. The removed tasks go to out (room for n); returns their
 * number. Lock not held. */
uint32_t cfRemoveLDBRun(COMMTHRDSTRUCT *pCom, LDB *first, uint32_t n, LDB **out);
uint8_t  cfStartLDB(COMMTHRDSTRUCT *pCom, LDB *pLDB, uint8_t now); /* 0 queued, 0x81, state */
uint8_t  cfStopLDB(LDB *pLDB);                               /* 0, 0x81, 1, 3, state */
/* The list lock (CTS_LOCK): atomic test-and-set, waited for with a zero-length sleep. */
void     cfLockList(COMMTHRDSTRUCT *pCom);
void     cfUnlockList(COMMTHRDSTRUCT *pCom);

/* ---- the engine thread ---- */
DWORD WINAPI cfCommThreadProc(LPVOID pCom);                  /* argument: COMMTHRDSTRUCT* */
uint8_t  cfStartCommThread(COMMTHRDSTRUCT *pCom);             /* 0 started, 1 failed */
void     cfStopCommThread(COMMTHRDSTRUCT *pCom);
/* Wakes the engine thread (parked or waiting); a wake-up is never lost. Any thread. */
void     cfWakeCommThread(COMMTHRDSTRUCT *pCom);
int      cfDebugProc(CURL *handle, int type, char *data, size_t size, void *pLDB);

/* ---- peer planner and range accounting ---- */
uint8_t  cfPlanPeer(LDB *pLDB, uint32_t minimalBlock);
uint8_t  cfTrimDonorPeer(PEERSLOT *newPeer);
uint8_t  cfReleasePeerRange(LDB *pLDB, uint8_t slot);
void     cfPeerDone(LDB *pLDB, COMMTHRDSTRUCT *pCom, uint8_t slot);

/* ---- peer start and target names ---- */
uint8_t  cfStartPeer(CURLM *multi, LDB *pLDB, uint8_t slot);  /* 1 started, 0 failed (hr) */
wchar_t *cfMakeTargetPath(const char *url, wchar_t **path);
wchar_t *cfMakeUniqueName(wchar_t **path, int8_t mode);
/* Cleans one file name in place: < > : " / \ | ? * and bytes below 0x20 become '_',
 * trailing dots and blanks are trimmed, "", "." and ".." become "noname.htm", device names
 * (the list of DeviceNames.h; 8-bit names read in the ANSI code page) get a leading '_'.
 * capacity counts characters with the terminator.
 * Returns the new length, or -1 when the result does not fit (the name is left as is). */
int      cfCleanFileNameW(wchar_t *name, int capacity);
int      cfCleanFileNameA(char *name, int capacity);
/* 1 when the path may be opened as a target: no component is a device name (DeviceNames.h)
 * and no colon stands anywhere but after the drive letter; 0 otherwise (ERROR_BAD_PATHNAME). */
uint8_t  cfIsSafeTargetPathW(const wchar_t *path);

/* ---- write callbacks (libcurl write-function form, user data the slot) ---- */
size_t   cfFirstWriteProc(const void *data, size_t size, size_t count, PEERSLOT *slot);
size_t   cfWriteFileProc(const void *data, size_t size, size_t count, PEERSLOT *slot);
size_t   cfWriteRamProc(const void *data, size_t size, size_t count, PEERSLOT *slot);

/* ---- result codes and message boxes ---- */
/* The text of a code, or NULL. A system-error text is allocated: free it with LocalFree. */
const char *cfGetErrorText(int32_t code);
int      ErrorMessageBox(HWND owner, int32_t code, const char *caption, const char *format, ...);
int      ReportAllocFailure(HWND window, const char *what, int32_t code, int8_t close, int result);

/* ---- the task dump ---- */
/* Writes the dump of the caret row's task of the grid that sent hdr (Ctrl+I in the task
 * tree) into that task's log; nothing when the grid has no caret row or the row no task. */
void     cfDumpLDB(const NMHDR *hdr);

/* ---- folder-creating file open ---- */
DWORD    CreateDirectoryTreeW(const wchar_t *path, int length, LPSECURITY_ATTRIBUTES sa);
DWORD    CreateDirectoryTreeA(const char *path, int length, LPSECURITY_ATTRIBUTES sa);
HANDLE   CreateFileMkDirW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                          DWORD disposition, DWORD flags, HANDLE templateFile);
HANDLE   CreateFileMkDirA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                          DWORD disposition, DWORD flags, HANDLE templateFile);

#ifdef __cplusplus
}
#endif

/* ---- i686 layout ---- */
#if defined(_WIN32) && !defined(_WIN64)
#ifdef __cplusplus
#define QAVO_LAYOUT_ASSERT(e) static_assert(e, #e)
#else
#define QAVO_LAYOUT_ASSERT(e) _Static_assert(e, #e)
#endif
QAVO_LAYOUT_ASSERT(sizeof(PEERSLOT) == 88);
QAVO_LAYOUT_ASSERT(offsetof(PEERSLOT, active) == 4);
QAVO_LAYOUT_ASSERT(offsetof(PEERSLOT, donor) == 5);
QAVO_LAYOUT_ASSERT(offsetof(PEERSLOT, handle) == 8);
QAVO_LAYOUT_ASSERT(offsetof(PEERSLOT, hr) == 12);
QAVO_LAYOUT_ASSERT(offsetof(PEERSLOT, wrote) == 16);
QAVO_LAYOUT_ASSERT(offsetof(PEERSLOT, dat_in) == 24);
QAVO_LAYOUT_ASSERT(offsetof(PEERSLOT, dat_sz) == 32);
QAVO_LAYOUT_ASSERT(offsetof(PEERSLOT, range) == 40);
QAVO_LAYOUT_ASSERT(sizeof(DONERANGE) == 16);
QAVO_LAYOUT_ASSERT(sizeof(HEADERCAPTURE) == 8);
QAVO_LAYOUT_ASSERT(sizeof(LDB) == 128);
QAVO_LAYOUT_ASSERT(offsetof(LDB, url) == 4);
QAVO_LAYOUT_ASSERT(offsetof(LDB, sPath) == 8);
QAVO_LAYOUT_ASSERT(offsetof(LDB, stream) == 12);
QAVO_LAYOUT_ASSERT(offsetof(LDB, UserAgent) == 16);
QAVO_LAYOUT_ASSERT(offsetof(LDB, Headers) == 20);
QAVO_LAYOUT_ASSERT(offsetof(LDB, cookies) == 24);
QAVO_LAYOUT_ASSERT(offsetof(LDB, state) == 28);
QAVO_LAYOUT_ASSERT(offsetof(LDB, mpNoAllow) == 29);
QAVO_LAYOUT_ASSERT(offsetof(LDB, flags) == 30);
QAVO_LAYOUT_ASSERT(offsetof(LDB, hLogPipe) == 32);
QAVO_LAYOUT_ASSERT(offsetof(LDB, pLogStream) == 36);
QAVO_LAYOUT_ASSERT(offsetof(LDB, sLogText) == 40);
QAVO_LAYOUT_ASSERT(offsetof(LDB, nLogText) == 44);
QAVO_LAYOUT_ASSERT(offsetof(LDB, link) == 48);
QAVO_LAYOUT_ASSERT(offsetof(LDB, pInCom) == 52);
QAVO_LAYOUT_ASSERT(offsetof(LDB, dat_all) == 56);
QAVO_LAYOUT_ASSERT(offsetof(LDB, dat_recv) == 64);
QAVO_LAYOUT_ASSERT(offsetof(LDB, LastRecv) == 72);
QAVO_LAYOUT_ASSERT(offsetof(LDB, LastTime) == 80);
QAVO_LAYOUT_ASSERT(offsetof(LDB, nCWDs) == 84);
QAVO_LAYOUT_ASSERT(offsetof(LDB, nCWRalloc) == 85);
QAVO_LAYOUT_ASSERT(offsetof(LDB, nRdy) == 86);
QAVO_LAYOUT_ASSERT(offsetof(LDB, nChilds) == 88);
QAVO_LAYOUT_ASSERT(offsetof(LDB, pPeers) == 88);
QAVO_LAYOUT_ASSERT(offsetof(LDB, nRdyChilds) == 92);
QAVO_LAYOUT_ASSERT(offsetof(LDB, pDone) == 92);
QAVO_LAYOUT_ASSERT(offsetof(LDB, Reserved) == 96);
QAVO_LAYOUT_ASSERT(offsetof(LDB, IDplugin) == 120);
QAVO_LAYOUT_ASSERT(offsetof(LDB, pAdv) == 124);
QAVO_LAYOUT_ASSERT(sizeof(COMMTHRDSTRUCT) == 48);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, dwThreadId) == 4);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, hThread) == 8);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, hwndNotify) == 12);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, hMulti) == 16);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, pnRunning) == 20);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, wRunning) == 24);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, hrError) == 28);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, nLDBs) == 32);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, cbLDBs) == 36);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, ppLDBs) == 40);
QAVO_LAYOUT_ASSERT(offsetof(COMMTHRDSTRUCT, pCurLDB) == 44);
#undef QAVO_LAYOUT_ASSERT
#endif

#endif /* QAVO_ENGINE_H */
