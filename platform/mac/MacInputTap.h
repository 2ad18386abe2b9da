// Event tap: sees every mouse button, pointer move, wheel turn and key event of the session
// and serves, in this order of precedence, the location pick, the reassignment capture, the
// global hotkeys and the macro recorder. The decisions (TapCallback and what it calls) are
// portable; a capture source of the platform (X11 in platform/linux, a scripted one in
// platform/fake) turns its events into TapEvents, asks TapCallback for each and applies the
// verdict. Our own synthesized input (tagged with kInjectedEventTag) always passes untouched.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/AppState.h"

// Event types, numbered as the platform's event types.
enum : uint32_t {
    kTapLeftMouseDown = 1,
    kTapLeftMouseUp = 2,
    kTapRightMouseDown = 3,
    kTapRightMouseUp = 4,
    kTapMouseMoved = 5,
    kTapLeftMouseDragged = 6,
    kTapRightMouseDragged = 7,
    kTapKeyDown = 10,
    kTapKeyUp = 11,
    kTapFlagsChanged = 12,
    kTapScrollWheel = 22,
    kTapOtherMouseDown = 25,
    kTapOtherMouseUp = 26,
    kTapOtherMouseDragged = 27,
    kTapDisabledByTimeout = 0xFFFFFFFEu,
    kTapDisabledByUserInput = 0xFFFFFFFFu,
};

// One input event as the tap sees it. Fields a type does not use are 0.
struct TapEvent {
    uint32_t type = 0;
    double x = 0, y = 0;         // ScreenPoint of the pointer when the event happened
    int64_t deltaX = 0;          // pointer moves: distance moved, in points
    int64_t deltaY = 0;
    int64_t buttonNumber = 0;    // other-button events: 2 centre, 3 and 4 the side buttons
    int64_t keyCode = 0;         // key and flags-changed events: macOS key code
    uint64_t flags = 0;          // flags-changed events: device-dependent modifier bits held
    int64_t scrollLines = 0;     // wheel: vertical line delta, positive away from the user
    uint64_t userData = 0;       // kInjectedEventTag when this process synthesized the event
    int64_t timeNs = 0;          // when it happened, on the steady clock in nanoseconds (the
                                 // recording clock's); 0 when unknown: stamped when handled
};

// The tap was started and not yet stopped.
extern std::atomic<bool> g_TapRunning;
// Asks the tap thread to clear its key and button trackers at the next event.
extern std::atomic<bool> g_ResetTrackers;
// The session seems locked: set by a lock notice, cleared by an unlock notice and set to the
// current state whenever PlatformRefreshSessionLock reads it. No key event is recorded and no
// hotkey starts anything while it is set.
extern std::atomic<bool> g_SessionLocked;
// g_SessionLocked, for the engine (any thread, no waiting).
bool PlatformSessionLocked();
// Reads the current lock state (MacSessionLockedNow) into g_SessionLocked and answers it, so a
// missed unlock notice never keeps the session locked for good. Not on the tap thread.
bool PlatformRefreshSessionLock();

// Starts the capture source and its thread "PLM input tap"; returns once it delivers events.
// True when it runs (already or now); false when capture is not available. UI thread.
bool MacStartInputTap();
// Stops the capture source and joins its thread; nothing when it does not run. UI thread.
void MacStopInputTap();
bool MacInputTapRunning();
// Tells the capture source that a setting its swallowing follows changed: a hotkey code,
// g_HotkeysEnabled, currentReassign or isPickingLocation. Every writer of those calls it after
// the change, so the capture source needs no polling. Any thread; never blocks.
void MacInputTapHotkeySettingsChanged();

// Session-lock hook (UI thread): trackers reset at the next event, hold-mode tools stop, and
// key events stay unrecorded until MacInputTapOnSessionUnlocked.
void MacInputTapOnSessionLocked();
void MacInputTapOnSessionUnlocked();

// Decides one event on the tap thread. True: swallow it (no application may see it);
// false: pass it on unchanged.
bool TapCallback(const TapEvent& event);
// For a press that TapCallback just swallowed: true when the tap also consumes what follows
// it until the release (it was taken as a hotkey); false when only the press was taken (a
// location pick or a reassignment capture), so its release belongs to the application.
// Caps Lock answers true: its press and release are one event to the tap. Tap thread.
bool TapConsumesUntilRelease(const TapEvent& press);
// Key handling shared by every key event except Caps Lock; true: swallow.
bool OnKey(int vk, bool down);
// Appends e to the current profile while a recording runs (checked under profileMutex).
void RecordEvent(const UnifiedEvent& e);
// True when the topmost window at the ScreenPoint belongs to this program (this process or
// another process of the same executable).
bool IsOwnWindowAt(double x, double y);

// Platform seams used by the decisions above (tap thread).
// The executable path of a process; "" when it cannot be read.
std::string ExecutablePathOf(int pid);
// The process id owning a window (a number from MacWindowNumberAt); 0 or less when it cannot
// be told.
int MacWindowOwnerPid(int64_t windowNumber);
// Turns capture back on after the platform disabled it.
void MacInputTapReenable();
