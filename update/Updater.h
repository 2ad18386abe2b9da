// The updater as start-up, shut-down and the page see it. This build knows of no update
// (nothing is fetched); the updater subsystem replaces this file.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

// The manifest location given on the command line; written by main before any thread starts.
extern std::string g_UpdateManifestOverride;
// Update threads take g_UpdateUiMutex, test g_UpdateInstallCancel (set once, never cleared)
// and that the page channel is open, and only then touch the page.
extern std::mutex g_UpdateUiMutex;
extern std::atomic<bool> g_UpdateInstallCancel;

// Removes what an earlier install left behind. Start-up, UI thread.
void CleanupUpdateTempFiles();
// Body of the detached update-check thread.
void UpdateCheckThread();
// Binding "startUpdate": answers later through resolve (a JSON text, any thread), or never.
void BindStartUpdate(const std::string& arg, std::function<void(const std::string&)> resolve);
// Evaluates the update-verification vectors of path; report holds one line per check.
bool SelfTestUpdate(const std::string& path, std::string& report);
