/*
 * Copies a text to the end of freshly committed pages, followed by one page without access, and
 * reads source files whole for the tests.
 */
#include "guarded.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

GuardedText::GuardedText(const char *text, size_t n)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    size_t page = si.dwPageSize;
    // Rounds text plus terminator up to whole pages: with 4096-byte pages, n = 4095 gives 4096 and
    // n = 4096 gives 8192.
    size_t body = (n + 1 + page - 1) / page * page;
    size_ = body + page;
    base_ = (char *)VirtualAlloc(NULL, size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    VirtualProtect(base_ + body, page, PAGE_NOACCESS, &old);
    text_ = base_ + body - (n + 1);
    memcpy(text_, text, n);
    text_[n] = 0;
}

GuardedText::~GuardedText()
{
    VirtualFree(base_, 0, MEM_RELEASE);
}

std::string ReadSourceFile(const char *relative)
{
    const char *top = getenv("QAVO_SOURCE");
    // The source tree is a Unix path; Wine maps the Unix root to drive Z:.
    std::string path = top ? std::string(top[0] == '/' ? "Z:" : "") + top + "/" + relative : relative;
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty string as an empty file.
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}
