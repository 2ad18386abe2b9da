// The main window's 57 bindings: the page's whole way into the system.
#pragma once

#include <string>
#include <vector>

#include "platform/mac/MacPlatform.h"

struct Webview;

// Binds the 57 names in their fixed order on w ("startUpdate", "getSkinPiece", "getSkinFont" and
// "importTheme" asynchronously, the rest synchronously). Every handler runs on the UI thread and
// answers "" (the page sees undefined) or a JSON text. UI thread, once, during start-up.
void RegisterMainBindings(Webview* w);

// The names in registration order.
std::vector<std::string> MainBindingNames();

// The only keys "setTheme" stores: the empty key, and keys that pass the theme-key rule
// (IsValidThemeKeyCharset: 1 to 64 bytes of ASCII letters, digits, spaces and "_ - . ( )").
bool IsThemeKeyText(const std::string& key);

// "resizeWindow" for window: width and height joined by ","; MacResizeWindowClamped when both
// read as integers, else nothing. Answers "". The main window's and the panels' binding.
std::string ResizeWindowFromBinding(WindowHandle window, const std::string& args);
