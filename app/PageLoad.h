// Loading the main page and the boot page into a web view, with their vendor scripts inline.
#pragma once

#include <string>

struct Webview;

// Injected with WebviewInit into every window of the system: no context menu, alert() routed
// to the "plmMacAlert" binding, the 'Segoe UI' font faces mapped to local Helvetica Neue, and
// the launch-at-login label worded for this system.
extern const char* const kPageInitScript;

extern const char* const kMainPageErrorHtml;
extern const char* const kBootPageErrorHtml;
// The text in the boot page that LoadBootPage replaces by the mode word (once).
extern const char* const kBootModeMarker;

// Clears g_MainPageReady, then shows <resources>/ui/index.html with its vendor scripts inline,
// or the main-page error text when that file is missing or empty. UI thread.
void LoadMainUi(Webview* w);
// Shows <resources>/mac-ui/boot.html with its first mode marker replaced by mode ("update",
// "permissions" or "reset"), or the boot-page error text when the file or marker is missing.
// UI thread.
void LoadBootPage(Webview* w, const std::string& mode);

// The page with the first <script src="F"></script> of each vendor file F ("vendor/Sortable.min.js",
// "timeline.js", relative to uiFolder) replaced by the file's content. A file that is missing,
// empty, holds "</script>" or would push the page past 2,097,152 bytes keeps its tag.
std::string InlineVendorScripts(const std::string& page, const std::string& uiFolder);
