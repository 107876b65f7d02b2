/* The program's settings record with its defaults. The main program fills it from
 * "settings.ini"; the engine reads MaxLoads, MinimalBlock and DefUserAgent in every turn. */
#ifndef QAVO_SETTINGS_H
#define QAVO_SETTINGS_H

#include <windows.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SETTINGS_DEFUSERAGENT   "libcurl-agent/1.0"
#define SETTINGS_MINIMALBLOCK   130048u
/* The engine never splits for halves below this, whatever MinimalBlock says. */
#define SETTINGS_MINBLOCK_FLOOR 4096u

typedef struct SETTINGS {
    wchar_t   DefSavePath[260];   /* default target folder of new tasks */
    char     *DefUserAgent;       /* SETTINGS_DEFUSERAGENT, or a heap copy */
    int16_t   MaxLoads;           /* tasks that may run at once; one atomic 16-bit store */
    int8_t    ProxyMoode;         /* 0 direct, 1 system settings, 2 manual addresses */
    uint32_t  MinimalBlock;       /* smallest half of a remaining part that is split */
    uint16_t  Column[6];          /* initial widths of the task columns 0..5 */
    int32_t   SizeX, SizeY;       /* outer size of the main window */
} SETTINGS;

extern SETTINGS Settings;

/* Sets every field but DefSavePath to its default (DefSavePath starts as "."). */
void SetDefaultSettings(void);

/* MinimalBlock as the engine uses it: never below SETTINGS_MINBLOCK_FLOOR. */
uint32_t GetMinimalBlock(void);

/* One lock for the process environment's proxy variables and the user agent: the GUI
 * holds it while it changes "http_proxy", "https_proxy", "ftp_proxy", "all_proxy" or
 * DefUserAgent; the engine holds it while it reads and copies them. */
void LockProxyEnv(void);
void UnlockProxyEnv(void);

#ifdef __cplusplus
}
#endif

#endif /* QAVO_SETTINGS_H */
