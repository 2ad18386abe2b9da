// The native-to-page channel of the main window and page loading.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

// Evaluates a script in the main page on the UI thread. Empty until the main window exists;
// emptied (under g_MasterEvalMutex) before its web view is destroyed. Callers lock
// g_MasterEvalMutex, test that it is set, and call it while holding the lock.
extern std::function<void(const std::string&)> g_MasterEvalFn;
extern std::mutex g_MasterEvalMutex;
// Cleared whenever the main page loads; set when the page asks for "getAppSettings".
extern std::atomic<bool> g_MainPageReady;

// Posts a script to the main page when the channel is open; does nothing otherwise. Any thread.
void PostScriptToMainPage(const std::string& script);
