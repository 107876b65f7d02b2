/* The plug-in contract header compiled as C, as a plug-in written in C sees it: the ids
 * and the table slots, read back by the logic test. */
#include "../QavoPlugin.h"

const uint8_t *ContractIdFromC(int which)
{
    return which == 0 ? IID_Uinknown : which == 1 ? IID_DLcontrol : IID_RGoupMaker;
}

/* Slot counts of the three tables and the kinds, in one row for the test. */
void ContractValuesFromC(int out[8])
{
    out[0] = UK_SLOTS;
    out[1] = DLC_SLOTS;
    out[2] = RGM_SLOTS;
    out[3] = DLC_RESETLDB;
    out[4] = RGM_LINKTOMASTERLDB;
    out[5] = HK_INVALID;
    out[6] = HK_CHILD;
    out[7] = (int)sizeof(IFACEID);
}
