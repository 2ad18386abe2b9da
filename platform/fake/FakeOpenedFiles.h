// Test doubles of the UI queue and the main window's drop target (platform/mac/MacOpenedFiles.h).
#pragma once

#include <string>
#include <vector>

#include "platform/mac/MacOpenedFiles.h"

// Runs every task posted with MacPostToMainQueue, those they post included; how many ran.
int FakeRunMainQueue();
// The window the drop target was installed on (null before).
WindowHandle FakeDropTargetWindow();
// What the drop target shows while files hover: true for a copy.
bool FakeDropHoverAccepted(const std::vector<std::string>& paths);
// Drops files on the target; whether the drop was taken (false with no target).
bool FakeDropFiles(const std::vector<std::string>& paths);
