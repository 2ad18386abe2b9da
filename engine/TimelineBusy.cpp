// Timeline busy-state publisher. No timeline editor can run yet, so there is never an
// editor to tell or an acknowledgement to wait for.
#include "engine/TimelineBusy.h"

#include <chrono>
#include <thread>

#include "engine/AppState.h"
#include "platform/mac/MacInput.h"

void NotifyTimelineAutomationState(bool waitForAck) {}

void TimelineAutomationWatcherThread() {
    PlatformNameCurrentThread("PLM timeline state");
    while (g_AppRunning.load()) {
        NotifyTimelineAutomationState(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}
