// The host's query function and its "Uinknown" table belong to another part of the
// program; the dialog test binds these, which know no other table. They stay apart from
// the host's headers: beside their weak declarations the definitions would be weak as
// well, and might not be the ones bound.
#include "../QavoPlugin.h"

extern "C" int32_t __cdecl plcQueryInterface(const IFACEID *, void **ppOut)
{
    if (ppOut) *ppOut = NULL;
    return (int32_t)E_NOINTERFACE;
}

extern "C" void **plcGetUinknown(void)
{
    static void *table[1] = {(void *)plcQueryInterface};
    return table;
}
