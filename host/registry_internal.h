// Internal interfaces of the plug-in registry, its loader and its rescan.
#ifndef QAVO_REGISTRY_INTERNAL_H
#define QAVO_REGISTRY_INTERNAL_H

#include "host_internal.h"

// A host's plug-in list is counted in 16 bits.
#define REG_MAXHOSTLIBS 0xFFFF

// ---- building the block form ----
// A walk hands the libraries first, then each host followed by its library indexes, to the
// sink. RegBuildBlock runs it twice (count, fill) and returns the block, an empty table
// when there is no library or no usable host, or NULL when memory ran out.
typedef struct REGSINK REGSINK;
typedef void (*REGWALK)(REGSINK *sink, const void *ctx);
PLUGINTABLE *RegBuildBlock(REGWALK walk, const void *ctx);
void RegAddLib(REGSINK *s, const char *file, size_t fileLen, int hasFile, const char *name, size_t nameLen);
// Starts a host; an unusable one (RegUsableHost) is dropped with the indexes that follow.
void RegAddHost(REGSINK *s, const char *host, size_t len);
// Appends a library to the current host; an index past the libraries, or beyond 65,535
// entries of one host, is dropped.
void RegAddIndex(REGSINK *s, uint32_t index);

// 1 when a host piece may be a registry entry: not empty, not a bare "~", no blank, ";" or
// control character.
int   RegUsableHost(const char *host, size_t len);
// An unsigned decimal index filling the whole piece (strtoul's leading white space and
// '+' allowed); 1 with *out set, 0 when it is no such number or overflows 32 bits.
int   RegParseIndex(const char *p, size_t len, uint32_t *out);
// A UTF-8 heap copy (free()) of a UTF-16 text (NULL counts as empty); NULL when no memory.
char *RegUtf8Copy(const wchar_t *text);

// ---- the about record ----
typedef struct ABOUTREAD {
    PLUGINABOUT about;          // the texts to use (host buffers where ids were given)
    uint8_t     owner;          // the reply's low two bits: 1 static, 2 or 3 local heap
    char       *szOwnDomains;   // host buffers holding string resources, or NULL
    wchar_t    *wszOwnName;
    PLUGINABOUT given;          // the reply as the plug-in gave it
} ABOUTREAD;
// Asks GetAbout for the host list and the display name, loading string resources of the
// module. 1 usable; 0 the reply was 0 (nothing to release); -1 a host buffer could not be
// allocated (the reply is released).
int  RegReadAbout(GETABOUTFN getAbout, HMODULE module, ABOUTREAD *r);
// Frees the host buffers and, for a reply of 2 or 3, the plug-in's texts.
void RegReleaseAbout(ABOUTREAD *r);

// Binds the three exports of a loaded module into a new PLUGINOPS; NULL with the last
// error ERROR_PROC_NOT_FOUND or ERROR_NOT_ENOUGH_MEMORY (the module stays loaded).
PLUGINOPS *RegBindOps(HMODULE module);

// ---- the rescan and the save, on a given folder or file ----
// dir ends in a backslash.
PLUGINTABLE *ScanPluginsIn(const wchar_t *dir);
uint8_t      SavePluginTableTo(const wchar_t *path, const PLUGINTABLE *table);

// 1 when the file is a 32-bit PE DLL whose export table names HasAction,
// GetProcAndIddForUrl and GetAbout; read as data, no code of it runs.
int  RegExportsPluginNames(const wchar_t *path);
// The same for an image of size bytes in memory; no byte at or behind image + size is read.
int  RegImageHasPluginNames(const void *image, size_t size);

#endif
