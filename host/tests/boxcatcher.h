// Message boxes shown by this thread while the catcher is armed are closed at once; their
// texts are kept, in order.
#ifndef HOST_TESTS_BOXCATCHER_H
#define HOST_TESTS_BOXCATCHER_H

#include <string>
#include <vector>

void BoxCatcherArm();
std::vector<std::wstring> BoxCatcherTexts();
void BoxCatcherDisarm();

#endif
