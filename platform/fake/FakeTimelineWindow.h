// Test access to the doubles of the timeline editor's window and process operations: the
// window set-up, its close guard, the processes brought to the front and which pids count as
// timeline editors. Windows are FakeWindow structs (FakePlatform.h).
#pragma once

#include <vector>

#include "platform/fake/FakePlatform.h"

// Closes the window as a user would: asks its close guard; true when the window may close.
bool FakeRequestWindowClose(WindowHandle window);
// The pids given to MacActivateProcess, in order.
std::vector<int> FakeActivatedProcesses();
// Makes MacProcessIsTimelineEditor answer true (or false again) for pid.
void FakeSetTimelineEditorProcess(int pid, bool isEditor);
