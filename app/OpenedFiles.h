// Files opened with Pelmora or dropped on its main window: theme files are installed off the UI
// thread (the last good one becomes current), macro files go through the import scan, ".mcr" files are refused.
// The main page hears of each outcome, or, while it is not listening, finds the message waiting.
#pragma once

#include <string>
#include <vector>

// The IPC request by which a second start hands one opened path (its argument) to the running
// instance; the dispatcher gives it to MacOpenFiles.
constexpr char kOpenFileIpcCommand[] = "openFile";

// The opened-files handler (MacInstallFileOpenHandlers). paths in the order delivered; any other
// kind of file is ignored. Macro files are handled at once; the theme files go to the theme
// installer thread, and their outcome is applied and reported from a later turn of the UI queue.
// Brings the main window to the front before it returns. UI thread.
void HandleOpenedFiles(const std::vector<std::string>& paths);
// Shows a macro-file problem in a native alert now, or keeps it as the pending alert while the
// main page is not listening. UI thread.
void ReportMacroProblem(const std::string& message);
