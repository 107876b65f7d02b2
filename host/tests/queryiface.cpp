// The host's query function belongs to another part of the program; the dialog test binds
// this one, which knows no table. It stays apart from the host's headers: beside their weak
// declaration the definition would be weak as well, and might not be the one bound.
#include "../QavoPlugin.h"

extern "C" int32_t __cdecl plcQueryInterface(const IFACEID *, void **ppOut)
{
    if (ppOut) *ppOut = NULL;
    return (int32_t)E_NOINTERFACE;
}
