// Import staging: a macro with no scan finding joins the profile list at once; one with
// findings waits in a single pending slot until the page confirms or cancels it by id.
// All functions run on the UI thread. Lock order: g_PendingMacroImportMutex before profileMutex.
#pragma once

#include <mutex>
#include <string>

#include "engine/AppState.h"
#include "macro/MacroScan.h"

struct PendingMacroImport {
    bool active = false;
    std::string pendingId;  // 32 lower-case hex digits
    std::string fileName;   // the base name of the file it came from
    MacroProfile profile;
    MacroScanResult scan;
};

// Empty at start; in memory only. Guarded by g_PendingMacroImportMutex.
extern PendingMacroImport g_PendingMacroImport;
extern std::mutex g_PendingMacroImportMutex;

struct MacroImportOutcome {
    bool committed = false;  // no finding: appended (and selected unless recording)
    std::string pendingId;   // the staged import's id; empty when committed
    std::string fileName;    // the base name of the file it came from
    MacroScanResult scan;
};

// The MacroImportReply for a file chosen in the main page: {"outcome":"imported"}, the pending
// form, or {"outcome":"error","message":...}. The profile's name gets " (Imported)".
std::string ImportMacroFromPath(const std::string& path);
// Scans profile, read from the file at path; commits it when clean, else replaces the pending
// slot under a new id.
MacroImportOutcome ScanAndStageMacroImport(MacroProfile profile, const std::string& path);
// Appends profile under a name no other profile has, filling empty settings with the defaults,
// and selects it. While a recording runs it is appended only: not selected, and the live
// settings are left alone (its empty settings then mean the defaults). Takes profileMutex.
void CommitMacroImport(MacroProfile profile);
// name, or name + " (n)" for the first free n from 2 to 999, or name itself when all are taken.
std::string DedupeProfileName(const std::vector<MacroProfile>& profiles, const std::string& name);
// n random lower-case hex digits ("" for n < 1). Not locked: callers hold g_PendingMacroImportMutex.
std::string GenerateRandomHexId(int n);
// {"outcome":"pending","pendingId":...,"level":...,"file":...,"matches":[{"severity","message","atSec"},...]}
// file is the staged file's base name.
std::string PendingMacroImportToJson(const std::string& pendingId, const std::string& fileName,
                                     const MacroScanResult& scan);

// Binding bodies. argument is the page's JSON array text holding the pending id.
// Confirm commits the staged macro when the id matches and tells the page; both reply "".
std::string BindConfirmMacroImport(const std::string& argument);
std::string BindCancelMacroImport(const std::string& argument);
// The pending reply while an import is staged, else {"outcome":"none"}.
std::string BindGetPendingMacroImport();
