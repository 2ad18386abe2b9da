// Definitions of the engine's shared state and its primitives.
#include "engine/AppState.h"

#include <sched.h>

#include <chrono>
#include <cmath>
#include <limits>

const char* const kDefaultProfileName = "Default Tracking Profile";

std::vector<MacroProfile> profiles;
std::atomic<int32_t> currentProfileIdx{0};
std::mutex profileMutex;
std::atomic<uint64_t> g_SessionChangeCount{0};

void MarkSessionChanged() { g_SessionChangeCount.fetch_add(1); }

std::atomic<int32_t> autoClickIntervalHours{0}, autoClickIntervalMins{0}, autoClickIntervalSecs{0},
    autoClickIntervalMs{5};
std::atomic<int32_t> autoClickerButtonIdx{0}, autoClickClickType{0}, autoClickRepeatMode{1},
    autoClickRepeatTimes{10};
std::atomic<int32_t> autoClickLocationMode{0}, autoClickFixedX{0}, autoClickFixedY{0};
std::atomic<bool> isPickingLocation{false};
std::atomic<int32_t> keySpamIntervalHours{0}, keySpamIntervalMins{0}, keySpamIntervalSecs{0},
    keySpamIntervalMs{5};
std::atomic<int32_t> keySpamRepeatMode{1}, keySpamRepeatTimes{10};
std::atomic<int32_t> keySpamTargets[kMaxKeySpamTargets] = {32};
std::atomic<int32_t> keySpamTargetCount{1};
std::atomic<int32_t> vkKeySpamTarget{32};
std::atomic<bool> keySpamChordMode{false};
std::mutex g_KeySpamTargetsWriteMutex;
std::atomic<bool> bRecordMouseMovement{true}, bRecordMouseClicks{true}, bRecordMouseScroll{true},
    bRecordKeyboard{true}, bUseRelativeMouse{false};
std::atomic<float> fPlaybackSpeed{1.0f};
std::atomic<bool> bLoopSequence{false};
std::atomic<int32_t> iLoopIntervalMs{500};
std::atomic<int32_t> vkRecord{119}, vkPlay{118}, vkAutoClicker{117}, vkKeySpamHotkey{120}, vkUnlock{121};
std::atomic<bool> g_HoldModeAuto{false}, g_HoldModeKeySpam{false};
std::atomic<bool> g_HotkeysEnabled{true}, g_HotkeyLockEnabled{true}, g_HotkeysUnlocked{true},
    g_StopToolsWithMacro{true};
std::atomic<int32_t> currentReassign{0}, capturedReassignKey{0};

std::atomic<bool> isRecording{false}, isPlaying{false}, isAutoClicking{false}, isKeySpamming{false};
std::atomic<int32_t> currentClickCount{0}, currentKeySpamCount{0};
std::atomic<bool> g_AppRunning{true};

std::atomic<bool> triggerRecord{false}, triggerRecordStart{false}, triggerRecordStop{false},
    triggerRecordContinue{false}, triggerUndoContinue{false};
std::atomic<bool> triggerPlay{false}, triggerPlayStart{false}, triggerPlayStop{false};
std::atomic<bool> triggerAutoClicker{false}, triggerAutoClickStart{false}, triggerAutoClickStop{false};
std::atomic<bool> triggerKeySpam{false}, triggerKeySpamStart{false}, triggerKeySpamStop{false};

WakeEvent g_SignalWake, g_AutoClickWake, g_KeySpamWake, g_PlaybackWake;

std::atomic<int64_t> g_RecordStart{0};

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

Clock::time_point AtNs(int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

// ms as a nanosecond count; not-a-number counts as 0 and anything past the 64-bit range
// saturates, so a huge interval waits until stopped instead of overflowing.
int64_t IntervalNs(double ms) {
    if (!(ms > 0)) return 0;
    double ns = ms * 1e6;
    if (ns >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(ns);
}

constexpr int64_t kFinalSpinNs = 50000;

// Tells the processor that this is a spin loop (saves power, yields to a hyperthread sibling).
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    return a + b;
}

}  // namespace

void EnsureDefaultProfileExists() {
    std::lock_guard<std::mutex> lock(profileMutex);
    for (const MacroProfile& p : profiles)
        if (p.name == kDefaultProfileName) return;
    bool hadProfiles = !profiles.empty();
    profiles.insert(profiles.begin(), MacroProfile{kDefaultProfileName, "", {}});
    if (hadProfiles) currentProfileIdx.fetch_add(1);
    MarkSessionChanged();
}

void WakeEventNotify(WakeEvent& event) {
    event.signaled.store(true);
    // Taking the mutex orders the store before a waiter's test-then-wait, so no wake-up is lost.
    { std::lock_guard<std::mutex> lock(event.m); }
    event.cv.notify_one();
}

void WakeSignalProcessor() { WakeEventNotify(g_SignalWake); }
void WakeAutoClickThread() { WakeEventNotify(g_AutoClickWake); }
void WakeKeySpamThread() { WakeEventNotify(g_KeySpamWake); }
void WakePlaybackThread() { WakeEventNotify(g_PlaybackWake); }

void WaitOnWakeEvent(WakeEvent& event) {
    std::unique_lock<std::mutex> lock(event.m);
    if (event.signaled.exchange(false)) return;
    while (g_AppRunning.load()) {
        event.cv.wait(lock);
        if (event.signaled.exchange(false)) return;
    }
}

void WaitIntervalOrWake(WakeEvent& event, double ms) {
    const int64_t t0 = NowNs();
    const int64_t end = SaturatingAdd(t0, IntervalNs(ms));
    const int64_t early = end - 500000;
    if (NowNs() < early) {
        std::unique_lock<std::mutex> lock(event.m);
        for (;;) {
            if (event.signaled.exchange(false)) return;
            if (!g_AppRunning.load()) return;
            if (event.cv.wait_until(lock, AtNs(early)) == std::cv_status::timeout) {
                if (event.signaled.exchange(false)) return;
                if (!g_AppRunning.load()) return;
                break;
            }
        }
    }
    // The last half millisecond is spun so the wait ends within microseconds. It yields, so
    // the threads that the previous post woke (the X server, our capture) run meanwhile, but
    // not in the last 50 us: a yield there hands the processor to whatever is runnable and the
    // deadline passes before it comes back.
    for (;;) {
        const int64_t now = NowNs();
        if (now >= end) return;
        if (event.signaled.exchange(false)) return;
        if (!g_AppRunning.load()) return;
        if (end - now > kFinalSpinNs) {
            sched_yield();
        } else {
            SpinPause();
        }
    }
}

void MarkRecordStartTime() { g_RecordStart.exchange(NowNs()); }

double RecordElapsedSeconds() { return static_cast<double>(NowNs() - g_RecordStart.load()) / 1e9; }

std::string ParseJSString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '[' && c != ']' && c != '"') out.push_back(c);
    return out;
}

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
    std::vector<std::string> items;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = text.find(delimiter, pos);
        if (next == std::string::npos) next = text.size();
        items.push_back(text.substr(pos, next - pos));
        pos = next + 1;
    }
    return items;
}
