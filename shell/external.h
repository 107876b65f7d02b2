/* Services of other modules of the program that a build may not contain yet: each is
 * declared weak, so the shell links without it and calls it only when it is present. A
 * command whose service is missing does nothing. When a service is built, remove its line
 * here and call it directly: under PE a definition that sees a weak declaration becomes
 * weak itself, and whether a call then reaches it depends on the link order. */
#ifndef QAVO_SHELL_EXTERNAL_H
#define QAVO_SHELL_EXTERNAL_H

#include "QavoShell.h"
#include "../host/QavoHost.h"

#define QAVO_WEAK __attribute__((weak))

#ifdef __cplusplus
extern "C" {
#endif

/* File-exists question (dialog 112) and settings dialog (114). */
INT_PTR CALLBACK iddFileExistsProc(HWND, UINT, WPARAM, LPARAM) QAVO_WEAK;
INT_PTR CALLBACK iddSettingsProc(HWND, UINT, WPARAM, LPARAM) QAVO_WEAK;

#ifdef __cplusplus
}
#endif

#endif /* QAVO_SHELL_EXTERNAL_H */
