// A catcher for message boxes: while it is armed, every message box the test program's
// thread shows is closed at once and its text kept.
#ifndef QAVO_HOST_TESTS_BOXCATCHER_H
#define QAVO_HOST_TESTS_BOXCATCHER_H

#include <string>
#include <vector>

void BoxCatcherArm();
std::vector<std::wstring> BoxCatcherTexts();
void BoxCatcherDisarm();

#endif
