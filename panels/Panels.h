// Pop-out panels as the main process sees them: the IPC server, the child table and the panel
// run mode. This build has no IPC server, so panels are never launched; the pop-out panel
// subsystem replaces this file.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

// Panel id -> process id of that panel's process. Guarded by g_ChildrenMutex, which is taken
// after profileMutex and nothing else is taken while it is held.
extern std::map<std::string, int> g_ActiveChildProcesses;
extern std::mutex g_ChildrenMutex;
// g_PanelHoverActive (engine/EngineJson.h) is defined here.

#include "panels/MacIpc.h"

// Binding "popOutPanel": empty, or the unavailable message as a JSON string.
std::string BindPopOutPanel(const std::string& arg);
// Collects panels whose process has ended, drops them from the table and answers their ids as a
// JSON array text ("[]" when none). Caller holds profileMutex.
std::string TakeEndedPanelsRestoreList();
// Sends sig to every panel process in the table, in key order.
void SignalAllPanels(int sig);

// The "--child" run mode; returns when the panel's window has closed.
void RunChildMode(const std::string& argument);
