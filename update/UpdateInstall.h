// Installation: the swap of the running bundle for a staged one, the relaunch, and the
// page-driven install flow behind "startUpdate".
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char kMsgInstallRunning[] = "An update is already in progress.";
inline constexpr const char kMsgNoLongerAvailable[] = "Update failed: the update is no longer available. Try again later.";
inline constexpr const char kMsgCouldNotInstall[] = "Update failed: the update could not be installed. Nothing was changed.";
inline constexpr const char kMsgCouldNotStart[] = "Update failed: the update could not be started. Try again later.";
// The volume cannot exchange two folders atomically (renameat2 RENAME_EXCHANGE): nothing moved.
std::string SwapUnsupportedMessage();
// The swap could not be undone: both copies are kept, and the message says where.
std::string RollbackFailedMessage(const std::string& oldCopy, const std::string& stagedApp);

// The relaunch script: waits until process $1 has ended, deletes the old copy $2 (first giving
// its folders owner read, write and search, unless $2 is a link: chmod -R follows a link it is
// given, never one it finds) and runs the executable $4 of the bundle $3. A zombie counts as
// ended only once no thread is left (a zombie first thread whose other threads still run keeps
// the files open, the single-instance lock among them). $5, when given, is the start time of $1
// (field 22 of /proc/$1/stat): a process that holds the pid with another start time took it over
// after $1 ended, and waiting for it could last for good. The fields after the name in
// /proc/$1/stat: $1 state, ${18} threads, ${20} start time.
inline constexpr const char kRelaunchScript[] =
    "alive() { { [ -z \"$T\" ] || [ \"${20}\" = \"$T\" ]; } && ! { [ \"$1\" = Z ] && [ \"${18}\" = 1 ]; }; }; "
    "T=\"$5\"; while s=\"$(cat /proc/$1/stat 2>/dev/null)\" && [ -n \"$s\" ] && alive ${s##*\") \"}; do sleep 0.2; "
    "done; [ -L \"$2\" ] || chmod -R u+rwx \"$2\" 2>/dev/null; rm -rf \"$2\"; exec \"$3/Contents/MacOS/$4\"";
// Field 22 of /proc/pid/stat (the start time in clock ticks since boot), "" when unreadable.
std::string ProcessStartTime(int pid);

// Swaps stagedApp (inside a staging folder beside the running bundle) in for the running
// bundle with one atomic exchange, moves the old bundle aside and starts the relaunch script:
// "" on success, else a message, with the running bundle back in place (the staging folder
// removed) or, when even that failed, both copies kept. A kill at any point leaves a complete
// bundle at the app's path; the start-up clean-up removes the rest. UI thread.
std::string MacInstallStagedUpdate(const std::string& stagedApp);
// The download's progress for the page; false (cancel) once updates are cancelled or the page
// is gone. Any thread.
bool ReportUpdateProgress(uint64_t received, uint64_t expected);
// Starts /bin/sh with the relaunch script, detached in a session of its own, not waited for.
// Tests replace it to make the spawn fail.
extern bool (*g_SpawnRelaunch)(const std::string& oldCopy, const std::string& app, const std::string& executable);
// Every rename of the swap: renameat2 with flags; 0, or -1 with errno set. Tests replace it to
// stop or fail the swap at a chosen step.
extern int (*g_UpdateRename)(const char* from, const char* to, unsigned flags);
// updateInstallRunning, for tests.
bool UpdateInstallRunning();
