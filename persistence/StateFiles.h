// Data-folder file names, their path functions and the one-line state files.
// Readers report no errors: a missing or empty file gives the reader's default.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Full path of "session.dat"; set once by start-up before the session is loaded, read-only after.
extern std::string g_SessionStateFilePath;

// The whole file, byte for byte; "" when it cannot be opened.
std::string ReadFile(const std::string& path);

// g_SessionStateFilePath.
std::string GetSessionStateFilePath();
// MacDataDir() + "/appsettings.txt", "/status.txt", "/theme.txt", "/macroevents.txt",
// "/panelsettings.txt": built on every call; nothing is created.
std::string GetAppSettingsFilePath();
std::string GetTrackerStatusFilePath();
std::string GetThemeFilePath();
std::string GetMacroEventsFilePath();
std::string GetPanelSettingsFilePath();

// The status a reader gets before the main process has written "status.txt".
extern const char* const kIdleTrackerStatusJson;
// "pelmora": the theme key when "theme.txt" is missing or empty.
extern const char* const kDefaultThemeKey;

// Each writer rewrites its file in place with the text exactly as given (no line end added);
// a file that cannot be opened is left as it was. Callable from any thread of the main process.
// SaveTrackerStatusToFile skips a write whose text equals its last one while the file is still
// as that write left it (same inode, size and modification time).
void SaveTrackerStatusToFile(const std::string& json);
void SaveThemeToFile(const std::string& key);
void SaveMacroEventsToFile(const std::string& json);
// The status poll's rewrite of "macroevents.txt", without building an unchanged list again.
// listIfChanged(previous, list) answers the current events' fingerprint (never 0) and, unless
// it equals previous, fills list with their MacroEventList. previous is the fingerprint this
// function or WriteMacroEventsFile last wrote the file for, or 0 when any other write came since
// or the file is no longer as that write left it. It runs under the file's lock, so it must not write the file.
void RefreshMacroEventsFile(const std::function<uint64_t(uint64_t previous, std::string& list)>& listIfChanged);
// Rewrites "macroevents.txt" with the current events whatever it holds (listIfChanged is told
// previous 0) and remembers their fingerprint, so that the next refresh does not write them again.
void WriteMacroEventsFile(const std::function<uint64_t(uint64_t previous, std::string& list)>& listIfChanged);

// The file's first line (without its line feed), or the default when the file cannot be read
// or that line is empty: the idle status, "pelmora", "[]".
std::string LoadTrackerStatusFromFile();
std::string LoadThemeFromFile();
std::string LoadMacroEventsFromFile();
