// The main process: ordered start-up, the run loop and the once-only shut-down.
// Everything here runs on the main thread, which is the UI thread.
#pragma once

#include <string>
#include <vector>

// g_MasterWindow, the main window (declared in platform/mac/MacPlatform.h), is defined here:
// null until the window exists and again once the run loop has returned. UI thread only.

// Runs the main process from start-up to shut-down with the files it was started with
// (OpenedPathsFromArguments); the exit status (0, also when another instance already runs and
// was handed the files; 1 when it could not be handed one of them, named on stderr, or when the
// window or the engine cannot start). When the display goes away the process saves what needs
// no display and ends with 1 without returning. When a library raises a fatal error (g_error),
// the running recording is finished and the session saved first, unless that cannot be done
// within a few seconds; the process then aborts as GLib would have.
int RunMainProcess(const std::vector<std::string>& openedPaths = {});

// Stores the main window's placement and writes the application settings, unless there is no
// window or the placement has a zero size.
void SaveGeometry();
// Saves, stops and joins everything once; later calls return at once. UI thread.
void ShutDown();
// Starts the detached update-check thread; start-up goes on without it when it cannot be
// created.
void StartUpdateCheckThread();
// From now on the updater touches the page no more and answers no pending install.
void CancelUpdates();

// Themes-folder watcher callback (the watcher's serial queue): rescans the themes three times
// while the folder settles, then tells the main page and the pop-out panels.
void ThemesFolderWatchCallback();
