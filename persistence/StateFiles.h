// Data-folder file names, their path functions and the one-line state files.
// Readers report no errors: a missing or empty file gives the reader's default.
#pragma once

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
void SaveTrackerStatusToFile(const std::string& json);
void SaveThemeToFile(const std::string& key);
void SaveMacroEventsToFile(const std::string& json);

// The file's first line (without its line feed), or the default when the file cannot be read
// or that line is empty: the idle status, "pelmora", "[]".
std::string LoadTrackerStatusFromFile();
std::string LoadThemeFromFile();
std::string LoadMacroEventsFromFile();
