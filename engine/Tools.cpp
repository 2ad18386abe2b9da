// Auto-clicker and key-spammer threads and their setting operations.
#include "engine/Tools.h"

#include <sched.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/AppState.h"
#include "engine/ParseNumber.h"
#include "engine/Signals.h"
#include "engine/TimelineBusy.h"
#include "persistence/SettingsLines.h"
#include "platform/mac/MacInput.h"

namespace {

using Clock = std::chrono::steady_clock;

double IntervalFromFields(int32_t hours, int32_t mins, int32_t secs, int32_t ms) {
    double total = hours * 3600000.0 + mins * 60000.0 + secs * 1000.0 + ms;
    if (total < 1) total = 1;
    return std::ceil(total);
}

void PostClick(int button) {
    if (autoClickClickType.load() == 1) {
        MacMouseClick(button, 1);
        // The second press must come 15 ms after the first pair: sleep most of it, then spin
        // so the spacing is not stretched by the sleep's wake-up latency.
        const Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(13));
        while (Clock::now() < t0 + std::chrono::milliseconds(15)) sched_yield();
        MacMouseClick(button, 2);
    } else {
        MacMouseClick(button, 1);
    }
}

// Parses fields[i] into setting; false at a bad number.
bool StoreField(const std::vector<std::string>& fields, size_t i, std::atomic<int32_t>& setting) {
    int32_t v = 0;
    if (!ParseInt32(fields[i], v)) return false;
    setting.store(v);
    return true;
}

bool StoreFields(const std::vector<std::string>& fields, std::atomic<int32_t>* const* settings, size_t count) {
    if (fields.size() < count) return false;
    for (size_t i = 0; i < count; ++i)
        if (!StoreField(fields, i, *settings[i])) return false;
    return true;
}

// n is the count read once for this tick (1 to 256), so a list emptied meanwhile cannot make
// the rotation divide by zero.
void KeySpamTick(int32_t n, size_t& position) {
    if (n > kMaxKeySpamTargets) n = kMaxKeySpamTargets;
    if (keySpamChordMode.load()) {
        // Each entry is read once, so a list edited mid-chord still releases what it pressed.
        int32_t chord[kMaxKeySpamTargets];
        for (int32_t i = 0; i < n; ++i) chord[i] = keySpamTargets[i].load();
        for (int32_t i = 0; i < n; ++i) MacKeyVk(chord[i], true);
        for (int32_t i = 0; i < n; ++i) MacKeyVk(chord[i], false);
        return;
    }
    if (position >= static_cast<size_t>(n)) position = 0;
    int32_t vk = keySpamTargets[position].load();
    MacKeyVk(vk, true);
    MacKeyVk(vk, false);
    position = (position + 1) % static_cast<size_t>(n);
}

}  // namespace

double AutoClickIntervalMs() {
    return IntervalFromFields(autoClickIntervalHours.load(), autoClickIntervalMins.load(),
                              autoClickIntervalSecs.load(), autoClickIntervalMs.load());
}

double KeySpamIntervalMs() {
    return IntervalFromFields(keySpamIntervalHours.load(), keySpamIntervalMins.load(), keySpamIntervalSecs.load(),
                              keySpamIntervalMs.load());
}

void AutoClickerThread() {
    PlatformNameCurrentThread("PLM autoclicker");
    while (g_AppRunning.load()) {
        if (!isAutoClicking.load()) {
            currentClickCount.exchange(0);
            WaitOnWakeEvent(g_AutoClickWake);
            continue;
        }
        if (autoClickRepeatMode.load() == 0 && currentClickCount.load() >= autoClickRepeatTimes.load()) {
            isAutoClicking.exchange(false);
            continue;
        }
        if (autoClickLocationMode.load() == 1) MacMoveMouseTo(autoClickFixedX.load(), autoClickFixedY.load());
        uint32_t button = static_cast<uint32_t>(autoClickerButtonIdx.load());
        if (button <= 2) PostClick(static_cast<int>(button));
        currentClickCount.fetch_add(1);
        WaitIntervalOrWake(g_AutoClickWake, AutoClickIntervalMs());
    }
}

void KeySpammerThread() {
    PlatformNameCurrentThread("PLM key spammer");
    bool wasRunning = false;
    size_t position = 0;
    while (g_AppRunning.load()) {
        if (!isKeySpamming.load()) {
            wasRunning = false;
            currentKeySpamCount.exchange(0);
            WaitOnWakeEvent(g_KeySpamWake);
            continue;
        }
        if (!wasRunning) {
            NotifyTimelineAutomationState(true);
            wasRunning = true;
            // The acknowledgement wait can last 500 ms; the tool may have been stopped (and its
            // keys released) meanwhile.
            if (!isKeySpamming.load()) continue;
        }
        if (keySpamRepeatMode.load() == 0 && currentKeySpamCount.load() >= keySpamRepeatTimes.load()) {
            isKeySpamming.exchange(false);
            ReleaseAllKeySpamTargets();
            continue;
        }
        const int32_t n = keySpamTargetCount.load();
        if (n <= 0) {
            isKeySpamming.exchange(false);
            continue;
        }
        KeySpamTick(n, position);
        currentKeySpamCount.fetch_add(1);
        WaitIntervalOrWake(g_KeySpamWake, KeySpamIntervalMs());
    }
}

void ApplySpammerUpdate(const std::string& text) {
    static std::atomic<int32_t>* const kFields[] = {
        &autoClickIntervalHours, &autoClickIntervalMins, &autoClickIntervalSecs,
        &autoClickIntervalMs,    &autoClickerButtonIdx,  &autoClickClickType,
        &autoClickRepeatMode,    &autoClickRepeatTimes,  &autoClickLocationMode,
    };
    if (StoreFields(SplitString(text, ','), kFields, 9)) SnapshotActiveProfileSettings();
}

void ApplyKeySpamUpdate(const std::string& text) {
    static std::atomic<int32_t>* const kFields[] = {
        &keySpamIntervalHours, &keySpamIntervalMins, &keySpamIntervalSecs,
        &keySpamIntervalMs,    &keySpamRepeatMode,   &keySpamRepeatTimes,
    };
    if (StoreFields(SplitString(text, ','), kFields, 6)) SnapshotActiveProfileSettings();
}

void AppendKeySpamTarget(int vk) {
    {
        std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
        int32_t n = keySpamTargetCount.load();
        if (n < 0 || n >= kMaxKeySpamTargets) return;
        keySpamTargets[n].exchange(vk);
        keySpamTargetCount.exchange(n + 1);
        vkKeySpamTarget.exchange(keySpamTargets[0].load());
    }
    SnapshotActiveProfileSettings();
}

void RemoveKeySpamTarget(int index) {
    int32_t n = 0;
    {
        std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
        n = keySpamTargetCount.load();
        if (n > kMaxKeySpamTargets) n = kMaxKeySpamTargets;
        if (index < 0 || index >= n) return;
        for (int32_t i = index; i + 1 < n; ++i) keySpamTargets[i].exchange(keySpamTargets[i + 1].load());
        keySpamTargetCount.exchange(n - 1);
        if (n > 1) vkKeySpamTarget.exchange(keySpamTargets[0].load());
    }
    SnapshotActiveProfileSettings();
    if (n == 1 && isKeySpamming.load()) {
        triggerKeySpamStop.exchange(true);
        WakeSignalProcessor();
    }
}

std::string BindRemoveKeySpamTarget(const std::string& argument) {
    int32_t index = 0;
    if (ParseInt32(ParseJSString(argument), index)) RemoveKeySpamTarget(index);
    return "";
}

std::string BindSetKeySpamChordMode(const std::string& argument) {
    keySpamChordMode.exchange(ParseJSString(argument) == "1");
    SnapshotActiveProfileSettings();
    return "";
}
