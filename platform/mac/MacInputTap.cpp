// The event tap's decisions: precedence of pick, reassignment capture, hotkeys and recording.
#include "platform/mac/MacInputTap.h"

#include <unistd.h>

#include <cmath>
#include <mutex>

#include "engine/Recording.h"
#include "engine/Signals.h"
#include "persistence/SettingsLines.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacKeys.h"
#include "platform/mac/MacPlatform.h"

std::atomic<bool> g_TapRunning{false};
std::atomic<bool> g_ResetTrackers{false};
std::atomic<bool> g_SessionLocked{false};

namespace {

constexpr int kVkLeftMouse = 1;
constexpr int kVkRightMouse = 2;
constexpr int kVkMiddleMouse = 4;
constexpr int kVkCapsLock = 20;

// Touched only on the tap thread.
uint8_t isKeyDownTracker[256];
uint8_t isMouseKeyTracker[256];
uint8_t swallowedKey[256];
uint8_t swallowedMouse[256];
uint8_t droppedPress[256];
double lastCursorPos[2] = {0, 0};
// The time of the event TapCallback is handling (TapEvent::timeNs).
int64_t currentEventNs = 0;

void ClearTrackers() {
    for (int i = 0; i < 256; ++i) {
        isKeyDownTracker[i] = 0;
        isMouseKeyTracker[i] = 0;
        swallowedKey[i] = 0;
        swallowedMouse[i] = 0;
    }
}

UnifiedEvent MakeEvent(int32_t type) {
    UnifiedEvent e{};
    e.type = type;
    // The event's own time, so input that waited in a queue (behind the profile lock, a busy
    // thread) is recorded when it happened. Nothing is placed before the recording's start.
    const int64_t start = g_RecordStart.load();
    e.time = currentEventNs != 0 ? (currentEventNs > start ? static_cast<double>(currentEventNs - start) / 1e9 : 0.0)
                                 : RecordElapsedSeconds();
    return e;
}

void RecordMouseClick(double x, double y, uint64_t flags) {
    UnifiedEvent e = MakeEvent(kEventMouseClick);
    e.x = std::lround(x);
    e.y = std::lround(y);
    e.flags = flags;
    RecordEvent(e);
}

bool KeyRecordingOn() {
    // While the session is locked the keys typed are the unlock password: never store them.
    return isRecording.load() && bRecordKeyboard.load() && !g_SessionLocked.load();
}

void RecordKey(int vk, bool down) {
    UnifiedEvent e = MakeEvent(kEventKeyboard);
    e.vk = vk;
    e.down = down;
    RecordEvent(e);
}

uint64_t PressFlag(int vk) {
    switch (vk) {
        case kVkLeftMouse: return kMouseLeftDown;
        case kVkRightMouse: return kMouseRightDown;
        case kVkMiddleMouse: return kMouseMiddleDown;
        default: return kMouseSideDown;
    }
}

// 0 for the side buttons: their release is not recorded.
uint64_t ReleaseFlag(int vk) {
    switch (vk) {
        case kVkLeftMouse: return kMouseLeftUp;
        case kVkRightMouse: return kMouseRightUp;
        case kVkMiddleMouse: return kMouseMiddleUp;
        default: return 0;
    }
}

void CaptureReassignKey(int vk) {
    capturedReassignKey.exchange(vk);
    WakeSignalProcessor();
}

bool OnMousePress(int vk, double x, double y) {
    if (isPickingLocation.load() && vk != 5 && vk != 6) {
        if (vk == kVkLeftMouse) {
            autoClickFixedX.exchange(static_cast<int32_t>(std::lround(x)));
            autoClickFixedY.exchange(static_cast<int32_t>(std::lround(y)));
            autoClickLocationMode.store(1);
            isPickingLocation.exchange(false);
            SnapshotActiveProfileSettings();
        } else {
            isPickingLocation.exchange(false);
        }
        return true;
    }
    int reassign = currentReassign.load();
    if (reassign != kReassignNone && reassign != kReassignKeySpamTarget &&
        !(vk == kVkLeftMouse && reassign == kReassignUnlock)) {
        CaptureReassignKey(vk);
        return true;
    }
    if (isMouseKeyTracker[vk] == 0) {
        isMouseKeyTracker[vk] = 1;
        if (g_HotkeysEnabled.load() && HandleHotkeyDown(vk)) {
            swallowedMouse[vk] = 1;
            return true;
        }
    }
    if (isRecording.load()) {
        bool own = IsOwnWindowAt(x, y);
        droppedPress[vk] = own ? 1 : 0;
        if (!own && bRecordMouseClicks.load()) RecordMouseClick(x, y, PressFlag(vk));
    }
    return false;
}

bool OnMouseRelease(int vk, double x, double y) {
    isMouseKeyTracker[vk] = 0;
    if (swallowedMouse[vk]) {
        swallowedMouse[vk] = 0;
        OnHotkeyReleased(vk);
        return true;
    }
    if (isRecording.load() && droppedPress[vk]) {
        droppedPress[vk] = 0;
        return false;
    }
    if (isRecording.load() && bRecordMouseClicks.load()) {
        uint64_t flag = ReleaseFlag(vk);
        if (flag != 0) RecordMouseClick(x, y, flag);
    }
    return false;
}

bool OnMouseButton(int vk, bool down, double x, double y) {
    return down ? OnMousePress(vk, x, y) : OnMouseRelease(vk, x, y);
}

void OnPointerMove(const TapEvent& event) {
    if (isRecording.load() && bRecordMouseMovement.load()) {
        if (!bUseRelativeMouse.load()) {
            long rx = std::lround(event.x), ry = std::lround(event.y);
            if (rx != std::lround(lastCursorPos[0]) || ry != std::lround(lastCursorPos[1])) {
                UnifiedEvent e = MakeEvent(kEventAbsMove);
                e.x = rx;
                e.y = ry;
                RecordEvent(e);
            }
        } else if (event.deltaX != 0 || event.deltaY != 0) {
            UnifiedEvent e = MakeEvent(kEventRelMove);
            e.x = event.deltaX;
            e.y = event.deltaY;
            RecordEvent(e);
        }
    }
    lastCursorPos[0] = event.x;
    lastCursorPos[1] = event.y;
}

void OnScrollWheel(const TapEvent& event) {
    if (isRecording.load() && bRecordMouseScroll.load() && event.scrollLines != 0) {
        UnifiedEvent e = MakeEvent(kEventScroll);
        e.wheel = static_cast<int32_t>(event.scrollLines * 120);
        RecordEvent(e);
    }
}

// Caps Lock reports one flags-changed event per press: handled as a press and a release.
bool OnCapsLock() {
    const int vk = kVkCapsLock;
    bool captured = false;
    bool hotkey = false;
    if (currentReassign.load() != kReassignNone) {
        CaptureReassignKey(vk);
        captured = true;
    } else if (isKeyDownTracker[vk] == 0) {
        isKeyDownTracker[vk] = 1;
        if (g_HotkeysEnabled.load() && HandleHotkeyDown(vk)) {
            swallowedKey[vk] = 1;
            hotkey = true;
        }
    }
    if (!captured && !hotkey && KeyRecordingOn()) RecordKey(vk, true);

    isKeyDownTracker[vk] = 0;
    if (swallowedKey[vk]) {
        swallowedKey[vk] = 0;
        OnHotkeyReleased(vk);
        return true;
    }
    if (KeyRecordingOn()) RecordKey(vk, false);
    return captured;
}

bool OnKeyEvent(const TapEvent& event) {
    int keyCode = static_cast<int>(event.keyCode);
    if (keyCode != event.keyCode) return false;
    int vk = MacKeyCodeToVk(keyCode);
    if (vk == 0) return false;
    if (event.type == kTapFlagsChanged) {
        if (MacIsCapsLockKey(keyCode)) return OnCapsLock();
        return OnKey(vk, (event.flags & MacModifierDeviceMask(keyCode)) != 0);
    }
    return OnKey(vk, event.type == kTapKeyDown);
}

int OtherButtonVk(int64_t buttonNumber) {
    switch (buttonNumber) {
        case 2: return kVkMiddleMouse;
        case 3: return 5;
        case 4: return 6;
        default: return 0;
    }
}

}  // namespace

bool MacInputTapRunning() { return g_TapRunning.load(); }

void MacInputTapOnSessionLocked() {
    g_SessionLocked.store(true);
    g_ResetTrackers.store(true);
    if (HoldModeAuto()) triggerAutoClickStop.exchange(true);
    if (HoldModeKeySpam()) triggerKeySpamStop.exchange(true);
    WakeSignalProcessor();
}

void MacInputTapOnSessionUnlocked() { g_SessionLocked.store(false); }

bool PlatformSessionLocked() { return g_SessionLocked.load(); }

bool PlatformRefreshSessionLock() {
    const bool locked = MacSessionLockedNow();
    g_SessionLocked.store(locked);
    return locked;
}

void RecordEvent(const UnifiedEvent& e) {
    std::lock_guard<std::mutex> lock(profileMutex);
    // A recording that stopped after the tap checked it has been retimed already: an event
    // appended now would sit after the retimed ones with an unretimed time.
    if (!isRecording.load()) return;
    int32_t idx = currentProfileIdx.load();
    if (idx < 0 || static_cast<size_t>(idx) >= profiles.size()) return;
    // An append needs no MarkSessionChanged: the save sees the number of events grow.
    profiles[static_cast<size_t>(idx)].events.push_back(e);
}

bool IsOwnWindowAt(double x, double y) {
    int64_t window = MacWindowNumberAt(x, y);
    if (window <= 0) return false;
    int pid = MacWindowOwnerPid(window);
    if (pid <= 0) return false;
    if (pid == static_cast<int>(getpid())) return true;
    static const std::string self = ExecutablePathOf(static_cast<int>(getpid()));
    if (self.empty()) return false;
    return ExecutablePathOf(pid) == self;
}

bool OnKey(int vk, bool down) {
    int k = vk & 255;
    if (down) {
        if (currentReassign.load() != kReassignNone) {
            CaptureReassignKey(vk);
            return true;
        }
        if (isKeyDownTracker[k] == 0) {
            isKeyDownTracker[k] = 1;
            if (g_HotkeysEnabled.load() && HandleHotkeyDown(k)) {
                swallowedKey[k] = 1;
                return true;
            }
        } else if (swallowedKey[k]) {
            return true;
        }
    } else {
        isKeyDownTracker[k] = 0;
        if (swallowedKey[k]) {
            swallowedKey[k] = 0;
            OnHotkeyReleased(k);
            return true;
        }
    }
    if (KeyRecordingOn()) RecordKey(vk, down);
    return false;
}

bool TapConsumesUntilRelease(const TapEvent& press) {
    switch (press.type) {
        case kTapLeftMouseDown: return swallowedMouse[kVkLeftMouse] != 0;
        case kTapRightMouseDown: return swallowedMouse[kVkRightMouse] != 0;
        case kTapOtherMouseDown: {
            int vk = OtherButtonVk(press.buttonNumber);
            return vk != 0 && swallowedMouse[vk] != 0;
        }
        case kTapKeyDown:
        case kTapFlagsChanged: {
            int keyCode = static_cast<int>(press.keyCode);
            if (keyCode != press.keyCode || MacIsCapsLockKey(keyCode)) return true;
            return swallowedKey[MacKeyCodeToVk(keyCode) & 255] != 0;
        }
        default: return true;
    }
}

bool TapCallback(const TapEvent& event) {
    if (event.type == kTapDisabledByTimeout || event.type == kTapDisabledByUserInput) {
        if (g_TapRunning.load()) MacInputTapReenable();
        return false;
    }
    if (g_ResetTrackers.exchange(false)) ClearTrackers();
    if (event.userData == kInjectedEventTag) return false;
    currentEventNs = event.timeNs;

    switch (event.type) {
        case kTapLeftMouseDown: return OnMouseButton(kVkLeftMouse, true, event.x, event.y);
        case kTapLeftMouseUp: return OnMouseButton(kVkLeftMouse, false, event.x, event.y);
        case kTapRightMouseDown: return OnMouseButton(kVkRightMouse, true, event.x, event.y);
        case kTapRightMouseUp: return OnMouseButton(kVkRightMouse, false, event.x, event.y);
        case kTapOtherMouseDown:
        case kTapOtherMouseUp: {
            int vk = OtherButtonVk(event.buttonNumber);
            if (vk == 0) return false;
            return OnMouseButton(vk, event.type == kTapOtherMouseDown, event.x, event.y);
        }
        case kTapMouseMoved:
        case kTapLeftMouseDragged:
        case kTapRightMouseDragged:
        case kTapOtherMouseDragged:
            OnPointerMove(event);
            return false;
        case kTapKeyDown:
        case kTapKeyUp:
        case kTapFlagsChanged:
            return OnKeyEvent(event);
        case kTapScrollWheel:
            OnScrollWheel(event);
            return false;
        default:
            return false;
    }
}
