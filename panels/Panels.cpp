#include "panels/Panels.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "app/CurrentTheme.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"

std::map<std::string, int> g_ActiveChildProcesses;
std::mutex g_ChildrenMutex;
std::vector<int> g_ReapOnlyChildren;
std::atomic<bool> g_PanelHoverActive{false};

const char* const kPanelsUnavailableMessage = "Pop-out panels are unavailable right now - restart Pelmora.";

namespace {

// Ids whose launch failed: the next poll hands them back so the page shows the panel again.
// Guarded by g_ChildrenMutex.
std::vector<std::string> g_FailedPanelLaunches;

// How long shut-down waits for the panels it ended.
constexpr auto kEndPanelsWait = std::chrono::seconds(1);
// How long it then waits for those it had to kill.
constexpr auto kKilledPanelsWait = std::chrono::seconds(2);

void WritePanelSettings(const std::string& json) { PlatformReplaceFile(GetPanelSettingsFilePath(), json); }

// The new pid takes the id's entry; a pid it replaces, or one without an id, is only reaped.
void RecordLaunch(const std::vector<std::string>& fields, int pid) {
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    if (fields.size() < 2) {
        if (pid >= 1) g_ReapOnlyChildren.push_back(pid);
        return;
    }
    const std::string& id = fields[1];
    if (pid < 1) {
        g_FailedPanelLaunches.push_back(id);
        return;
    }
    auto [entry, added] = g_ActiveChildProcesses.try_emplace(id, pid);
    if (!added) {
        g_ReapOnlyChildren.push_back(entry->second);
        entry->second = pid;
    }
}

// The pid of id's panel while it runs, else 0. One that has ended is reaped here and forgotten
// without a restore: the page asking to pop it out shows it docked already.
int TakeRunningPanel(const std::string& id) {
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    auto entry = g_ActiveChildProcesses.find(id);
    if (entry == g_ActiveChildProcesses.end()) return 0;
    if (!MacChildHasExited(entry->second)) return entry->second;
    g_ActiveChildProcesses.erase(entry);
    g_PanelHoverActive.exchange(false);
    return 0;
}

}  // namespace

bool IsPlainPanelId(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

std::string BindPopOutPanel(const std::string& arg) {
    if (!MacIpcAvailable()) return BindMessage(kPanelsUnavailableMessage);
    return LaunchPopOutPanel(arg);
}

std::string LaunchPopOutPanel(const std::string& arg) {
    std::string text = ParseJSString(arg);
    const std::vector<std::string> fields = SplitString(text, '|');
    if (fields.size() >= 2 && !IsPlainPanelId(fields[1])) return "";
    if (fields.size() >= 2) {
        // A page that shows a running panel docked (it was reloaded before it asked for the
        // status) gets that panel's window to the front, not a second process for the id.
        if (int running = TakeRunningPanel(fields[1])) {
            MacActivateProcess(running);
            return "";
        }
    }
    if (fields.size() >= 4) {
        int x = 0, y = 0;
        MacCursorPosition(x, y);
        text = fields[0] + "|" + fields[1] + "|" + std::to_string(x) + "|" + std::to_string(y);
    }
    WritePanelSettings(BuildSettingsJson());
    text += "|" + CopyCurrentTheme();
    RecordLaunch(fields, MacSpawnChild(text));
    return "";
}

std::string TakeEndedPanelsRestoreList() {
    std::string restore = "[";
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    for (const std::string& id : g_FailedPanelLaunches) restore += "\"" + id + "\",";
    g_FailedPanelLaunches.clear();
    std::vector<std::string> ended;
    for (const auto& [id, pid] : g_ActiveChildProcesses) {
        if (!MacChildHasExited(pid)) continue;
        ended.push_back(id);
        restore += "\"" + id + "\",";
    }
    for (const std::string& id : ended) g_ActiveChildProcesses.erase(id);
    if (!ended.empty()) g_PanelHoverActive.exchange(false);
    std::erase_if(g_ReapOnlyChildren, [](int pid) { return MacChildHasExited(pid); });
    if (restore.size() > 1) restore.pop_back();
    return restore + "]";
}

std::string RunningPanelsList() {
    std::string out = "[";
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    for (const auto& entry : g_ActiveChildProcesses) out += "\"" + entry.first + "\",";
    if (out.size() > 1) out.pop_back();
    return out + "]";
}

void SignalAllPanels(int sig) {
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    for (const auto& entry : g_ActiveChildProcesses) MacSignalChild(entry.second, sig);
}

void EndAllPanels() {
    std::vector<int> pending;
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        for (const auto& entry : g_ActiveChildProcesses) pending.push_back(entry.second);
        pending.insert(pending.end(), g_ReapOnlyChildren.begin(), g_ReapOnlyChildren.end());
        for (int pid : pending) MacSignalChild(pid, SIGTERM);
        g_ActiveChildProcesses.clear();
        g_ReapOnlyChildren.clear();
        g_FailedPanelLaunches.clear();
    }
    // A panel still there after the grace (a busy machine) is killed, so that none outlives the
    // shut-down unreaped.
    auto reap = [&pending](std::chrono::steady_clock::duration within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            std::erase_if(pending, [](int pid) { return MacChildHasExited(pid); });
            if (pending.empty() || std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    reap(kEndPanelsWait);
    for (int pid : pending) MacSignalChild(pid, SIGKILL);
    reap(kKilledPanelsWait);
}
