// The pop-out panel process: its start argument, the script that reduces the main page to one
// panel, and its window with the bindings that forward to the main process.
#pragma once

#include <climits>
#include <string>

struct Webview;

// The one argument after "--child": title, panel id, x, y and theme key joined by "|".
struct PanelSpawnArgs {
    std::string title = "Panel";
    std::string panelId;       // "" when missing or not a plain word
    int x = INT_MIN;           // window top-left in ScreenPoints; INT_MIN: no position (centre)
    int y = INT_MIN;
    std::string theme = "pelmora";
};

// Double quotes are dropped, then the fields are read; short or malformed fields give the
// defaults above. With four fields or more, x and y are the pointer position less (150, 20),
// so that the pointer lands on the panel's header.
PanelSpawnArgs ParsePanelSpawnArgs(const std::string& argument);

// A script element followed by "</body>", to replace the page's last "</body>": applies the
// theme, shows only the panel panelId (its header starts the window drag) and makes the body
// visible. Both values stand in the script as JSON string literals with '<' escaped.
std::string ChildPanelInjectionScript(const std::string& theme, const std::string& panelId);

// Steps of the panel's start after the parent check: its web view, window, signal listener,
// bindings and page. nullptr when the web view cannot be created. UI thread.
Webview* OpenChildPanel(const PanelSpawnArgs& args);
