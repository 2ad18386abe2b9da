// Clock double: the steady clock, or a frozen time the test moves.
#include "platform/mac/MacClock.h"

#include "platform/fake/FakeClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> g_Frozen{false};
std::atomic<int64_t> g_FrozenNs{0};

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

void MacClockSleepMs(int ms) {
    if (ms <= 0) return;
    if (g_Frozen.load()) ms = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
