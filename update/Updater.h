// The updater as start-up, shut-down, main and the page see it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

struct Webview;

// The manifest location given on the command line; written by main before any thread starts.
extern std::string g_UpdateManifestOverride;
// Update threads take g_UpdateUiMutex, test g_UpdateInstallCancel (set once, never cleared)
// and that the page channel is open, and only then touch the page.
extern std::mutex g_UpdateUiMutex;
extern std::atomic<bool> g_UpdateInstallCancel;

// Removes what an earlier install left behind: download folders in the temporary folder,
// staging folders and old copies beside the bundle (real folders of this user only). Start-up.
void CleanupUpdateTempFiles();
// Body of the detached update-check thread: about 5 s after start, once the main page is
// ready, one check; a newer signed update is announced through "onUpdateAvailable".
void UpdateCheckThread();
// Binding "startUpdate" of the main window w (UI thread). Answers through resolve (a JSON
// string literal, any thread): at once while an install runs or when the worker cannot start,
// later with the reason an install failed, and never when it succeeds (the application quits
// and the new version starts) or once updates are cancelled.
void BindStartUpdate(Webview* w, const std::string& arg, std::function<void(const std::string&)> resolve);
// Evaluates the update-verification vectors of path; report holds one line per check.
bool SelfTestUpdate(const std::string& path, std::string& report);
