// Scripted capture source for headless tests.
#include <map>
#include <mutex>
#include <vector>

#include "platform/fake/FakeInputTap.h"

namespace {

struct FakeWindow {
    int x, y, width, height, pid;
};

std::mutex g_FakeTapMutex;
bool g_FakeCaptureAvailable = true;
bool g_FakeReenabled = false;
std::vector<FakeWindow> g_FakeWindows;
std::map<int, std::string> g_FakePaths;

}  // namespace

bool MacStartInputTap() {
    {
        std::lock_guard<std::mutex> lock(g_FakeTapMutex);
        if (!g_FakeCaptureAvailable) return g_TapRunning.load();
        g_FakeReenabled = false;
    }
    g_TapRunning.store(true);
    return true;
}

void MacStopInputTap() { g_TapRunning.exchange(false); }

void MacInputTapReenable() {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    g_FakeReenabled = true;
}

int MacWindowOwnerPidAt(int x, int y) {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    for (auto it = g_FakeWindows.rbegin(); it != g_FakeWindows.rend(); ++it) {
        if (x >= it->x && x < it->x + it->width && y >= it->y && y < it->y + it->height) return it->pid;
    }
    return 0;
}

std::string ExecutablePathOf(int pid) {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    auto it = g_FakePaths.find(pid);
    return it == g_FakePaths.end() ? std::string() : it->second;
}

bool FakeTapFeed(const TapEvent& event) {
    if (!g_TapRunning.load()) return false;
    return TapCallback(event);
}

void FakeTapSetCaptureAvailable(bool available) {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    g_FakeCaptureAvailable = available;
}

void FakeTapAddWindow(int x, int y, int width, int height, int pid) {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    g_FakeWindows.push_back({x, y, width, height, pid});
}

void FakeTapSetExecutablePath(int pid, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    g_FakePaths[pid] = path;
}

bool FakeTapWasReenabled() {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    return g_FakeReenabled;
}
