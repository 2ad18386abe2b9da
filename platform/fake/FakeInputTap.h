// Test double of the capture source: a test feeds TapEvents in the tap's own terms and reads
// the verdict; windows and process paths for the own-window test are scripted.
// Feeding runs TapCallback on the calling thread, which stands in for the tap thread.
#pragma once

#include <string>

#include "platform/mac/MacInputTap.h"

// Delivers one event while the tap runs; true when the tap swallowed it. An event fed while
// the tap is stopped is passed (false) without being looked at.
bool FakeTapFeed(const TapEvent& event);
// Whether the next MacStartInputTap succeeds (default true).
void FakeTapSetCaptureAvailable(bool available);
// The process that MacWindowOwnerPid answers for a window number (0 when never set).
void FakeTapSetWindowOwner(int64_t windowNumber, int pid);
// The executable path ExecutablePathOf answers for pid ("" when never set).
void FakeTapSetExecutablePath(int pid, const std::string& path);
// True once MacInputTapReenable has been called since the tap started.
bool FakeTapWasReenabled();
// How many times MacInputTapHotkeySettingsChanged has been called in this process.
int FakeTapHotkeySettingsChanges();
