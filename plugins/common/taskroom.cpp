// Whether the tasks of a Load fit into the program's address space: a 32-bit program that
// makes a task per image of a huge page would run out of it half-way.
#include <stdio.h>
#include <windows.h>

#include "PlugCommon.h"

unsigned long long pcFreeAddressSpace(void)
{
    // The free regions of the address space, walked: the system's memory status does not
    // count reserved space everywhere.
    unsigned long long total = 0;
    MEMORY_BASIC_INFORMATION mi;
    const char *a = NULL;
    while (VirtualQuery(a, &mi, sizeof mi) == sizeof mi) {
        if (mi.State == MEM_FREE)
            total += mi.RegionSize;
        const char *next = (const char *)mi.BaseAddress + mi.RegionSize;
        if (next <= a)
            break;
        a = next;
    }
    return total;
}

int pcRoomForTasks(unsigned count, unsigned *most)
{
    unsigned long long avail = pcFreeAddressSpace();
    unsigned long long room = avail > PC_RESERVEBYTES ? (avail - PC_RESERVEBYTES) / PC_TASKBYTES : 0;
    if (room > 0xFFFFFFFFull)
        room = 0xFFFFFFFFull;
    if (most)
        *most = (unsigned)room;
    return count <= room;
}

void pcNoRoomText(char *out, int cap, unsigned count, unsigned most)
{
    if (cap <= 0)
        return;
    snprintf(out, (size_t)cap, "Слишком много файлов (%u): памяти хватит не более чем на %u!", count, most);
}
