// Profile operations, event edits and the session autosave thread.
// The Bind* functions are the bodies of the main window bindings (UI thread; the event edits
// also arrive over IPC). Each returns the reply text: "" (the page sees undefined) unless stated
// otherwise; an argument is the binding's argument text (a JSON array). A refused operation changes
// nothing and still replies "". The profile operations are refused while a recording runs.
#pragma once

#include <string>

// Empties the current profile's macro and resets its per-profile settings to the defaults.
std::string BindClearProfile();
// Appends a profile named by the argument with the live per-profile settings and selects it.
// Refused for an empty name.
std::string BindAddProfile(const std::string& argument);
// Removes the current profile and applies the settings of the one that becomes current;
// "Default Tracking Profile" is cleared instead, and a lone profile is kept.
std::string BindDeleteProfile();
// Selects the profile at the decimal index and applies its settings line.
std::string BindSwitchProfile(const std::string& argument);
// {"current":N,"names":[...],"cap":-1,"defaultName":"Default Tracking Profile"}
std::string BindGetProfiles();
// Without an argument (or one of another shape): BuildMacroEventsJson(), also written to
// "macroevents.txt". With "first,count" or "first,count,version" (decimal, decimal, the 16 hex
// digits of a version the page holds): BuildMacroEventsPageJson() of those rows, and the file is
// rewritten only when the list changed since it was last written.
std::string BindGetMacroEvents(const std::string& argument = "[]");
// Removes the current profile's event at the decimal index, then rewrites "macroevents.txt"
// (not when the index does not parse). The edit is refused while a recording runs.
std::string BindDeleteEvent(const std::string& argument);
// "index,seconds": sets that event's time (not re-sorted), then rewrites "macroevents.txt" in
// every case. Refused for a time that is not a finite number and while a recording runs.
std::string BindUpdateEventTime(const std::string& argument);

// Body of the autosave thread: SaveSessionState() every 5 s while g_AppRunning is set. It
// sleeps the whole period: clear g_AppRunning, then WakeSessionAutosave(), and it returns at
// once without saving (the shut-down saves itself).
void SessionAutosaveThread();
// Makes the autosave thread look at g_AppRunning now. Any thread.
void WakeSessionAutosave();
