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
 * E_INVALIDARG (NULL ppOut), E_NOTIMPL (the COM IUnknown id), E_NOINTERFACE (NULL stored). */
typedef int32_t (__cdecl *QUERYFN)(const IFACEID *pId, void **ppOut);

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
