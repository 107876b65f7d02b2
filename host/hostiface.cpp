// The host interface tables that plug-ins reach through the query function: "Uinknown",
// "DLcontrol" and "RGoupMaker", constant arrays of plain function pointers read by slot.
#include "host_internal.h"
#include <string.h>

#define FN(f) reinterpret_cast<void *>(f)

static void *const kUinknown[UK_SLOTS] = {FN(plcQueryInterface)};

static void *const kDLcontrol[DLC_SLOTS] = {
    FN(plcQueryInterface), FN(plcAddLoadTask), FN(plcDeleteLoadTask),
    FN(cfResetLDB),        FN(plcStartLoadTask), FN(plcStopLoadTask),
};

static void *const kRGoupMaker[RGM_SLOTS] = {
    FN(plcQueryInterface),    FN(pltGetHandleKind),   FN(pltGetMasterLDB),
    FN(pltGetGroupItem),      FN(pltSetItemText),     FN(pltGetItemText),
    FN(pltGetItemTextLength), FN(pltLinkToMasterLDB), FN(pltAddSubGroup),
};

// The COM IUnknown id {00000000-0000-0000-C000-000000000046} as it lies in memory.
static const uint8_t kIUnknownId[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

void **plcGetUinknown(void)
{
    return const_cast<void **>(kUinknown);
}

// 0 with the table stored through ppOut; E_INVALIDARG for a NULL out pointer or a NULL id
// (NULL stored when ppOut is given); E_NOTIMPL for IUnknown (nothing stored);
// E_NOINTERFACE with NULL stored for any other id.
int32_t __cdecl plcQueryInterface(const IFACEID *pId, void **ppOut)
{
    if (!pId) {
        if (ppOut) *ppOut = NULL;
        return (int32_t)E_INVALIDARG;
    }
    if (!ppOut) return (int32_t)E_INVALIDARG;
    if (memcmp(pId, kIUnknownId, 16) == 0) return (int32_t)E_NOTIMPL;
    static const struct {
        const uint8_t *id;
        void *const *table;
    } known[] = {{IID_Uinknown, kUinknown}, {IID_DLcontrol, kDLcontrol}, {IID_RGoupMaker, kRGoupMaker}};
    for (const auto &k : known) {
        if (memcmp(pId, k.id, 16) == 0) {
            *ppOut = const_cast<void **>(k.table);
            return 0;
        }
    }
    *ppOut = NULL;
    return (int32_t)E_NOINTERFACE;
}
