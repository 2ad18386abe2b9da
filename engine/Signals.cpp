// Applies trigger flags in one fixed order on the signal thread; hotkeys only raise flags.
#include "engine/Signals.h"

#include <mutex>

#include "engine/AppState.h"
#include "engine/Recording.h"
#include "persistence/SettingsLines.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacInputTap.h"

namespace {

// The shut-down runs a pass of its own while the signal thread may be in its last one; one
// pass at a time keeps a captured reassignment from being applied twice.
std::mutex g_SignalPassMutex;

bool Consume(std::atomic<bool>& flag) { return flag.exchange(false); }

void Raise(std::atomic<bool>& flag) { flag.exchange(true); }

void ReleaseButtons(int count) {
    for (int b = 0; b < count; ++b) PlatformMouseButtonUp(b);
}

void AppendCapturedTarget(int32_t key) {
    {
        std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
        int32_t n = keySpamTargetCount.load();
        if (n < 0 || n >= kMaxKeySpamTargets) return;
        keySpamTargets[n].exchange(key);
        keySpamTargetCount.exchange(n + 1);
        vkKeySpamTarget.exchange(keySpamTargets[0].load());
    }
    SnapshotActiveProfileSettings();
}

void ApplyCapturedReassignment() {
    int32_t target = currentReassign.load();
    int32_t key = capturedReassignKey.load();
    if (target == 0 || key == 0) return;
    if (key != 27) {
        switch (target) {
            case kReassignRecord: vkRecord.exchange(key); break;
            case kReassignPlay: vkPlay.exchange(key); break;
            case kReassignAutoClicker: vkAutoClicker.exchange(key); break;
            case kReassignKeySpamHotkey: vkKeySpamHotkey.exchange(key); break;
            case kReassignKeySpamTarget: AppendCapturedTarget(key); break;
            case kReassignUnlock: vkUnlock.exchange(key); break;
            default: break;
        }
    }
    currentReassign.exchange(0);
    capturedReassignKey.exchange(0);
    MacInputTapHotkeySettingsChanged();
}

void ApplyRecordingRequests() {
    if (Consume(triggerRecord) && !isPlaying.load()) {
        if (isRecording.load())
            StopRecording();
        else
            StartFreshRecording();
    }
    if (Consume(triggerRecordStart) && !isPlaying.load() && !isRecording.load()) StartFreshRecording();
    if (Consume(triggerRecordContinue) && !isPlaying.load() && !isRecording.load()) StartContinuedRecording();
    if (Consume(triggerUndoContinue)) UndoContinuedRecording();
    if (Consume(triggerRecordStop) && isRecording.load()) StopRecording();
}

void ApplyPlaybackRequests() {
    if (Consume(triggerPlay) && !isRecording.load()) {
        bool nowPlaying = !isPlaying.load();
        isPlaying.exchange(nowPlaying);
        if (!nowPlaying) {
            ReleaseButtons(2);
            StopToolsIfEnabled();
        }
        WakePlaybackThread();
    }
    if (Consume(triggerPlayStart) && !isRecording.load() && !isPlaying.load()) {
        isPlaying.exchange(true);
        WakePlaybackThread();
    }
    if (Consume(triggerPlayStop) && !isRecording.load() && isPlaying.load()) {
        isPlaying.exchange(false);
        ReleaseButtons(2);
        StopToolsIfEnabled();
        WakePlaybackThread();
    }
}

void ApplyAutoClickerRequests() {
    if (Consume(triggerAutoClicker)) {
        bool nowOn = !isAutoClicking.load();
        isAutoClicking.exchange(nowOn);
        if (!nowOn) ReleaseButtons(3);
        WakeAutoClickThread();
    }
    if (Consume(triggerAutoClickStart) && !isAutoClicking.load()) {
        isAutoClicking.exchange(true);
        WakeAutoClickThread();
    }
    if (Consume(triggerAutoClickStop) && isAutoClicking.load()) {
        isAutoClicking.exchange(false);
        ReleaseButtons(3);
        WakeAutoClickThread();
    }
}

void ApplyKeySpamRequests() {
    if (Consume(triggerKeySpam)) {
        if (!isKeySpamming.load()) {
            if (keySpamTargetCount.load() > 0) isKeySpamming.exchange(true);
        } else {
            isKeySpamming.exchange(false);
            ReleaseAllKeySpamTargets();
        }
        WakeKeySpamThread();
    }
    if (Consume(triggerKeySpamStart) && !isKeySpamming.load() && keySpamTargetCount.load() > 0) {
        isKeySpamming.exchange(true);
        WakeKeySpamThread();
    }
    if (Consume(triggerKeySpamStop) && isKeySpamming.load()) {
        isKeySpamming.exchange(false);
        ReleaseAllKeySpamTargets();
        WakeKeySpamThread();
    }
}

// A start hotkey pressed while the session seemed locked, held back until the signal thread has
// read the lock state again (0: none).
std::atomic<int32_t> g_HotkeyHeldBackByLock{0};

bool IsToolHotkey(int key) {
    return key == vkRecord.load() || key == vkPlay.load() || key == vkAutoClicker.load() ||
           key == vkKeySpamHotkey.load();
}

// What a press of a tool hotkey asks for.
void RaiseToolHotkey(int key) {
    if (key == vkRecord.load())
        Raise(triggerRecord);
    else if (key == vkPlay.load())
        Raise(triggerPlay);
    else if (key == vkAutoClicker.load())
        Raise(g_HoldModeAuto.load() ? triggerAutoClickStart : triggerAutoClicker);
    else if (key == vkKeySpamHotkey.load())
        Raise(g_HoldModeKeySpam.load() ? triggerKeySpamStart : triggerKeySpam);
}

// Behind a lock screen a toggle hotkey only stops what runs (a hold-mode press never stops:
// its release does). False when the press would start something.
bool RaiseToolHotkeyStop(int key) {
    if (key == vkRecord.load()) {
        if (!isRecording.load()) return false;
        Raise(triggerRecordStop);
    } else if (key == vkPlay.load()) {
        if (!isPlaying.load()) return false;
        Raise(triggerPlayStop);
    } else if (key == vkAutoClicker.load()) {
        if (g_HoldModeAuto.load() || !isAutoClicking.load()) return false;
        Raise(triggerAutoClickStop);
    } else if (key == vkKeySpamHotkey.load()) {
        if (g_HoldModeKeySpam.load() || !isKeySpamming.load()) return false;
        Raise(triggerKeySpamStop);
    } else {
        return false;
    }
    return true;
}

// The lock state seen by the tap may be stale (an unlock notice that never came): a held-back
// start goes ahead once the current state says the session is not locked.
void ApplyHotkeyHeldBackByLock() {
    const int32_t key = g_HotkeyHeldBackByLock.exchange(0);
    if (key != 0 && !PlatformRefreshSessionLock()) RaiseToolHotkey(key);
}

}  // namespace

void ProcessSignals() {
    std::lock_guard<std::mutex> pass(g_SignalPassMutex);
    const bool wasAutoClicking = isAutoClicking.load();
    const bool wasKeySpamming = isKeySpamming.load();
    ApplyHotkeyHeldBackByLock();
    ApplyCapturedReassignment();
    ApplyRecordingRequests();
    ApplyPlaybackRequests();
    ApplyAutoClickerRequests();
    ApplyKeySpamRequests();
    if (isRecording.load()) {
        bool autoNow = isAutoClicking.load();
        if (autoNow != wasAutoClicking) RecordToolToggle(kToolAutoClicker, autoNow);
        bool spamNow = isKeySpamming.load();
        if (spamNow != wasKeySpamming) RecordToolToggle(kToolKeySpammer, spamNow);
    }
}

void SignalProcessorThread() {
    PlatformNameCurrentThread("PLM signals");
    while (g_AppRunning.load()) {
        ProcessSignals();
        WaitOnWakeEvent(g_SignalWake);
    }
}

bool HandleHotkeyDown(int key) {
    if (key == vkUnlock.load() && g_HotkeyLockEnabled.load()) {
        bool unlocked = !g_HotkeysUnlocked.load();
        g_HotkeysUnlocked.exchange(unlocked);
        if (!unlocked) {
            Raise(triggerAutoClickStop);
            Raise(triggerKeySpamStop);
            Raise(triggerPlayStop);
        }
        WakeSignalProcessor();
        return true;
    }
    if (!HotkeysLive() || !IsToolHotkey(key)) return false;
    // The tap thread must not wait: the lock state is the last one seen.
    if (!PlatformSessionLocked())
        RaiseToolHotkey(key);
    else if (!RaiseToolHotkeyStop(key))
        g_HotkeyHeldBackByLock.exchange(key);
    WakeSignalProcessor();
    return true;
}

void OnHotkeyReleased(int key) {
    if (key == vkAutoClicker.load() && g_HoldModeAuto.load()) {
        Raise(triggerAutoClickStop);
        WakeSignalProcessor();
    }
    if (key == vkKeySpamHotkey.load() && g_HoldModeKeySpam.load()) {
        Raise(triggerKeySpamStop);
        WakeSignalProcessor();
    }
}

bool HotkeysLive() { return !g_HotkeyLockEnabled.load() || g_HotkeysUnlocked.load(); }

bool HoldModeAuto() { return g_HoldModeAuto.load(); }

bool HoldModeKeySpam() { return g_HoldModeKeySpam.load(); }

void ApplyHoldMode(const std::string& text) {
    size_t comma = text.find(',');
    if (comma == std::string::npos) return;
    std::string tool = text.substr(0, comma);
    bool on = text.substr(comma + 1) == "1";
    if (tool == "auto")
        g_HoldModeAuto.exchange(on);
    else if (tool == "keyspam")
        g_HoldModeKeySpam.exchange(on);
}

int32_t ReassignTargetOf(const std::string& word, bool unlockKnown) {
    static const struct {
        const char* word;
        int32_t target;
    } kWords[] = {
        {"rec", kReassignRecord},
        {"play", kReassignPlay},
        {"auto", kReassignAutoClicker},
        {"keyspamhotkey", kReassignKeySpamHotkey},
        {"keyspamtarget", kReassignKeySpamTarget},
        {"unlock", kReassignUnlock},
    };
    for (const auto& w : kWords)
        if (word == w.word) return (w.target != kReassignUnlock || unlockKnown) ? w.target : 0;
    return 0;
}

std::string BindReassignKey(const std::string& argument) {
    if (int32_t target = ReassignTargetOf(ParseJSString(argument), true)) currentReassign.exchange(target);
    MacInputTapHotkeySettingsChanged();
    return "";
}

void StopToolsIfEnabled() {
    if (!g_StopToolsWithMacro.load()) return;
    Raise(triggerAutoClickStop);
    Raise(triggerKeySpamStop);
}

void ReleaseAllKeySpamTargets() {
    int32_t n = keySpamTargetCount.load();
    if (n > kMaxKeySpamTargets) n = kMaxKeySpamTargets;
    for (int32_t i = 0; i < n; ++i) MacKeyVk(keySpamTargets[i].load(), false);
}
