// The native-to-page channel of the main window.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

struct Webview;

// Evaluates a script in the main page on the UI thread. Empty until the main window exists;
// emptied (under g_MasterEvalMutex) before its web view is destroyed. Callers lock
// g_MasterEvalMutex, test that it is set, and call it while holding the lock.
extern std::function<void(const std::string&)> g_MasterEvalFn;
extern std::mutex g_MasterEvalMutex;
// Cleared whenever the main page loads; set when the page asks for "getAppSettings".
extern std::atomic<bool> g_MainPageReady;

// Posts a script to the main page when the channel is open; does nothing otherwise. Any thread.
void PostScriptToMainPage(const std::string& script);

// Opens the channel onto web view w: each call copies the script and dispatches one task that
// evaluates it in w, unless the channel was closed by the time the task runs. UI thread.
void OpenMainEvalChannel(Webview* w);
// Closes the channel for good. Returns once any post in progress on another thread is done;
// tasks still queued then evaluate nothing. UI thread, before the web view is destroyed.
void CloseMainEvalChannel();
