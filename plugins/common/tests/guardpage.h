// Test helper: a writable copy of a text whose terminating NUL is the last byte before a
// page that cannot be read, so a parser that reads one byte too far faults at once.
#ifndef QAVO_PLUGCOMMON_GUARDPAGE_H
#define QAVO_PLUGCOMMON_GUARDPAGE_H

#include <windows.h>
#include <string.h>

class GuardedText {
public:
    GuardedText(const char *text, size_t n)
    {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        size_t page = si.dwPageSize;
        size_t span = (n + 1 + page - 1) / page * page;
        base_ = (char *)VirtualAlloc(NULL, span + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!base_) return;
        DWORD old;
        VirtualProtect(base_ + span, page, PAGE_NOACCESS, &old);
        text_ = base_ + span - (n + 1);
        memcpy(text_, text, n);
        text_[n] = 0;
    }
    ~GuardedText()
    {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedText(const GuardedText &) = delete;
    GuardedText &operator=(const GuardedText &) = delete;
    char *get() const { return text_; }

private:
    char *base_ = nullptr;
    char *text_ = nullptr;
};

#endif
