/* Qavo plug-in contract: what a site plug-in DLL and the host share.
 *
 * A plug-in exports GetAbout, GetProcAndIddForUrl and HasAction by their plain names
 * (cdecl), carries the panel template IDD_PLUGIN, talks to its parent (the new-download
 * dialog) with the UM_ messages below, and reaches the host's task services through the
 * query function handed to HasAction. C-compatible; i686 layout checked below. */
#ifndef QAVO_PLUGIN_H
#define QAVO_PLUGIN_H

#include <windows.h>
#include <stdint.h>
#include <stddef.h>

#include "../gridctl/TreeControlEx.h"
#include "../engine/QavoEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- messages of a panel to its parent dialog (answered through DWLP_MSGRESULT) ----
 *   UM_GETLDBLIST   0, 0                        -> the dialog's LDBLIST, or NULL
 *   UM_ADD          start mode (0 queued,        -> 0 or the add worker's code
 *                   1 one peer, at once), task
 *                   or NULL for the whole list
 *   UM_GETLDB       private bytes, template LDB  -> the task handed out, or NULL
 *   UM_RESETLDB     close handles, task          -> 1 reset, 0 refused
 *   UM_FREELDB      0, task                      -> 0 deleted, 13 refused, else the code
 *   UM_PREPARELOAD  0, 0                         -> 1 prepared, 0 refused
 *   UM_GETHOSTIFACE 0, 0                         -> the host's "Uinknown" table
 * The dialog passes the engine messages UM_LOADSTATE .. UM_LOADPATH (1025-1028) for the
 * tasks of its list on to the panel unchanged. */
#define UM_GETLDBLIST    0x410
#define UM_ADD           0x411
#define UM_GETLDB        0x412
#define UM_RESETLDB      0x413
#define UM_FREELDB       0x414
#define UM_PREPARELOAD   0x415
#define UM_GETHOSTIFACE  0x416

/* Closing codes of WM_CLOSE sent to the dialog: add and start, add stopped, else cancel. */
#define ADDDLG_LOAD      1
#define ADDDLG_LATER     2

/* The panel: template id in the plug-in module, control id inside the dialog. */
#define IDD_PLUGIN       1009
#define IDC_MODEPANEL    30

/* The dialog's task list: one run-time heap block, the entries inline after nCount. The
 * first entry is the task a panel works on. */
typedef struct LDBLIST {
    uint32_t nCapacity;
    uint32_t nCount;
    LDB     *pItems[1];     /* nCapacity entries */
} LDBLIST;
#define LDBLIST_BYTES(cap) (offsetof(LDBLIST, pItems) + (size_t)(cap) * sizeof(LDB *))

/* ---- host interfaces ----
 * An interface id: "varD", two zero bytes, a 10-byte name padded with zeros. */
typedef struct IFACEID {
    char     szSign[4];     /* "varD" */
    uint16_t wZero;
    char     szName[10];    /* "Uinknown", "DLcontrol", "RGoupMaker" */
} IFACEID;

/* Maps an id to its function table: 0 with the table stored through ppOut;
 * E_INVALIDARG (NULL ppOut, or a NULL id: NULL stored), E_NOTIMPL (the COM IUnknown id),
 * E_NOINTERFACE (NULL stored). */
typedef int32_t (__cdecl *QUERYFN)(const IFACEID *pId, void **ppOut);

/* The three ids the host knows, byte for byte (all 16 bytes are compared). A name may fill
 * its ten bytes without a terminator, so the ids are byte arrays, not string literals; pass
 * one as (const IFACEID *)IID_DLcontrol. Each module that includes this header has its own
 * copy. */
#if defined(__GNUC__)
#define QAVO_IID_UNUSED __attribute__((unused))
#else
#define QAVO_IID_UNUSED
#endif
static const uint8_t IID_Uinknown[16] QAVO_IID_UNUSED =
    {'v', 'a', 'r', 'D', 0, 0, 'U', 'i', 'n', 'k', 'n', 'o', 'w', 'n', 0, 0};
static const uint8_t IID_DLcontrol[16] QAVO_IID_UNUSED =
    {'v', 'a', 'r', 'D', 0, 0, 'D', 'L', 'c', 'o', 'n', 't', 'r', 'o', 'l', 0};
static const uint8_t IID_RGoupMaker[16] QAVO_IID_UNUSED =
    {'v', 'a', 'r', 'D', 0, 0, 'R', 'G', 'o', 'u', 'p', 'M', 'a', 'k', 'e', 'r'};
#undef QAVO_IID_UNUSED

/* ---- the host tables: constant arrays of plain function pointers, read by position ----
 * Every table has the query function in slot 0. The new-download dialog answers
 * UM_GETHOSTIFACE with the "Uinknown" table; HasAction gets the query function itself. */
#define UK_QUERY                0
#define UK_SLOTS                1

/* "DLcontrol": the task services. */
#define DLC_QUERY               0   /* QUERYFN */
#define DLC_ADDLOADTASK         1   /* DLC_ADDLOADTASKFN */
#define DLC_DELETELOADTASK      2   /* DLC_DELETELOADTASKFN */
#define DLC_RESETLDB            3   /* DLC_RESETLDBFN */
#define DLC_STARTLOADTASK       4   /* DLC_STARTLOADTASKFN */
#define DLC_STOPLOADTASK        5   /* DLC_STOPLOADTASKFN */
#define DLC_SLOTS               6

/* A new task with a row at the end of the task tree, listed, state 0 (NULL on failure;
 * extraBytes: a private area behind the record, pAdv pointing at it). */
typedef LDB    *(__cdecl *DLC_ADDLOADTASKFN)(const char *url, const wchar_t *savePath, int extraBytes);
/* 0 deleted; E_ACCESSDENIED running; E_INVALIDARG NULL; else the deletion's code | 0x80000000. */
typedef int32_t (__cdecl *DLC_DELETELOADTASKFN)(LDB *pLDB);
/* 1 reset, 0 refused (NULL or a running task); closeHandles: also end the transfer handles. */
typedef uint8_t (__cdecl *DLC_RESETLDBFN)(LDB *pLDB, uint8_t closeHandles);
/* 0 started (queued, or at once with now); 0xFFFFFF81 NULL; a negative state sign-widened
 * (0xFFFFFFFF also for a task outside the engine list); 0x80000003 a stop is pending;
 * 1, 2, 4, 17: already on its way. */
typedef int32_t (__cdecl *DLC_STARTLOADTASKFN)(LDB *pLDB, uint8_t now);
/* 0 stop requested; a negative state sign-widened; 1 idle; 3 already stopping or starting. */
typedef int32_t (__cdecl *DLC_STOPLOADTASKFN)(LDB *pLDB);

/* "RGoupMaker": task groups. A handle is a task of the engine list or a row of the task
 * tree (grid 1010 of the main window). */
#define RGM_QUERY               0   /* QUERYFN */
#define RGM_GETHANDLEKIND       1   /* RGM_GETHANDLEKINDFN */
#define RGM_GETMASTERLDB        2   /* RGM_GETMASTERLDBFN */
#define RGM_GETGROUPITEM        3   /* RGM_GETGROUPITEMFN */
#define RGM_SETITEMTEXT         4   /* RGM_SETITEMTEXTFN */
#define RGM_GETITEMTEXT         5   /* RGM_GETITEMTEXTFN */
#define RGM_GETITEMTEXTLENGTH   6   /* RGM_GETITEMTEXTLENGTHFN */
#define RGM_LINKTOMASTERLDB     7   /* RGM_LINKTOMASTERLDBFN */
#define RGM_ADDSUBGROUP         8   /* RGM_ADDSUBGROUPFN */
#define RGM_SLOTS               9

/* Handle kinds (signed 8-bit). */
#define HK_INVALID  (-1)    /* neither a listed task nor a row of the task tree */
#define HK_TASK       0     /* a listed task that is neither master nor child */
#define HK_MASTER     1     /* a listed group master */
#define HK_CHILD      2     /* a listed child (tested before HK_MASTER) */
#define HK_ITEM       3     /* a row of the task tree that is not a listed task (a sub-group row) */

typedef int8_t  (__cdecl *RGM_GETHANDLEKINDFN)(void *handle);
/* The master of the handle's task, or that task; NULL with system error 87 or 55. */
typedef LDB    *(__cdecl *RGM_GETMASTERLDBFN)(void *handle);
/* The row of the handle's group; 0 for an invalid handle. */
typedef HTXITEM (__cdecl *RGM_GETGROUPITEMFN)(void *handle);
/* Column 0 of the handle's row: 0 done; 22 invalid handle or NULL text; 5 the grid refused. */
typedef int8_t  (__cdecl *RGM_SETITEMTEXTFN)(void *handle, const wchar_t *text);
/* Reads column 0 into buffer (size in bytes): 0 done; 22 invalid handle, NULL buffer or a
 * negative size; 5 the grid refused. */
typedef int8_t  (__cdecl *RGM_GETITEMTEXTFN)(void *handle, wchar_t *buffer, int size);
/* Bytes needed for column 0 (system error 0); 0 with system error 160 (invalid handle) or
 * 20 (the grid refused). */
typedef int     (__cdecl *RGM_GETITEMTEXTLENGTHFN)(void *handle);
/* Links a plain listed task under the group: 0 linked; 22 NULL argument; 13 no master, a
 * child that is not a plain listed task, or the master itself; 16 master or child running;
 * 5 a row could not be inserted. flag: repaint the grid when a row moves. */
typedef int8_t  (__cdecl *RGM_LINKTOMASTERLDBFN)(void *group, LDB *child, int8_t flag);
/* A new sub-group row (text: its column 0, may be NULL) under the group, and the child
 * linked under it; the row also when the link failed (system error 0 when it succeeded);
 * 0 with system error 6, 5, 170 or the grid's error. */
typedef HTXITEM (__cdecl *RGM_ADDSUBGROUPFN)(void *group, LDB *child, const wchar_t *text, int8_t flag);

/* ---- the about record of GetAbout ---- */
typedef struct PLUGINABOUT {
    uint8_t  bRequest;          /* request bits; the host sends 3 */
    char    *szDomains;         /* hosts separated by blanks ("~" prefix: anywhere); or a string id */
    wchar_t *wszName;           /* display name; or a string id */
    wchar_t *wszDescription;    /* on request (0x04 / 0x08) */
    wchar_t *wszCredits;        /* on request, together with the description */
} PLUGINABOUT;

/* ---- HasAction actions ---- */
#define HA_IDLE      0              /* stopped, no peer failed */
#define HA_SETUP     253            /* state LDBS_SETUP */
#define HA_COMPLETE  254            /* completed; a memory-mode page is in stream */
#define HA_RELEASE   255            /* unlisted, or before a deletion while pAdv is set */
#define HA_CONTINUE  ((int32_t)0x800400A0)  /* asked again after HAR_AGAIN */
/* Any other action is the result code of the first failed peer. */

/* ---- HasAction replies ---- */
#define HAR_RESTART      0x001      /* low byte: queue the task again */
#define HAR_SHOWSTOPPED  0x003      /* low byte, with HAR_HANDLED: show the task as stopped */
#define HAR_SETUP        0x0FD      /* low byte: the analysis is done, wait for the user */
#define HAR_AGAIN        0x200      /* second byte 2: call again with HA_CONTINUE */
#define HAR_AGAINMASK    0xFF00
#define HAR_HANDLED      0x400      /* the plug-in dealt with a peer failure */
#define HAR_LOWBYTE(r)   ((uint32_t)(r) & 0xFF)

/* ---- the exports ---- */
typedef uint8_t (__cdecl *GETABOUTFN)(PLUGINABOUT *pAbout);
/* *pIdd is preset to the host's own template; NULL refuses the URL. */
typedef DLGPROC (__cdecl *GETPROCANDIDDFORURLFN)(const char *url, int *pIdd);
typedef int32_t (__cdecl *HASACTIONFN)(LDB *pLDB, int32_t action, QUERYFN query);

#ifdef __cplusplus
}
#endif

#if defined(_WIN32) && !defined(_WIN64)
#ifdef __cplusplus
#define QAVO_PLUGIN_ASSERT(e) static_assert(e, #e)
#else
#define QAVO_PLUGIN_ASSERT(e) _Static_assert(e, #e)
#endif
QAVO_PLUGIN_ASSERT(sizeof(LDBLIST) == 12);
QAVO_PLUGIN_ASSERT(offsetof(LDBLIST, nCount) == 4);
QAVO_PLUGIN_ASSERT(offsetof(LDBLIST, pItems) == 8);
QAVO_PLUGIN_ASSERT(sizeof(IFACEID) == 16);
QAVO_PLUGIN_ASSERT(offsetof(IFACEID, wZero) == 4);
QAVO_PLUGIN_ASSERT(offsetof(IFACEID, szName) == 6);
QAVO_PLUGIN_ASSERT(sizeof(PLUGINABOUT) == 20);
QAVO_PLUGIN_ASSERT(offsetof(PLUGINABOUT, szDomains) == 4);
QAVO_PLUGIN_ASSERT(offsetof(PLUGINABOUT, wszName) == 8);
QAVO_PLUGIN_ASSERT(offsetof(PLUGINABOUT, wszDescription) == 12);
QAVO_PLUGIN_ASSERT(offsetof(PLUGINABOUT, wszCredits) == 16);
#undef QAVO_PLUGIN_ASSERT
#endif

#endif /* QAVO_PLUGIN_H */
