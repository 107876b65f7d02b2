// Whether the tasks of a Load fit into the program's address space: a 32-bit program that
// makes a task per image of a huge page would run out of it half-way.
#include <stdio.h>
#include <windows.h>

#include "PlugCommon.h"

// The space is reserved for a moment in pieces, as the heap would take it, and given back:
// neither the memory status nor a walk of the regions tells it everywhere (the first does
// not count reserved space, the second counts space that the system holds in reserve only
// to hand it out on demand).
#define PIECE     (4u << 20)
#define MAXPIECES 1024              // 4 GiB

int pcRoomForTasks(unsigned count, unsigned *most)
{
    unsigned long long need = (unsigned long long)count * PC_TASKBYTES + PC_RESERVEBYTES, got = 0;
    static void *pieces[MAXPIECES];
    unsigned n = 0;
    while (got < need && n < MAXPIECES) {
        void *p = VirtualAlloc(NULL, PIECE, MEM_RESERVE, PAGE_NOACCESS);
        if (!p)
            break;
        pieces[n++] = p;
        got += PIECE;
    }
    while (n)
        VirtualFree(pieces[--n], 0, MEM_RELEASE);
    if (most) {
        unsigned long long room = got > PC_RESERVEBYTES ? (got - PC_RESERVEBYTES) / PC_TASKBYTES : 0;
        *most = room > 0xFFFFFFFFull ? 0xFFFFFFFFu : (unsigned)room;
    }
    return got >= need;
}

void pcNoRoomText(char *out, int cap, unsigned count, unsigned most)
{
    if (cap <= 0)
        return;
    snprintf(out, (size_t)cap, "Слишком много файлов (%u): памяти хватит не более чем на %u!", count, most);
}
