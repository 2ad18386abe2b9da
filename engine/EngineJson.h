// The engine's three JSON texts: TrackerStatus, SettingsJson and MacroEventList. Compact (no
// white space), keys in a fixed order, numbers in the C locale; a non-finite number is written
// as 0. Pop-out panels and the timeline editor read the same texts from the data folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// A pop-out panel is being dragged over the main window (defined with the panel child table).
extern std::atomic<bool> g_PanelHoverActive;

// Running state, event count, hotkey names, key-spam targets and flags; restore (the PanelIds
// of pop-out panels that ended) and panelsOut (those still running in windows of their own,
// key "out"), JSON arrays, are copied verbatim. The caller holds profileMutex.
std::string BuildTrackerStatusJson(const std::string& restore, const std::string& panelsOut);
// The live tool settings (27 keys). Takes no lock.
std::string BuildSettingsJson();
// The current profile's events as [{"id":..,"time":..,"desc":".."},...]. Takes profileMutex
// itself: the caller must not hold it.
std::string BuildMacroEventsJson();
// The rows a page shows of the current profile's events, items as in BuildMacroEventsJson():
// {"count":N,"version":"<16 hex digits>","first":first,"events":[the items first to
// first+count-1 that exist]}. version is the list's fingerprint (equal lists, equal versions);
// when it equals known, {"count":N,"version":"...","same":true} instead. Takes profileMutex.
std::string BuildMacroEventsPageJson(size_t first, size_t count, uint64_t known);
// For RefreshMacroEventsFile: the current events' fingerprint (never 0) and, when it differs
// from previous, their BuildMacroEventsJson() text in list. Takes profileMutex itself.
uint64_t MacroEventsJsonIfChanged(uint64_t previous, std::string& list);
