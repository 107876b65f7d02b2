// The 8-bit command-line splitter. The library uses it for the program-folder query; the
// main program compiles the same file in for its own command line.
#ifndef QAVO_CMDLINE_H
#define QAVO_CMDLINE_H

#ifdef __cplusplus
extern "C" {
#endif

// Splits pszCmdLine at blanks outside double quotes (quotes are removed, no escapes).
// Returns one fixed, zero-initialised GlobalAlloc block: *pnArgs argument pointers followed by
// the split copy of the text; free it with GlobalFree. NULL when the block cannot be made
// (*pnArgs is then not written).
char **__cdecl SplitCommandLineA(const char *pszCmdLine, int *pnArgs);

#ifdef __cplusplus
}
#endif

#endif
