#include "app/StatusWatch.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/PageBridge.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "panels/Panels.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacPlatform.h"

namespace {

constexpr auto kLookPeriod = std::chrono::milliseconds(250);
constexpr const char* kStatusChangedScript =
    "if (window.onTrackerStatusChanged) window.onTrackerStatusChanged();";

// Guards the four values below; taken after profileMutex when both are held.
std::mutex g_WatchMutex;
std::string g_AnsweredStatus;   // the last status answered, with an empty restore list
std::string g_NudgedStatus;     // the status the page was last asked to fetch, likewise
std::string g_WatchedRestore;   // ids of ended panels the watcher reaped: "a","b" (no brackets)
std::string g_FiledSettings;    // the tool settings last written to "panelsettings.txt"
bool g_StopWatch = false;
std::condition_variable g_WatchCv;
std::thread g_WatchThread;

// "[" + first + second + "]" of two restore lists, either of which may be empty.
std::string JoinRestoreLists(const std::string& first, const std::string& secondJson) {
    const std::string second = secondJson.substr(1, secondJson.size() - 2);
    if (first.empty()) return "[" + second + "]";
    return "[" + first + (second.empty() ? "" : ",") + second + "]";
}

void WatchLoop() {
    PlatformNameCurrentThread("PLM status");
    std::unique_lock<std::mutex> lock(g_WatchMutex);
    while (!g_StopWatch) {
        g_WatchCv.wait_for(lock, kLookPeriod, [] { return g_StopWatch; });
        if (g_StopWatch) break;
        lock.unlock();
        StatusWatchLook();
        lock.lock();
    }
}

}  // namespace

// The pop-out panels show the tool settings from "panelsettings.txt": a change made anywhere
// replaces it whole (through a temporary file), so a panel never reads it half written. Only a
// write that succeeded counts as filed: a failed one is tried again at the next look.
void RefreshPanelSettingsFile() {
    // One writer at a time (the watcher and the IPC thread): an older text never lands last.
    static std::mutex writing;
    std::lock_guard<std::mutex> one(writing);
    const std::string settings = BuildSettingsJson();
    {
        std::lock_guard<std::mutex> watch(g_WatchMutex);
        if (settings == g_FiledSettings) return;
    }
    if (!PlatformReplaceFile(GetPanelSettingsFilePath(), settings)) return;
    std::lock_guard<std::mutex> watch(g_WatchMutex);
    g_FiledSettings = settings;
}

std::string AnswerTrackerStatus() {
    std::string status;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        std::lock_guard<std::mutex> watch(g_WatchMutex);
        const std::string restore = JoinRestoreLists(g_WatchedRestore, TakeEndedPanelsRestoreList());
        const std::string out = RunningPanelsList();
        status = BuildTrackerStatusJson(restore, out);
        g_WatchedRestore.clear();
        g_AnsweredStatus = g_NudgedStatus = BuildTrackerStatusJson("[]", out);
    }
    SaveTrackerStatusToFile(status);
    RefreshMacroEventsFile(MacroEventsJsonIfChanged);
    return status;
}

bool StatusWatchLook() {
    // Until the page asks for its settings it defines no callback; it fetches the status itself.
    if (!g_MainPageReady.load()) return false;
    const std::string ended = TakeEndedPanelsRestoreList();
    const std::string out = RunningPanelsList();
    bool nudge = false;
    std::string now;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        now = BuildTrackerStatusJson("[]", out);
        std::lock_guard<std::mutex> watch(g_WatchMutex);
        if (ended != "[]") {
            g_WatchedRestore = JoinRestoreLists(g_WatchedRestore, ended);
            g_WatchedRestore = g_WatchedRestore.substr(1, g_WatchedRestore.size() - 2);
            nudge = true;
        }
        // One request per change: a page that does not answer is not asked again and again.
        if (now != g_AnsweredStatus && now != g_NudgedStatus) nudge = true;
        if (nudge) g_NudgedStatus = now;
    }
    // The pop-out panels and the editor read the files, whether or not the main page asks.
    SaveTrackerStatusToFile(now);
    RefreshPanelSettingsFile();
    if (nudge) PostScriptToMainPage(kStatusChangedScript);
    return nudge;
}

void StartStatusWatch() {
    std::lock_guard<std::mutex> lock(g_WatchMutex);
    if (g_WatchThread.joinable()) return;
    g_StopWatch = false;
    try {
        g_WatchThread = std::thread(WatchLoop);
    } catch (const std::system_error&) {
        // No watcher: the page's own slow poll still shows the status.
    }
}

void StopStatusWatch() {
    {
        std::lock_guard<std::mutex> lock(g_WatchMutex);
        g_StopWatch = true;
    }
    g_WatchCv.notify_all();
    if (g_WatchThread.joinable()) g_WatchThread.join();
}
