// Installed custom themes: the valid ".plmtheme" files of the themes folder, the table each
// process keeps of them, installation and deletion, and the skins the pages ask for.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "themes/ThemeFile.h"

// Theme key -> definition, ascending byte order of keys; empty at process start. Guarded by
// g_ThemesMutex, which also guards the skin cache; it is recursive because the skin bindings
// hold it while the cache takes it again. Taken before g_ChildrenMutex and g_CurrentThemeMutex.
extern std::map<std::string, CustomThemeDef> g_CustomThemes;
extern std::recursive_mutex g_ThemesMutex;
// One user-facing message kept while the main page is not ready; UI thread only.
extern std::string g_PendingThemeAlert;

// The data folder + "/themes", created (mode 0700) when missing.
std::string GetThemesDirPath();
// Rebuilds the table from the themes folder: every regular file named <key>.plmtheme (extension
// in any case) whose key passes IsValidThemeKeyCharset and whose text is a valid theme. Reads
// and validates without the lock; takes it only to swap the table in and to empty the skin cache
// unless its theme's file is listed again unchanged.
void ScanCustomThemes();
// CustomThemeList: [{"key","name","bgMain","bgPanel","bgHeader","accent","accentHover","text",
// "font","hasSkin","skinId"},...] in key order, "[]" when empty; no blanks; '<' written as \u003c.
// skinId names the theme file's identity when it has a skin ("" otherwise): the same text means
// the same skin, so a page need not fetch it again.
std::string BindGetCustomThemes();
// Validates sourcePath and installs it into the themes folder under its own name, or under
// "<stem> (n).plmtheme" (n from 2 to 999) when a different file holds that name; a byte-identical
// installed file is registered again without copying. The copy is written to a new temporary
// file in the folder and linked into place, so a rescan never sees half a file and no existing
// file or symlink is ever written through. The file is read and validated without
// g_ThemesMutex, which is taken only to register the installed file (its path and identity).
// One install at a time; any thread. "" on success with key set; otherwise the message.
std::string InstallThemeFile(const std::string& sourcePath, std::string& key);
// key becomes the current theme (saved to "theme.txt") and the pop-out panels are told.
void MakeInstalledThemeCurrent(const std::string& key);
// InstallThemeFile, then MakeInstalledThemeCurrent. The empty message on success.
std::string ImportThemeFromPath(const std::string& path);
// Binding "deleteTheme": removes an installed theme's file (its extension in any case) and its
// entry; "pelmora" becomes current when it was; the panels are told. Always "".
std::string BindDeleteTheme(const std::string& arg);
// SIGUSR1 to every pop-out panel process, in key order.
void NotifyChildWindowsThemesChanged();

// The last 9 bytes, lower-cased, are ".plmtheme" / ".plmmacro".
bool HasPlmThemeExtension(const std::string& path);
bool HasPlmMacroExtension(const std::string& path);
// A JSON text made safe for a page script: every '<' (only ever inside strings) as \u003c.
std::string PageSafeJson(std::string json);

// ---- The theme installer thread (themes/ThemeInstaller.cpp) ----

// One file's install: its path, the installer's message ("" on success) and the installed key.
struct ThemeInstallOutcome {
    std::string path;
    std::string message;
    std::string key;
};
using ThemeInstallDone = std::function<void(const std::vector<ThemeInstallOutcome>& outcomes)>;
// Installs paths in order (InstallThemeFile) on the theme installer thread, or on the calling
// thread when no thread can be had; then done runs with the outcomes, in that order, on the UI
// thread (MacPostToMainQueue). Any thread.
void InstallThemeFilesAsync(std::vector<std::string> paths, ThemeInstallDone done);
// Waits for the installer thread to end its work (shut-down); a later install starts it again.
void JoinThemeInstaller();
// Starts work on worker (the installer's or the skin loader's thread), first joining the run
// that ended there; false when the system gives no thread. The caller holds the lock that
// guards worker and has set the busy flag that work clears when its loop ends.
bool RestartThemeWorker(std::thread& worker, void (*work)());

// ---- Skins (themes/Skins.cpp) ----

// Makes the skin cache hold key's skin (read from its file and validated again unless the cache
// already holds it); false when the theme is unknown, has no skin or no longer validates.
bool FillSkinCache(const std::string& key);
// No key, no pieces, no font, not valid. Takes g_ThemesMutex.
void EmptySkinCache();
// Empties the skin cache unless g_CustomThemes lists its key, skinned, with the file identity
// the cache was read from. The caller holds g_ThemesMutex.
void EmptySkinCacheUnlessUnchangedLocked();
// The theme key whose skin the cache holds; "" when it holds none.
std::string SkinCacheKey();
// "getSkinPiece" ("key|piece") and "getSkinFont" ("key"): the base64 text as a JSON string,
// the empty string literal when there is none.
std::string BindGetSkinPiece(const std::string& arg);
std::string BindGetSkinFont(const std::string& arg);
// Receives a skin binding's reply; called once, on any thread.
using SkinReply = std::function<void(const std::string& reply)>;
// The same replies, for a window that must not wait for a file: answered at once (on the
// calling thread) when the cache holds the theme or there is nothing to read; otherwise the
// theme's file is read and validated on the skin loader thread, without g_ThemesMutex, and
// reply is called from there.
void BindGetSkinPieceAsync(const std::string& arg, SkinReply reply);
void BindGetSkinFontAsync(const std::string& arg, SkinReply reply);
// Waits for the skin loader thread to end its work (shut-down); a later request starts it again.
void JoinSkinLoader();
// Takes and clears the pending alert; answers it as a JSON string literal.
std::string BindGetPendingThemeAlert();
