// The dialog test's stand-in for the main program: a main window with the real task grid
// (control 1010) and the engine running, a message loop like the program's, and a catcher
// for message boxes.
#ifndef HOST_TESTS_STANDIN_H
#define HOST_TESTS_STANDIN_H

#include "../host_internal.h"
#include "boxcatcher.h"
#include <functional>
#include <string>
#include <vector>

struct StateMsg {
    LDB *task;
    int state;
};

// Every UM_LOADSTATE the stand-in main window handled, in order.
extern std::vector<StateMsg> StateLog;
// While HoldFrees is set, the tasks queued for freeing (UM_FREETASK) are kept in HeldFrees
// instead, still allocated.
extern bool HoldFrees;
extern std::vector<LDB *> HeldFrees;
// Called for every UM_LOADSTATE the stand-in logs, right after it logged it.
extern std::function<void(LDB *task, int state)> OnState;

bool StandInStart();
void StandInStop();

// Runs the message loop (modeless slot first, as the program does) until pred holds or
// the time runs out; returns pred().
bool PumpUntil(const std::function<bool()> &pred, DWORD ms);
void Pump(DWORD ms);


// A record as the command line hands it to the dialog: url and folder on the local heap.
LDB *NewRecord(const char *url, const wchar_t *folder);
// Rows of the task grid.
int TreeRowCount();
// Takes every task that does not run out of the engine list and the grid, and frees it.
void DropIdleTasks();


#endif
