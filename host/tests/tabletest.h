// The test program of the host tables and the URL-list import: the real main window of the
// program in this process, with its task tree and its handling of the state messages, but
// no engine thread, so a task's state stays where a test puts it.
#ifndef QAVO_HOST_TESTS_TABLETEST_H
#define QAVO_HOST_TESTS_TABLETEST_H

#include "../host_internal.h"
#include "shell_internal.h"
#include "shelltest.h"
#include "boxcatcher.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

struct StatePost {
    LDB *task;
    int state;
};

// Every UM_LOADSTATE the main window received, in order.
extern std::vector<StatePost> Posts;
int PostsFor(const LDB *task);

// Creates the main window (the program's environment does, once) and records Posts.
void TablesMainWindowUp();
HWND Tree();
std::wstring Cell(HTXITEM item, int column);
HTXITEM ParentRow(HTXITEM row);
// Column-0 parameters of the top-level rows' children, in row order.
std::vector<HTXITEM> ChildRows(HTXITEM parent);
// A listed idle task with a row, folder "C:\dl\".
LDB *ListedTask(const char *url);
// Takes every task out of the engine list and frees it; empties the tree and Posts.
void DropAllTasks();
// "" when every master of the engine list is followed by exactly its nChilds children,
// which point back to it and whose rows hang under its row, and no other task is linked;
// otherwise what is wrong.
std::string GroupLayoutFault();

// The tests' base: no message box is expected (one that comes is closed and fails the
// test), and every test leaves a valid group layout and no task behind.
class TablesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

#endif
