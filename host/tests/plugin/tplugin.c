/* The test plug-in: a small site plug-in on the real contract, built in several variants for
 * the registry, loader and contract tests.
 *
 * TP_VARIANT picks the variant: 1 "Тест-плагин" and 2 "TestPlugB", both full plug-ins with
 * static texts (reply 1); 3 texts on the local heap (reply 2, the host frees them); 4 texts
 * as string resources (reply 4, whose low two bits are 0); 5 GetAbout replying 0; 6 the
 * first variant's code with only two entry points exported (its .def file).
 *
 * The environment steers it: QAVO_TP_HOSTS the host list (static and heap variants),
 * QAVO_TP_TRACE a file that gets one line per call, QAVO_TP_MARKERS a folder in which the
 * DLL's start writes "<its file name>.loaded".
 *
 * HasAction takes its verb from the page it loaded (lines "VERB ...", "FILE url", "NAME n"):
 *   SETUP        the analysis is done (HAR_SETUP)
 *   RESTART url  resets the task through "DLcontrol", arms url in memory, HAR_RESTART
 *   GROUP n      n new tasks for FILE through "DLcontrol", linked under the task
 *                through "RGoupMaker"; 0
 *   DELSELF      deletes its own task through "DLcontrol"; 0
 *   AGAIN n      HAR_AGAIN n times, then HAR_SETUP
 *   DETACH       drops its data (pAdv NULL) and answers HAR_AGAIN: the host detaches it
 *   VETO n       HAR_SETUP; the next n HA_RELEASE offers are refused
 *   IDLE         0: the host only forwards the state
 * A failed peer is answered by the task URL: "fail=handled" 0x400, "fail=stopped" 0x403,
 * "fail=delete" deletes the task through "DLcontrol" and answers HAR_AGAIN (a host that
 * went on with the deleted task would call again and could ask its file-exists question).
 * The panel acts on its buttons only while they are enabled (the host posts IDOK whatever
 * they show), and answers TRUE to the relayed engine messages 1025-1028. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "../../QavoPlugin.h"

#define TP_ABOUT_STATIC   1
#define TP_ABOUT_HEAP     2
#define TP_ABOUT_RESOURCE 3
#define TP_ABOUT_ZERO     4
#if TP_VARIANT == 2
#define TP_NAME  L"TestPlugB"
#define TP_TAG   "tpb"
#elif TP_VARIANT == 3
#define TP_NAME  L"HeapPlug"
#define TP_TAG   "tph"
#define TP_ABOUT TP_ABOUT_HEAP
#elif TP_VARIANT == 4
#define TP_TAG   "tpr"
#define TP_ABOUT TP_ABOUT_RESOURCE
#elif TP_VARIANT == 5
#define TP_TAG   "tpz"
#define TP_ABOUT TP_ABOUT_ZERO
#elif TP_VARIANT == 6
#define TP_TAG   "tpt"
#else
#define TP_TAG   "tpa"
#endif
#ifndef TP_NAME
#define TP_NAME  L"Тест-плагин"
#endif
#ifndef TP_ABOUT
#define TP_ABOUT TP_ABOUT_STATIC
#endif

#define IDS_TPHOSTS   200
#define IDS_TPNAME    201
#define IDC_TPNAME    100
#define IDC_TPRESULT  1000

/* Each variant's private area has its own mark, so one never takes another's for its own. */
#define TP_BIGBLOCK   (2u << 20)
#define TP_MAGIC      (0x4B545000u + TP_VARIANT)

/* The private area behind the task, asked for with UM_GETLDB. */
typedef struct TPTASK {
    uint32_t magic;
    int32_t  againLeft;         /* HAR_AGAIN replies still to give */
    int32_t  vetoLeft;          /* HA_RELEASE refusals still to give */
    int32_t  analysed;          /* the last page finished the analysis */
    char     file[512];         /* FILE of the page */
    char     name[128];         /* NAME of the page */
} TPTASK;

static HINSTANCE hSelf;

static void EnvText(const char *name, char *out, DWORD cap)
{
    DWORD n = GetEnvironmentVariableA(name, out, cap);
    if (n == 0 || n >= cap) out[0] = 0;
}

/* One line of the trace file. */
static void Trace(const char *format, ...)
{
    char path[MAX_PATH];
    EnvText("QAVO_TP_TRACE", path, MAX_PATH);
    if (!path[0]) return;
    FILE *f = fopen(path, "ab");
    if (!f) return;
    va_list ap;
    va_start(ap, format);
    fprintf(f, "%s ", TP_TAG);
    vfprintf(f, format, ap);
    fputs("\n", f);
    va_end(ap);
    fclose(f);
}

BOOL WINAPI DllMain(HINSTANCE inst, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t dir[MAX_PATH], self[MAX_PATH], path[2 * MAX_PATH];
        hSelf = inst;
        DWORD n = GetEnvironmentVariableW(L"QAVO_TP_MARKERS", dir, MAX_PATH);
        if (n && n < MAX_PATH && GetModuleFileNameW(inst, self, MAX_PATH)) {
            const wchar_t *name = wcsrchr(self, L'\\');
            wcscpy(path, dir);
            wcscat(path, L"\\");
            wcscat(path, name ? name + 1 : self);
            wcscat(path, L".loaded");
            HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        }
    }
    return TRUE;
}

/* ---- GetAbout ---- */

static char *heapHosts;
static wchar_t *heapName;

uint8_t __cdecl GetAbout(PLUGINABOUT *about)
{
    Trace("GetAbout request=%u", about->bRequest);
#if TP_ABOUT == TP_ABOUT_ZERO
    return 0;
#elif TP_ABOUT == TP_ABOUT_RESOURCE
    about->szDomains = (char *)(uintptr_t)IDS_TPHOSTS;
    about->wszName = (wchar_t *)(uintptr_t)IDS_TPNAME;
    return 4;
#else
    static char szHosts[512];
    EnvText("QAVO_TP_HOSTS", szHosts, sizeof(szHosts));
    if (!szHosts[0]) strcpy(szHosts, "tp.example");
#if TP_ABOUT == TP_ABOUT_HEAP
    /* Blocks this large get pages of their own, which their free gives back: that is how
     * TpLiveAboutTexts sees that the host freed them. */
    heapHosts = (char *)LocalAlloc(LMEM_FIXED, TP_BIGBLOCK);
    heapName = (wchar_t *)LocalAlloc(LMEM_FIXED, TP_BIGBLOCK);
    if (!heapHosts || !heapName) return 0;
    strcpy(heapHosts, szHosts);
    memcpy(heapName, TP_NAME, sizeof(TP_NAME));
    about->szDomains = heapHosts;
    about->wszName = heapName;
    return 2;
#else
    about->szDomains = szHosts;
    about->wszName = (wchar_t *)TP_NAME;
    return 1;
#endif
#endif
}

static int Committed(const void *p)
{
    MEMORY_BASIC_INFORMATION mbi;
    return p && VirtualQuery(p, &mbi, sizeof(mbi)) && mbi.State == MEM_COMMIT;
}

/* Heap variant: how many of the last texts it handed out are still allocated. */
int __cdecl TpLiveAboutTexts(void)
{
    return Committed(heapHosts) + Committed(heapName);
}

/* ---- the page ---- */

/* The text behind "KEY " on a line of the page, copied into out; 0 when there is none. */
static int PageValue(const char *page, const char *key, char *out, size_t cap)
{
    size_t k = strlen(key);
    for (const char *p = page; p && *p;) {
        const char *eol = strpbrk(p, "\r\n");
        size_t len = eol ? (size_t)(eol - p) : strlen(p);
        if (len > k && memcmp(p, key, k) == 0 && p[k] == ' ') {
            size_t n = len - k - 1;
            if (n >= cap) n = cap - 1;
            memcpy(out, p + k + 1, n);
            out[n] = 0;
            return 1;
        }
        p = eol ? eol + 1 : NULL;
    }
    return 0;
}

static TPTASK *AreaOf(LDB *task)
{
    TPTASK *a = task ? (TPTASK *)task->pAdv : NULL;
    return a && a->magic == TP_MAGIC ? a : NULL;
}

/* A host table, or NULL. */
static void **Table(QUERYFN query, const uint8_t *id)
{
    void *table = NULL;
    if (!query || query((const IFACEID *)id, &table) != 0) return NULL;
    return (void **)table;
}

/* RESTART url: the task is reset for a further page, which is loaded into memory. */
static int32_t Restart(LDB *task, const char *url, QUERYFN query)
{
    void **dl = Table(query, IID_DLcontrol);
    if (!dl) return 0;
    uint8_t reset = ((DLC_RESETLDBFN)dl[DLC_RESETLDB])(task, 0);
    size_t n = strlen(url) + 1;
    char *copy = (char *)LocalAlloc(LMEM_FIXED, n);
    Trace("Restart task=%p reset=%u", (void *)task, (unsigned)reset);
    if (!reset || !copy) return 0;
    memcpy(copy, url, n);
    task->url = copy;
    task->flags |= LDBF_INMEMORY;
    return HAR_RESTART;
}

/* GROUP n: n new tasks for the page's FILE, linked under the task as their master. */
static int32_t Group(LDB *task, TPTASK *a, int n, QUERYFN query)
{
    void **dl = Table(query, IID_DLcontrol), **rg = Table(query, IID_RGoupMaker);
    if (!dl || !rg) return 0;
    for (int i = 0; i < n; i++) {
        LDB *child = ((DLC_ADDLOADTASKFN)dl[DLC_ADDLOADTASK])(a->file, task->sPath, 0);
        int8_t linked = child ? ((RGM_LINKTOMASTERLDBFN)rg[RGM_LINKTOMASTERLDB])(task, child, 0) : -1;
        Trace("Group task=%p child=%p link=%d", (void *)task, (void *)child, (int)linked);
    }
    return 0;
}

/* Deletes the task through "DLcontrol"; the result is traced. */
static void DeleteOwn(LDB *task, QUERYFN query)
{
    void **dl = Table(query, IID_DLcontrol);
    int32_t r = dl ? ((DLC_DELETELOADTASKFN)dl[DLC_DELETELOADTASK])(task) : -1;
    Trace("Delete task=%p result=0x%lx", (void *)task, (unsigned long)r);
}

/* The reply to the completed page. */
static int32_t OnPage(LDB *task, TPTASK *a, QUERYFN query)
{
    const char *page = (task->flags & LDBF_INMEMORY) && task->stream ? (const char *)task->stream : "";
    char verb[600] = "";
    PageValue(page, "VERB", verb, sizeof(verb));
    PageValue(page, "FILE", a->file, sizeof(a->file));
    PageValue(page, "NAME", a->name, sizeof(a->name));
    if (strncmp(verb, "AGAIN ", 6) == 0) {
        a->againLeft = atoi(verb + 6);
        a->analysed = 1;
        return a->againLeft-- > 0 ? HAR_AGAIN : HAR_SETUP;
    }
    if (strncmp(verb, "RESTART ", 8) == 0) return Restart(task, verb + 8, query);
    if (strncmp(verb, "GROUP ", 6) == 0) return Group(task, a, atoi(verb + 6), query);
    if (strcmp(verb, "DELSELF") == 0) {
        DeleteOwn(task, query);
        return 0;
    }
    if (strcmp(verb, "DETACH") == 0) {
        task->pAdv = NULL;
        return HAR_AGAIN;
    }
    if (strncmp(verb, "VETO ", 5) == 0) {
        a->vetoLeft = atoi(verb + 5);
        a->analysed = 1;
        return HAR_SETUP;
    }
    if (strcmp(verb, "SETUP") == 0) {
        a->analysed = 1;
        return HAR_SETUP;
    }
    return 0;
}

int32_t __cdecl HasAction(LDB *task, int32_t action, QUERYFN query)
{
    TPTASK *a = AreaOf(task);
    int state = task->state;
    int32_t reply = 0;
    if (action == HA_RELEASE) {
        if (a && a->vetoLeft > 0) {
            a->vetoLeft--;
            reply = 1;
        }
    } else if (action == HA_CONTINUE) {
        reply = a && a->againLeft-- > 0 ? HAR_AGAIN : HAR_SETUP;
    } else if (action == HA_COMPLETE) {
        reply = a ? OnPage(task, a, query) : 0;
    } else if (action != HA_IDLE && action != HA_SETUP) {
        const char *url = task->url ? task->url : "";
        if (strstr(url, "fail=handled")) reply = HAR_HANDLED;
        else if (strstr(url, "fail=stopped")) reply = HAR_HANDLED | HAR_SHOWSTOPPED;
        else if (strstr(url, "fail=delete")) {
            DeleteOwn(task, query);
            reply = HAR_AGAIN;
        }
    }
    /* Written last, and without touching the task: it may have been deleted meanwhile. */
    Trace("HasAction task=%p action=%ld state=%d reply=0x%lx query=%d", (void *)task, (long)action, state,
          (unsigned long)reply, query != NULL);
    return reply;
}

/* ---- the panel ---- */

static LDB *PanelTask(HWND panel)
{
    return (LDB *)GetWindowLongPtrW(panel, GWLP_USERDATA);
}

static void Analyse(HWND panel)
{
    HWND dlg = GetParent(panel);
    LDBLIST *list = (LDBLIST *)SendMessageW(dlg, UM_GETLDBLIST, 0, 0);
    LDB *task = list && list->nCount ? list->pItems[0] : (LDB *)SendMessageW(dlg, UM_GETLDB, sizeof(TPTASK), 0);
    if (!task || !task->pAdv) {
        SetDlgItemTextA(panel, IDC_TPRESULT, "Нет задачи");
        Trace("Panel analyse refused task=%p", (void *)task);
        return;
    }
    TPTASK *a = (TPTASK *)task->pAdv;
    memset(a, 0, sizeof(*a));
    a->magic = TP_MAGIC;
    SetWindowLongPtrW(panel, GWLP_USERDATA, (LONG_PTR)task);
    SendMessageW(dlg, UM_PREPARELOAD, 0, 0);
    task->flags |= LDBF_INMEMORY;
    EnableWindow(GetDlgItem(panel, IDOK), FALSE);
    Trace("Panel analyse task=%p id=%ld", (void *)task, (long)task->IDplugin);
    PostMessageW(dlg, UM_ADD, 1, (LPARAM)task);
}

/* Load (code 1) or Later (code 2): the chosen file into the task, then the close. */
static void Load(HWND panel, WPARAM code)
{
    LDB *task = PanelTask(panel);
    TPTASK *a = AreaOf(task);
    if (!a) return;
    char name[128];
    GetDlgItemTextA(panel, IDC_TPNAME, name, sizeof(name));
    size_t n = strlen(a->file) + 1;
    char *url = (char *)LocalAlloc(LMEM_FIXED, n);
    if (!url) return;
    memcpy(url, a->file, n);
    if (task->url) LocalFree(task->url);
    task->url = url;
    if (task->sPath) {
        size_t have = wcslen(task->sPath);
        MultiByteToWideChar(CP_ACP, 0, name, -1, task->sPath + have, (int)(260 - have));
        task->sPath[259] = 0;
    }
    task->IDplugin = -1;
    task->pAdv = NULL;
    Trace("Panel load task=%p code=%u", (void *)task, (unsigned)code);
    SendMessageW(GetParent(panel), WM_CLOSE, code, 0);
}

static void OnState(HWND panel, int state, LDB *task)
{
    TPTASK *a = AreaOf(task);
    Trace("Panel state=%d task=%p", state, (void *)task);
    if (task != PanelTask(panel)) return;
    if (state == 0) {
        SetDlgItemTextA(panel, IDC_TPRESULT, "Ошибка загрузки сведений!");
        EnableWindow(GetDlgItem(panel, IDOK), TRUE);
    } else if ((state == -2 || state == -3) && a && a->analysed) {
        SetDlgItemTextA(panel, IDC_TPNAME, a->name);
        SetDlgItemTextA(panel, IDC_TPRESULT, a->file);
        SetDlgItemTextA(panel, IDOK, "Загрузить");
        EnableWindow(GetDlgItem(panel, IDOK), TRUE);
        EnableWindow(GetDlgItem(panel, IDCANCEL), TRUE);
        SendMessageW(GetParent(panel), UM_RESETLDB, 0, (LPARAM)task);
    }
}

static INT_PTR CALLBACK PanelProc(HWND panel, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_INITDIALOG:
        SetDlgItemTextA(panel, IDC_TPRESULT, "Нажми Анализ");
        Trace("Panel init param=%p", (void *)lParam);
        return TRUE;
    case WM_COMMAND: {
        UINT id = LOWORD(wParam);
        HWND button = GetDlgItem(panel, (int)id);
        if ((id != IDOK && id != IDCANCEL) || !button || !IsWindowEnabled(button)) return TRUE;
        if (id == IDCANCEL) Load(panel, ADDDLG_LATER);
        else if (PanelTask(panel) && AreaOf(PanelTask(panel)) && AreaOf(PanelTask(panel))->analysed) Load(panel, ADDDLG_LOAD);
        else Analyse(panel);
        return TRUE;
    }
    case UM_LOADSTATE:
        OnState(panel, (int)(INT_PTR)wParam, (LDB *)lParam);
        SetWindowLongPtrW(panel, DWLP_MSGRESULT, 0);
        return TRUE;
    case UM_LOADPROGRESS:
    case UM_LOADSIZE:
    case UM_LOADPATH:
        SetWindowLongPtrW(panel, DWLP_MSGRESULT, 0);
        return TRUE;
    case WM_CLOSE:
        Trace("Panel close code=%u", (unsigned)wParam);
        EndDialog(panel, 0);
        return TRUE;
    }
    return FALSE;
}

DLGPROC __cdecl GetProcAndIddForUrl(const char *url, int *idd)
{
    Trace("GetProc url=%s", url ? url : "");
    if (url && strstr(url, "refuse")) return NULL;
    *idd = IDD_PLUGIN;
    return PanelProc;
}
