/* Qavo task host: the new-download dialog, its task list, the task insertion workers, the
 * built-in download panel, the host interface tables of the plug-ins (tasks and task
 * groups), and the plug-in registry with its loader.
 * Everything runs on the GUI thread. C-compatible. */
#ifndef QAVO_HOST_H
#define QAVO_HOST_H

#include "QavoPlugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- the plug-in registry ----
 * Block form (cbSize nonzero): the running registry, one run-time heap block: the header,
 * the texts, the PLUGINLIB array, the PLUGINDOMAIN array and the hosts' plug-in pointers.
 * Scan form (cbSize 0): a rescan's result; header, arrays and texts are separate heap
 * blocks, pStrings is NULL, every pOps is NULL, and each host's ppLibs is a block of 32-bit
 * library indexes (read them with PluginScanIndex). */
typedef struct PLUGINOPS {
    HMODULE               hModule;
    HASACTIONFN           HasAction;
    GETPROCANDIDDFORURLFN GetProcAndIddForUrl;
    GETABOUTFN            GetAbout;
} PLUGINOPS;

typedef struct PLUGINLIB {
    char      *szFile;      /* UTF-8 DLL file name, relative to the program's folder */
    char      *szName;      /* UTF-8 display name */
    PLUGINOPS *pOps;        /* the bound exports; NULL until bound */
} PLUGINLIB;

typedef struct PLUGINDOMAIN {
    char       *szDomain;   /* a host, or "~" and a text that may stand anywhere after "://" */
    uint16_t    nLibs;
    PLUGINLIB **ppLibs;     /* the plug-ins serving the host, in order */
} PLUGINDOMAIN;

#ifndef QAVO_PLUGINTABLE_TYPEDEF
#define QAVO_PLUGINTABLE_TYPEDEF
typedef struct PLUGINTABLE PLUGINTABLE;
#endif
struct PLUGINTABLE {
    uint32_t      cbSize;       /* bytes of the block; 0 = scan form */
    uint32_t      nLibs;
    uint32_t      nDomains;
    uint32_t      cbDomains;    /* block form: the host entries and their plug-in pointers */
    uint32_t      cbStrings;    /* block form: the text area, a multiple of 4 */
    PLUGINLIB    *pLibs;
    PLUGINDOMAIN *pDomains;
    char         *pStrings;     /* block form: the text area; scan form: NULL */
};

#define PLUGINTABLE_ISSCAN(t)   ((t)->cbSize == 0)
/* Library index k of a host of a scan-form table. */
static inline uint32_t PluginScanIndex(const PLUGINDOMAIN *d, uint32_t k)
{
    return ((const uint32_t *)(const void *)d->ppLibs)[k];
}

/* Builds the running registry from the PLUGINS texts: domains (8-bit, ANSI code page) and
 * libs (UTF-16). Returns a new block-form table, empty (no library, no host) when either
 * text yields nothing; NULL when the block cannot be allocated. */
PLUGINTABLE *ParsePluginTable(const char *domains, const wchar_t *libs);
/* Unloads every bound plug-in of a block-form table and frees it; NULL is ignored. */
void         FreePluginTable(PLUGINTABLE *table);
/* Frees a scan-form table with all its blocks; NULL is ignored. */
void         FreeScannedPluginTable(PLUGINTABLE *table);
/* Writes a scan-form table into the PLUGINS section of "settings.ini" in the program's
 * folder, replacing the file only as a whole. 0 written; 5 the file could not be opened;
 * 12 no table, no memory, or the file is not a text the save may rewrite; 14 a key could
 * not be set; 40 the new file could not be put in place (the old one stays). */
uint8_t      SavePluginTable(const PLUGINTABLE *table);
/* Lists the plug-ins of the program's folder as a new scan-form table (possibly empty);
 * NULL when memory ran out. Only DLLs whose export table names all three entry points are
 * loaded, each for its GetAbout only; the running registry is not touched. */
PLUGINTABLE *ScanPlugins(void);
/* Loads and binds a plug-in of the program's folder by its bare file name (UTF-8). NULL
 * with the last error telling why (ERROR_INVALID_NAME for a name that is not a bare file
 * name, the loader's error, ERROR_PROC_NOT_FOUND for a missing export, 8 no memory). */
PLUGINOPS   *LoadPlugin(const char *szFile);
/* The bound exports of the task's plug-in, or NULL (a task that names no library of the
 * registry gets the "Err:" line in its log). */
PLUGINOPS   *GetLDBPluginOps(LDB *pLDB);
/* "-l:": loads the DLL at path (8-bit, made absolute) and, once it loaded, replaces the
 * registry *ppTable by a bound table of that one plug-in, or by none when it is not one. */
void         LoadSinglePlugin(const char *path, PLUGINTABLE **ppTable);

/* ---- the dialog ---- */

/* Per-dialog state, in the dialog's GWLP_USERDATA from WM_INITDIALOG to the close. */
typedef struct ADDDLGSTATE {
    LDB     *pDlgLDB;       /* the dialog's own task */
    HWND     hwndMode;      /* the current panel (control 30); NULL before the first */
    int32_t  iPlugin;       /* 1-based plug-in of the panel; -1 or 0 = built-in */
    uint8_t  bEditing;      /* opened on a listed task: the mode list is frozen */
} ADDDLGSTATE;

/* Template and control ids of the dialog and the built-in panel. */
#define IDD_ADDLOAD        105
#define IDD_PLAINLOAD      108
#define IDC_ADDURL        1012
#define IDC_ADDFOLDER     1013
#define IDC_ADDBROWSE     1014
#define IDC_ADDDEFAULT    1015
#define IDC_ADDMODE       1019
#define IDC_ADDANCHOR     1022
#define IDC_PLAINNAME     1020
#define IDC_PLAINPEERS    1021
/* Strings of the host. */
#define IDS_PLAINMODE      500      /* "Загрузить файл по URL" */
#define IDS_BADURL         501
#define IDS_PATHTOOLONG    502
#define IDS_NOTSUPPORTED   504      /* " Не поддерживает этот URL!" */

/* The one task list; NULL while the dialog has none (and while no dialog is open). */
extern LDBLIST *pLDBList;

/* Opens the new-download dialog. A listed task opens it for editing; NULL or an unlisted
 * task opens it for a new download (an unlisted task then belongs to the dialog).
 * 0 opened; 13 a modeless dialog is open; 36 a task list exists; 12 no memory (for the
 * list, or for the dialog's own set-up); 2 the group master is not in the engine list;
 * 5 its children do not all follow it; 1 the dialog window could not be created.
 * On every nonzero code nothing of the dialog is kept and the caller still owns its task. */
int iddOpenAddDlg(LDB *pLDB);

/* Passes an engine message (UM_LOADSTATE .. UM_LOADPATH) for a task on the dialog's list
 * to the dialog, which sends it on to its panel. Called by the main window after it has
 * handled the message. */
void iddRelayToAddDlg(UINT message, WPARAM wParam, LDB *pLDB);

INT_PTR CALLBACK iddAddLoadProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK iddPlainLoadProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
int     CALLBACK iddBrowseFolderProc(HWND hwnd, UINT msg, LPARAM lParam, LPARAM lpData);
void    SubclassComboBoxEx(HWND hComboEx);

/* ---- workers ---- */

/* Gives the task a row (when it has none: listed, state 0), writes columns 0 and 5, and
 * with a nonzero mode starts an idle task (mode & 2: at once, else queued); then sends
 * UM_LOADSTATE to the main window. 0; 22 NULL task; 12 no memory; else the grid's error. */
int     iddUM_ADDstOk(LDB *pLDB, uint8_t mode);
/* Fills the dialog's own task from the URL field and the folder box. 1 prepared, 0 not. */
uint8_t iddAddDlgLDB(HWND hDlg);
/* Deletes a task: through the main window's delete handler when it has a row, else takes
 * it out of the engine list and frees it. 0 deleted; 22 NULL; else the refusal's code. */
uint8_t iddDeleteLDB(LDB *pLDB);
/* Whoever deletes a task tells the dialog: the task leaves its list, and when it was the
 * dialog's own task the dialog gets a fresh one. */
void    iddTaskDeleted(LDB *pLDB);
/* Offers a task that holds plug-in data (pAdv) to its bound plug-in with HA_RELEASE before it
 * goes: 0 go on (released, or nothing to ask), 1 the plug-in refused, 2 the task went during
 * the call (the plug-in deleted it). */
int     iddOfferRelease(LDB *pLDB);
/* 1 when iddOfferRelease would call the task's plug-in, 0 when it would go on at once. */
int     iddAsksRelease(LDB *pLDB);
/* The main window's delete handler (a task with a row; NULL means the caret task):
 * 0 deleted; 19 no task; 22 no row; 13 queued, running or stopping (a child of a group
 * too); 14 the owning plug-in refused; 2 a master missing from the engine list. */
uint8_t wmUM_DELETEmsg(HWND hwnd, LDB *pLDB);
/* Deletes one stopped task: its plug-in's consent, out of the engine list, its row, freed.
 * 0, 13 or 14. */
uint8_t wmDeleteLDB(HWND hwnd, LDB *pLDB);

/* ---- the task list ---- */
/* 0 added (or already present); 12 no memory (the list is unchanged). */
uint8_t iddListAddLDB(LDB *pLDB);
/* 0 removed; 9 not in the list. Whoever frees a task while the dialog is open calls this
 * first, so the list never holds a freed task. */
uint8_t iddListRemoveLDB(LDB *pLDB);
/* The same operations on a given list (the globals above use pLDBList). */
uint8_t iddListAdd(LDBLIST **ppList, LDB *pLDB);
/* Appends without looking for the task first (one the caller has just made); 0 or 12. */
uint8_t iddListAppend(LDBLIST **ppList, LDB *pLDB);
uint8_t iddListRemove(LDBLIST *pList, LDB *pLDB);
/* Index of the task in the list, or -1. */
int     iddListFind(const LDBLIST *pList, const LDB *pLDB);

/* ---- URL helpers of the dialog ---- */
/* Puts a scheme in front of a URL that has none ("://" missing or more than 8 characters
 * in): as much of "http://" as the run of leading slashes (up to 2) leaves out. The buffer
 * must have room for 7 more characters. Returns 1 when the text changed. */
int     iddNormaliseUrl(char *url);
/* The first registry host entry that the URL's text after "://" matches (see the PLUGINS
 * rules: exact host, or "~" anywhere); NULL when none or no table. */
const PLUGINDOMAIN *iddFindUrlDomain(const PLUGINTABLE *pTable, const char *url);
/* 1-based index of a library entry of the table, or 0 when the pointer is not one. */
int32_t iddLibIndex(const PLUGINTABLE *pTable, const PLUGINLIB *pLib);

/* ---- the host interface tables (slots and results: QavoPlugin.h) ---- */
/* The query function of every table and of HasAction. */
int32_t  __cdecl plcQueryInterface(const IFACEID *pId, void **ppOut);
/* The "Uinknown" table: the answer of UM_GETHOSTIFACE. */
void   **plcGetUinknown(void);

/* "DLcontrol" (slot 3 is the engine's cfResetLDB). */
LDB     *__cdecl plcAddLoadTask(const char *url, const wchar_t *savePath, int extraBytes);
int32_t  __cdecl plcDeleteLoadTask(LDB *pLDB);
int32_t  __cdecl plcStartLoadTask(LDB *pLDB, uint8_t now);
int32_t  __cdecl plcStopLoadTask(LDB *pLDB);

/* "RGoupMaker". */
int8_t   __cdecl pltGetHandleKind(void *handle);
LDB     *__cdecl pltGetMasterLDB(void *handle);
HTXITEM  __cdecl pltGetGroupItem(void *handle);
int8_t   __cdecl pltSetItemText(void *handle, const wchar_t *text);
int8_t   __cdecl pltGetItemText(void *handle, wchar_t *buffer, int size);
int      __cdecl pltGetItemTextLength(void *handle);
int8_t   __cdecl pltLinkToMasterLDB(void *group, LDB *child, int8_t flag);
HTXITEM  __cdecl pltAddSubGroup(void *group, LDB *child, const wchar_t *text, int8_t flag);
/* The link of pltLinkToMasterLDB without its state messages, for a caller that links many
 * children and refreshes the master once at the end. */
int8_t   pltLinkToMasterQuiet(void *group, LDB *child, int8_t flag);
/* Posts UM_LOADSTATE (0) for a master unless one posted here is still on its way. */
void     pltPostMasterState(LDB *master);
/* The main window calls this for every UM_LOADSTATE it receives, before it handles it:
 * from then on a link posts the task's state message again. */
void     pltStateMsgArrived(LDB *pLDB);
/* The main window calls this on UM_LINKSTATES: sends UM_LOADSTATE (0) to it for every child
 * linked since the last call, in link order. */
void     pltDeliverChildStates(HWND main);

/* ---- the URL-list import ---- */
/* Imports a text file of URLs as one group of stopped tasks: a master "List" and a child
 * per line, saved into folder (NULL or empty: DefSavePath; a relative one is made absolute).
 * 0 imported; the run-time library's error number when the file cannot be read; 27 larger
 * than 64 MiB; 12 no memory, or the master could not be listed (nothing is left then). */
uint8_t  LoadUrlListFile(const char *path, const wchar_t *folder);
/* A listed idle task with a row at the end of the task tree (column 0 sPath, 5 the URL, 1
 * the module's string 100); NULL when it cannot be made (nothing of it is left). */
LDB     *AddListLoadTask(const char *url, const wchar_t *sPath, HWND tree, HINSTANCE module);

#ifdef __cplusplus
}
#endif

#if defined(_WIN32) && !defined(_WIN64)
#ifdef __cplusplus
static_assert(sizeof(PLUGINOPS) == 16, "PLUGINOPS");
static_assert(sizeof(PLUGINLIB) == 12, "PLUGINLIB");
static_assert(sizeof(PLUGINDOMAIN) == 12 && offsetof(PLUGINDOMAIN, ppLibs) == 8, "PLUGINDOMAIN");
static_assert(sizeof(PLUGINTABLE) == 32 && offsetof(PLUGINTABLE, pLibs) == 20, "PLUGINTABLE");
static_assert(sizeof(ADDDLGSTATE) == 16, "ADDDLGSTATE");
#endif
#endif

#endif /* QAVO_HOST_H */
