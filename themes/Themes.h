// Custom themes and skins as the main window sees them. This build installs no custom theme:
// the list is empty and skins answer nothing; the theme subsystem replaces this file.
#pragma once

#include <string>

// One user-facing message kept while the main page is not ready; UI thread only.
extern std::string g_PendingThemeAlert;

// The data folder + "/themes", created (mode 0700) when missing.
std::string GetThemesDirPath();
// Rebuilds the custom-theme table from the themes folder.
void ScanCustomThemes();
// "[]" when no custom theme is installed.
std::string BindGetCustomThemes();
// A JSON string: a base64 skin piece or font, the empty string literal when there is none.
std::string BindGetSkinPiece(const std::string& arg);
std::string BindGetSkinFont(const std::string& arg);
// Installs a theme file and makes it current; the empty message on success.
std::string ImportThemeFromPath(const std::string& path);
std::string BindDeleteTheme(const std::string& arg);  // -> ""
// Takes and clears the pending alert; answers it as a JSON string literal.
std::string BindGetPendingThemeAlert();
