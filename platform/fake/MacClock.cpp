// Clock double: the steady clock, or a frozen time the test moves.
#include "platform/mac/MacClock.h"

#include "platform/fake/FakeClock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_Frozen{false};
std::atomic<int64_t> g_FrozenNs{0};
std::mutex g_SleepsMutex;
std::vector<int64_t> g_SleepDeadlines;

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void FakeClockFreeze(int64_t ns) {
    g_FrozenNs.store(ns);
    g_Frozen.store(true);
}

void FakeClockAdvanceMs(double ms) { g_FrozenNs.fetch_add(static_cast<int64_t>(ms * 1e6)); }

void FakeClockFollowSteady() { g_Frozen.store(false); }

int64_t MacClockNowNs() {
    if (!g_Frozen.load()) return SteadyNs();
    // A spinning reader must not starve the thread that moves the clock.
    std::this_thread::yield();
    return g_FrozenNs.load();
}

std::vector<int64_t> FakeClockSleepDeadlines() {
    std::lock_guard<std::mutex> lock(g_SleepsMutex);
    return g_SleepDeadlines;
}

void FakeClockClearSleepDeadlines() {
    std::lock_guard<std::mutex> lock(g_SleepsMutex);
    g_SleepDeadlines.clear();
}

void MacClockSleepUntilNs(int64_t ns) {
    {
        std::lock_guard<std::mutex> lock(g_SleepsMutex);
        g_SleepDeadlines.push_back(ns);
    }
    if (MacClockNowNs() >= ns) return;
    // A frozen clock moves only when the test moves it: sleep a little real time and let the
    // caller look again.
    if (g_Frozen.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)));
}
