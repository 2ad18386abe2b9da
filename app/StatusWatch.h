// The tracker status for the main page without a fast poll: a watcher thread looks at the
// status four times a second and, when it differs from the one the page was last given (or a
// pop-out panel ended), asks the page to fetch it ("getTrackerStatus"), so an idle page
// costs nothing. Each look also stores a changed status in "status.txt" and changed tool
// settings in "panelsettings.txt" for the pop-out panels, which watch those files.
#pragma once

#include <string>

// The body of "getTrackerStatus": reaps ended panels (also those the watcher found), builds
// the status, stores it and the event list for the other windows and answers the status.
// UI thread.
std::string AnswerTrackerStatus();

// Stores the tool settings in "panelsettings.txt" when they changed since the last store, so
// that a panel's own change is in the file before its request is answered. Any thread.
void RefreshPanelSettingsFile();

// Starts the watcher thread "PLM status" (once). UI thread, after the main window exists.
void StartStatusWatch();
// Stops and joins the watcher; nothing when it does not run. Shut-down, UI thread.
void StopStatusWatch();
// One look of the watcher: true when it asked the page to fetch the status. For tests.
bool StatusWatchLook();
