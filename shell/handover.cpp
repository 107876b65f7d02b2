// The single-instance hand-over: a second start finds the running copy by its window class
// and title, sends it its command line as WM_COPYDATA and ends; the running copy takes only
// well-formed records.
#include "shell_internal.h"
#include "../share/cmdline.h"
#include <stdlib.h>
#include <string.h>

// Held from the instance search until the main window exists, so that of two starts at the
// same moment one finds the other's window.
static const wchar_t szInstanceMutex[] = L"Local\\Qavo.SingleInstance";

char *TakeHandoverText(const COPYDATASTRUCT *cds)
{
    if (!cds || cds->dwData != 0 || !cds->lpData) return NULL;
    if (cds->cbData < 1 || cds->cbData > HANDOVER_MAX) return NULL;
    char *text = (char *)malloc(cds->cbData + 1);
    if (!text) return NULL;
    memcpy(text, cds->lpData, cds->cbData);
    text[cds->cbData] = 0;
    return text;
}

static int NeedsQuotes(const char *arg)
{
    return !*arg || strchr(arg, ' ') || strchr(arg, '\t');
}

// True when the path's last component names a folder by "." or "..".
static int EndsInDotFolder(const char *p)
{
    size_t n = strlen(p);
    size_t i = n;
    while (i > 0 && p[i - 1] == '.') i--;
    size_t dots = n - i;
    return (dots == 1 || dots == 2) && (i == 0 || p[i - 1] == '\\' || p[i - 1] == '/' ||
                                        (i == 2 && p[1] == ':'));
}

// The absolute form of a relative path, as a heap text; NULL when it stays as it is.
static char *AbsolutePath(const char *path)
{
    if (!*path) return NULL;
    DWORD need = GetFullPathNameA(path, 0, NULL, NULL);
    if (!need) return NULL;
    char *full = (char *)malloc(need + 2);
    if (!full) return NULL;
    DWORD n = GetFullPathNameA(path, need, full, NULL);
    if (!n || n >= need) {
        free(full);
        return NULL;
    }
    // A folder named by "." or ".." keeps meaning the folder itself, not its parent.
    if (EndsInDotFolder(path) && full[n - 1] != '\\') {
        full[n++] = '\\';
        full[n] = 0;
    }
    if (strcmp(full, path) == 0) {
        free(full);
        return NULL;
    }
    return full;
}

char *MakeHandoverLine(const char *cmdLine)
{
    if (!cmdLine) cmdLine = "";
    int nArgs = 0;
    char **args = *cmdLine ? SplitCommandLineA(cmdLine, &nArgs) : NULL;
    if (!args || nArgs <= 0) {
        if (args) GlobalFree(args);
        return _strdup(cmdLine);
    }
    char **repl = (char **)calloc(nArgs, sizeof(char *));
    if (!repl) {
        GlobalFree(args);
        return NULL;
    }
    int changed = 0;
    for (int i = 1; i < nArgs; i++) {
        if (strncmp(args[i], "-s:", 3) == 0 || strncmp(args[i], "-t:", 3) == 0) {
            char *abs = AbsolutePath(args[i] + 3);
            if (abs) {
                repl[i] = (char *)malloc(strlen(abs) + 4);
                if (repl[i]) {
                    memcpy(repl[i], args[i], 3);
                    strcpy(repl[i] + 3, abs);
                    changed = 1;
                }
                free(abs);
            }
        }
    }
    char *line = NULL;
    if (!changed) {
        line = _strdup(cmdLine);
    } else {
        size_t size = 1;
        for (int i = 0; i < nArgs; i++) size += strlen(repl[i] ? repl[i] : args[i]) + 3;
        line = (char *)malloc(size);
        if (line) {
            char *p = line;
            for (int i = 0; i < nArgs; i++) {
                const char *a = repl[i] ? repl[i] : args[i];
                int q = NeedsQuotes(a);
                if (i) *p++ = ' ';
                if (q) *p++ = '"';
                size_t n = strlen(a);
                memcpy(p, a, n);
                p += n;
                if (q) *p++ = '"';
            }
            *p = 0;
        }
    }
    for (int i = 0; i < nArgs; i++) free(repl[i]);
    free(repl);
    GlobalFree(args);
    return line;
}

void ReleaseInstanceMutex(HANDLE *mutex)
{
    if (mutex && *mutex) {
        ReleaseMutex(*mutex);
        CloseHandle(*mutex);
        *mutex = NULL;
    }
}

int HandOverToRunningCopy(const char *cmdLine, HANDLE *mutex)
{
    HANDLE m = CreateMutexW(NULL, FALSE, szInstanceMutex);
    // A start that hangs before its window exists must not block later starts for ever.
    if (m && WaitForSingleObject(m, 60000) == WAIT_TIMEOUT) {
        CloseHandle(m);
        m = NULL;
    }
    HWND running = FindWindowW(szProductW, szProductW);
    if (!running) {
        *mutex = m;
        return 0;
    }
    ReleaseInstanceMutex(&m);
    if (cmdLine && *cmdLine) {
        char *line = MakeHandoverLine(cmdLine);
        if (line) {
            size_t n = strlen(line) + 1;
            if (n <= HANDOVER_MAX) {
                COPYDATASTRUCT cds;
                cds.dwData = 0;
                cds.cbData = (DWORD)n;
                cds.lpData = line;
                SendMessageW(running, WM_COPYDATA, 0, (LPARAM)&cds);
            }
            free(line);
        }
    }
    return 1;
}
