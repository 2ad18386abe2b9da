// Pop-out panels as the main process sees them: the launch binding, the child table, the
// signals to panels and their reaping; and the "--child" run mode of a panel process.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Panel id -> process id of that panel's process. Guarded by g_ChildrenMutex, which is taken
// after profileMutex and g_ThemesMutex; nothing else is taken while it is held.
extern std::map<std::string, int> g_ActiveChildProcesses;
extern std::mutex g_ChildrenMutex;
// Panel processes that are no longer in the table (replaced by a new launch of their id, or
// launched without an id) but not reaped yet: the status polls reap them, shut-down ends them.
// They get no theme signals. Guarded by g_ChildrenMutex.
extern std::vector<int> g_ReapOnlyChildren;
// g_PanelHoverActive (engine/EngineJson.h) is defined here.

#include "panels/MacIpc.h"

// The message "popOutPanel" answers while the IPC server is not running.
extern const char* const kPanelsUnavailableMessage;

// Binding "popOutPanel" (title, panel id, x and y joined by "|"): starts the panel process and
// records it; answers "", or the unavailable message as a JSON string. A panel id that is not a
// plain word is refused (nothing is written or started). An id whose panel still runs brings
// that panel's window to the front instead (nothing is written or started). UI thread.
std::string BindPopOutPanel(const std::string& arg);
// The launch itself, once the IPC server is known to run (the rest of BindPopOutPanel).
std::string LaunchPopOutPanel(const std::string& arg);
// Reaps ended panels: drops them from the table and answers their ids as a JSON array text
// ("[]" when none), in key order, after the ids of launches that failed since the last call;
// also reaps ended reap-only children. Clears g_PanelHoverActive when a panel was dropped.
// Caller holds profileMutex.
std::string TakeEndedPanelsRestoreList();
// The ids of the table as a JSON array text, in key order: the panels out of the main window.
// Called right after TakeEndedPanelsRestoreList, so that no panel known to have ended is listed.
std::string RunningPanelsList();
// Sends sig to every panel process in the table, in key order.
void SignalAllPanels(int sig);
// Shut-down: SIGTERM to every panel process (table and reap-only), empties both, then waits up
// to about a second to reap them; any still there is sent SIGKILL and reaped.
void EndAllPanels();
// Letters, digits, "-" and "_", at least one: the ids the status JSON may carry unescaped.
bool IsPlainPanelId(const std::string& id);

// The "--child" run mode; returns when the panel's window has closed.
void RunChildMode(const std::string& argument);
