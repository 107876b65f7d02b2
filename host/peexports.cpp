// Reads a DLL's export names as data, so that the rescan loads (and so runs the code of)
// only files that name all three plug-in entry points. Every read is checked against the
// file's size: a truncated, foreign or hostile file is simply no plug-in.
#include "registry_internal.h"
#include <string.h>

#define PE_MAXBYTES    (256u * 1024 * 1024)
#define PE_MAXSECTIONS 96
#define PE_MAXNAMES    65536
#define PE_MAXNAMELEN  256

typedef struct PEVIEW {
    const unsigned char *base;
    size_t               size;
    size_t               sections;      // file offset of the section table
    unsigned             nSections;
} PEVIEW;

// Copies len bytes at a file offset; 0 when they lie outside the file.
static int ReadAt(const PEVIEW *v, size_t off, void *out, size_t len)
{
    if (off > v->size || len > v->size - off) return 0;
    memcpy(out, v->base + off, len);
    return 1;
}

// The file offset of [rva, rva + len) when a section's raw data holds all of it.
static int RvaToOffset(const PEVIEW *v, uint32_t rva, size_t len, size_t *off)
{
    for (unsigned i = 0; i < v->nSections; i++) {
        IMAGE_SECTION_HEADER s;
        if (!ReadAt(v, v->sections + (size_t)i * sizeof(s), &s, sizeof(s))) return 0;
        if (rva < s.VirtualAddress) continue;
        uint32_t into = rva - s.VirtualAddress;
        if (into >= s.SizeOfRawData || len > s.SizeOfRawData - into) continue;
        *off = (size_t)s.PointerToRawData + into;
        return *off <= v->size && len <= v->size - *off;
    }
    return 0;
}

// Bit k set when the export name at rva is wanted name k.
static unsigned MatchName(const PEVIEW *v, uint32_t rva)
{
    static const char *const wanted[3] = {"HasAction", "GetProcAndIddForUrl", "GetAbout"};
    unsigned found = 0;
    for (unsigned k = 0; k < 3; k++) {
        size_t n = strlen(wanted[k]) + 1, off;
        char name[PE_MAXNAMELEN];
        if (RvaToOffset(v, rva, n, &off) && ReadAt(v, off, name, n) && memcmp(name, wanted[k], n) == 0)
            found |= 1u << k;
    }
    return found;
}

static int HasPluginExports(const PEVIEW *v)
{
    IMAGE_DOS_HEADER dos;
    if (!ReadAt(v, 0, &dos, sizeof(dos)) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return 0;
    size_t nt = (size_t)dos.e_lfanew;
    DWORD sign;
    IMAGE_FILE_HEADER fh;
    if (!ReadAt(v, nt, &sign, sizeof(sign)) || sign != IMAGE_NT_SIGNATURE) return 0;
    if (!ReadAt(v, nt + 4, &fh, sizeof(fh))) return 0;
    if (fh.Machine != IMAGE_FILE_MACHINE_I386 || !(fh.Characteristics & IMAGE_FILE_DLL)) return 0;
    if (fh.NumberOfSections == 0 || fh.NumberOfSections > PE_MAXSECTIONS) return 0;
    size_t opt = nt + 4 + sizeof(fh);
    size_t need = offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) + sizeof(IMAGE_DATA_DIRECTORY);
    IMAGE_OPTIONAL_HEADER32 oh;
    memset(&oh, 0, sizeof(oh));
    if (fh.SizeOfOptionalHeader < need || !ReadAt(v, opt, &oh, need)) return 0;
    if (oh.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC || oh.NumberOfRvaAndSizes < 1) return 0;
    IMAGE_DATA_DIRECTORY dir = oh.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (!dir.VirtualAddress || dir.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return 0;

    PEVIEW sv = *v;
    sv.sections = opt + fh.SizeOfOptionalHeader;
    sv.nSections = fh.NumberOfSections;
    size_t off;
    IMAGE_EXPORT_DIRECTORY ed;
    if (!RvaToOffset(&sv, dir.VirtualAddress, sizeof(ed), &off) || !ReadAt(&sv, off, &ed, sizeof(ed))) return 0;
    if (ed.NumberOfNames == 0 || ed.NumberOfNames > PE_MAXNAMES) return 0;
    size_t names;
    if (!RvaToOffset(&sv, ed.AddressOfNames, (size_t)ed.NumberOfNames * 4, &names)) return 0;
    unsigned found = 0;
    for (DWORD i = 0; i < ed.NumberOfNames && found != 7; i++) {
        uint32_t rva;
        if (!ReadAt(&sv, names + (size_t)i * 4, &rva, 4)) return 0;
        found |= MatchName(&sv, rva);
    }
    return found == 7;
}

int RegImageHasPluginNames(const void *image, size_t size)
{
    PEVIEW v = {(const unsigned char *)image, size, 0, 0};
    return image && HasPluginExports(&v);
}

int RegExportsPluginNames(const wchar_t *path)
{
    HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return 0;
    int ok = 0;
    LARGE_INTEGER size;
    if (GetFileSizeEx(f, &size) && size.QuadPart >= (LONGLONG)sizeof(IMAGE_DOS_HEADER) &&
        size.QuadPart <= PE_MAXBYTES) {
        HANDLE map = CreateFileMappingW(f, NULL, PAGE_READONLY, 0, 0, NULL);
        if (map) {
            const unsigned char *base = (const unsigned char *)MapViewOfFile(map, FILE_MAP_READ, 0, 0, 0);
            if (base) {
                ok = RegImageHasPluginNames(base, (size_t)size.QuadPart);
                UnmapViewOfFile(base);
            }
            CloseHandle(map);
        }
    }
    CloseHandle(f);
    return ok;
}
