// Application options, the page's panel layout and the main window's placement, kept in
// "appsettings.txt" in the data folder. Everything here runs on the UI thread of the process
// that calls it; the three engine options it also stores (g_HotkeysEnabled, g_HotkeyLockEnabled,
// g_StopToolsWithMacro) are the engine's atomics.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

extern bool g_AlwaysOnTop;
extern bool g_LaunchOnStartup;
extern bool g_StartMinimized;
extern bool g_DisableAnimations;
extern bool g_ShowWarnings;
extern std::set<std::string> g_SeenWarningIds;    // ascending byte order
extern std::set<std::string> g_MinimizedPanels;   // PanelIds only
extern std::vector<std::string> g_PanelOrder;     // PanelIds, no repeats
// Main-window frame: top-left corner in screen points (origin top-left of the primary
// screen) and size in points.
extern int32_t g_SavedWindowX, g_SavedWindowY;
extern int32_t g_SavedWindowWidth, g_SavedWindowHeight;
extern bool g_SavedMaximized;
extern bool g_HasSavedWindowPos;

// Rewrites "appsettings.txt" whole (sixteen lines); nothing when it cannot be opened.
void SaveAppSettings();
// Reads "appsettings.txt"; a missing file, lines without "=", unknown keys and values that are
// not numbers leave the globals as they are.
void LoadAppSettings();

// Binding handlers. Each takes the binding's JSON-array argument text.
std::string BindGetAppSettings();                    // the AppSettingsJson object
std::string BindMarkWarningSeen(const std::string& arg);  // -> ""
std::string BindSetAppSetting(const std::string& arg);    // "key,value" -> ""
std::string BindSetPanelOrder(const std::string& arg);    // PanelIds joined by "," -> ""
std::string BindResetHotkeys();                      // -> ""

// True for exactly "panel-ui", "panel-profile", "panel-spammer", "panel-keyspam", "panel-tracker".
bool IsKnownPanelId(const std::string& id);
// Accepts a ","-joined list of distinct PanelIds (empty items skipped) into out; false, with out
// untouched, when an item is unknown or repeated.
bool ParsePanelOrder(const std::string& text, std::vector<std::string>& out);
