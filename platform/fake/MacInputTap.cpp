// Scripted capture source for headless tests.
#include <map>
#include <mutex>

#include "platform/fake/FakeInputTap.h"

namespace {

std::mutex g_FakeTapMutex;
bool g_FakeCaptureAvailable = true;
bool g_FakeReenabled = false;
int g_FakeHotkeySettingsChanges = 0;
std::map<int64_t, int> g_FakeWindowOwners;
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

void MacInputTapHotkeySettingsChanged() {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    ++g_FakeHotkeySettingsChanges;
}

int FakeTapHotkeySettingsChanges() {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    return g_FakeHotkeySettingsChanges;
}

int MacWindowOwnerPid(int64_t windowNumber) {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    auto it = g_FakeWindowOwners.find(windowNumber);
    return it == g_FakeWindowOwners.end() ? 0 : it->second;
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

void FakeTapSetWindowOwner(int64_t windowNumber, int pid) {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    g_FakeWindowOwners[windowNumber] = pid;
}

void FakeTapSetExecutablePath(int pid, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    g_FakePaths[pid] = path;
}

bool FakeTapWasReenabled() {
    std::lock_guard<std::mutex> lock(g_FakeTapMutex);
    return g_FakeReenabled;
}
