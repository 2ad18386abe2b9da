#include "panels/Panels.h"

#include <csignal>
#include <sys/wait.h>
#include <vector>

#include "engine/EngineJson.h"

#include "panels/MacIpc.h"
#include "platform/mac/MacJson.h"

std::map<std::string, int> g_ActiveChildProcesses;
std::mutex g_ChildrenMutex;
std::atomic<bool> g_PanelHoverActive{false};

std::string BindPopOutPanel(const std::string&) {
    if (!MacIpcAvailable()) return BindMessage("Pop-out panels are unavailable right now - restart Pelmora.");
    return "";
}

std::string TakeEndedPanelsRestoreList() {
    std::string restore = "[";
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    std::vector<std::string> ended;
    for (const auto& [id, pid] : g_ActiveChildProcesses) {
        int status = 0;
        pid_t r = pid > 0 ? waitpid(pid, &status, WNOHANG) : -1;
        if (r == 0) continue;  // still running
        ended.push_back(id);
        restore += "\"" + id + "\",";
    }
    for (const std::string& id : ended) g_ActiveChildProcesses.erase(id);
    if (!ended.empty()) g_PanelHoverActive.exchange(false);
    if (restore.size() > 1) restore.pop_back();
    return restore + "]";
}

void SignalAllPanels(int sig) {
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    for (const auto& entry : g_ActiveChildProcesses)
        if (entry.second > 0) kill(entry.second, sig);
}

void RunChildMode(const std::string&) {}
