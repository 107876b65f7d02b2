// The command-line handler: the program's own command line at start-up and a command line
// handed over by a second start.
#include "shell_internal.h"
#include "external.h"
#include "../share/cmdline.h"
#include <string.h>

// The 8-bit text as a new local-heap UTF-16 text; NULL when there is no memory.
static wchar_t *LocalWideCopy(const char *text)
{
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    if (n <= 0) n = 1;
    wchar_t *w = (wchar_t *)LocalAlloc(LMEM_FIXED, n * sizeof(wchar_t));
    if (!w) return NULL;
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, w, n)) w[0] = 0;
    return w;
}

static char *LocalCopy(const char *text)
{
    size_t n = strlen(text) + 1;
    char *c = (char *)LocalAlloc(LMEM_FIXED, n);
    if (c) memcpy(c, text, n);
    return c;
}

void ProcessCommandLine(const char *text, BYTE atStart)
{
    if (!text || !*text) return;
    int nArgs = 0;
    char **args = SplitCommandLineA(text, &nArgs);
    if (!args) return;
    if (nArgs <= 0) {
        GlobalFree(args);
        return;
    }
    LDB *pLDB = cfNewLDB(0);
    if (!pLDB) {
        GlobalFree(args);
        return;
    }
    // Options are read from the last argument back to the second; argument 0 is the URL.
    for (int i = nArgs - 1; i >= 1; i--) {
        const char *a = args[i];
        if (atStart && strncmp(a, "-l:", 3) == 0) {
            LoadSinglePlugin(a + 3, &pPluginTable);
        } else if (strncmp(a, "-s:", 3) == 0) {
            wchar_t *path = LocalWideCopy(a + 3);
            if (!path) {
                cfFreeLDB(pLDB);
                GlobalFree(args);
                return;
            }
            if (pLDB->sPath) LocalFree(pLDB->sPath);
            pLDB->sPath = path;
        } else if (strncmp(a, "-t:", 3) == 0) {
            if (LoadUrlListFile(a + 3, pLDB->sPath) == 0) {
                cfFreeLDB(pLDB);
                GlobalFree(args);
                return;
            }
        }
    }
    pLDB->url = LocalCopy(args[0]);
    GlobalFree(args);
    if (!pLDB->url) {
        cfFreeLDB(pLDB);
        return;
    }
    // The dialog takes the record; when it does not open, the URL is dropped.
    if (iddOpenAddDlg(pLDB) != 0) cfFreeLDB(pLDB);
}
