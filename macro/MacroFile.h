// Macro files (".plmmacro"): a profile's name, a "SETTINGS:" line and one line per event.
// Plain text, LF line ends (CR LF read the same). Callers: the export and import bindings,
// the opened-files handler and the import self-test; all run on the calling thread, no lock.
#pragma once

#include <string>
#include <string_view>

#include "engine/AppState.h"

// Shown when a legacy ".mcr" file is offered for import.
extern const char* const kMcrRefusedMessage;
// ParseMacroFile's failure messages.
extern const char* const kMacroFileOpenFailedMessage;
extern const char* const kMacroFileMissingNameMessage;
extern const char* const kMacroFileNotRegularMessage;
extern const char* const kMacroFileTooLargeMessage;
// The largest macro file read: 1 GiB, room for tens of millions of events at the writer's
// longest lines, beyond what a session holds in practice.
constexpr size_t kMaxMacroFileBytes = size_t{1} << 30;

// Writes profile's name, "SETTINGS:" with the live SettingsLine (never the profile's own
// settings) and its events. The text goes to a new file beside path that is renamed over path
// once complete, so a failed write leaves any older file at path as it was. A symbolic link at
// path is followed (the file it names is replaced, the link stays) and a replaced file keeps
// its mode. True on success; false, writing nothing, for a profile without a name (no macro
// file can hold one).
bool WriteMacroFile(const std::string& path, const MacroProfile& profile);

// Reads the macro file at path, a regular file of at most kMaxMacroFileBytes (a FIFO or device
// is refused without waiting on it). On success returns "" and replaces out whole (name,
// settings, events in file order; settings are empty when the file has no settings line). On
// failure returns one of the messages above and leaves out unchanged.
// Invalid event lines are skipped silently. The live settings and profile list are not touched.
std::string ParseMacroFile(const std::string& path, MacroProfile& out);

// One event line (no line end): "type,time,x,y,flags,vk,down[,wheel]" with any further fields
// ignored. False, out unchanged, when a field is invalid or the line has fewer than seven.
bool ParseMacroEventLine(std::string_view line, UnifiedEvent& out);
// The event line the writer produces for event (no line end).
std::string FormatMacroEventLine(const UnifiedEvent& event);

// True when the last four characters of path, lower-cased, are ".mcr".
bool HasMcrExtension(const std::string& path);
