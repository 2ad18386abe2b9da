// Process-wide engine state: the shared records, live tool settings, running states,
// trigger flags, wake events and the recording clock. Static lifetime; no owner object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// EventType values of UnifiedEvent::type.
enum : int32_t {
    kEventAbsMove = 0,
    kEventRelMove = 1,
    kEventMouseClick = 2,
    kEventKeyboard = 3,
    kEventScroll = 4,
    kEventToolToggle = 5,
};

// ToolId values of a ToolToggle's vk.
enum : int32_t { kToolAutoClicker = 1, kToolKeySpammer = 2 };

// Windows-style mouse flags of a MouseClick.
enum : uint64_t {
    kMouseLeftDown = 0x2,
    kMouseLeftUp = 0x4,
    kMouseRightDown = 0x8,
    kMouseRightUp = 0x10,
    kMouseMiddleDown = 0x20,
    kMouseMiddleUp = 0x40,
    kMouseSideDown = 0x80,
};

// One recorded input event. Fields a type does not use are 0.
struct UnifiedEvent {
    int32_t type;
    double time;     // seconds from the start of the macro
    int64_t x;       // AbsMove/MouseClick: ScreenPoint x; RelMove: dx
    int64_t y;
    uint64_t flags;  // MouseClick: Windows-style mouse flags
    int32_t vk;      // Keyboard: VkCode; ToolToggle: ToolId
    bool down;
    int32_t wheel;   // Scroll: 120 per notch
};

struct MacroProfile {
    std::string name;
    std::string settings;  // ProfileSettingsLine; empty means the per-profile defaults
    std::vector<UnifiedEvent> events;
};

extern const char* const kDefaultProfileName;  // "Default Tracking Profile"

// Guarded by profileMutex. Invariant after start-up: never empty, holds the default
// profile, currentProfileIdx is a valid index.
extern std::vector<MacroProfile> profiles;
extern std::atomic<int32_t> currentProfileIdx;
extern std::mutex profileMutex;
// Counts the changes of what the session file holds of profiles and currentProfileIdx: every
// writer of profiles (names, settings, events) or of currentProfileIdx calls
// MarkSessionChanged() with the change, under profileMutex, so the autosave can tell that
// nothing changed and copy the profiles in pieces. The recorder's appends of events (RecordEvent)
// are the one exception: the save sees a profile's events grow.
extern std::atomic<uint64_t> g_SessionChangeCount;
void MarkSessionChanged();

constexpr int kMaxKeySpamTargets = 256;

// Tool settings (read lock-free by worker threads).
extern std::atomic<int32_t> autoClickIntervalHours, autoClickIntervalMins, autoClickIntervalSecs, autoClickIntervalMs;
extern std::atomic<int32_t> autoClickerButtonIdx, autoClickClickType, autoClickRepeatMode, autoClickRepeatTimes;
extern std::atomic<int32_t> autoClickLocationMode, autoClickFixedX, autoClickFixedY;
extern std::atomic<bool> isPickingLocation;
extern std::atomic<int32_t> keySpamIntervalHours, keySpamIntervalMins, keySpamIntervalSecs, keySpamIntervalMs;
extern std::atomic<int32_t> keySpamRepeatMode, keySpamRepeatTimes;
extern std::atomic<int32_t> keySpamTargets[kMaxKeySpamTargets];
extern std::atomic<int32_t> keySpamTargetCount;
extern std::atomic<int32_t> vkKeySpamTarget;
extern std::atomic<bool> keySpamChordMode;
// Writers of the key-spam target list (UI, IPC, signal threads) serialise on this; readers stay
// lock-free. Never held while taking profileMutex.
extern std::mutex g_KeySpamTargetsWriteMutex;
extern std::atomic<bool> bRecordMouseMovement, bRecordMouseClicks, bRecordMouseScroll, bRecordKeyboard, bUseRelativeMouse;
extern std::atomic<float> fPlaybackSpeed;
extern std::atomic<bool> bLoopSequence;
extern std::atomic<int32_t> iLoopIntervalMs;
extern std::atomic<int32_t> vkRecord, vkPlay, vkAutoClicker, vkKeySpamHotkey, vkUnlock;
extern std::atomic<bool> g_HoldModeAuto, g_HoldModeKeySpam;
extern std::atomic<bool> g_HotkeysEnabled, g_HotkeyLockEnabled, g_HotkeysUnlocked, g_StopToolsWithMacro;
extern std::atomic<int32_t> currentReassign, capturedReassignKey;

// Running states and counters.
extern std::atomic<bool> isRecording, isPlaying, isAutoClicking, isKeySpamming;
extern std::atomic<int32_t> currentClickCount, currentKeySpamCount;
extern std::atomic<bool> g_AppRunning;

// One-shot trigger flags: raise with exchange(true) then WakeSignalProcessor().
extern std::atomic<bool> triggerRecord, triggerRecordStart, triggerRecordStop, triggerRecordContinue, triggerUndoContinue;
extern std::atomic<bool> triggerPlay, triggerPlayStart, triggerPlayStop;
extern std::atomic<bool> triggerAutoClicker, triggerAutoClickStart, triggerAutoClickStop;
extern std::atomic<bool> triggerKeySpam, triggerKeySpamStart, triggerKeySpamStop;

struct WakeEvent {
    std::atomic<bool> signaled{false};
    std::mutex m;
    std::condition_variable cv;
};
extern WakeEvent g_SignalWake, g_AutoClickWake, g_KeySpamWake, g_PlaybackWake;

// Steady-clock nanoseconds at the start of the recording.
extern std::atomic<int64_t> g_RecordStart;

// Inserts the default profile at index 0 unless one has exactly its name, keeping the selection.
// Takes profileMutex.
void EnsureDefaultProfileExists();

// Wake the signal, auto-clicker, key-spammer and playback threads. Any thread.
void WakeSignalProcessor();
void WakeAutoClickThread();
void WakeKeySpamThread();
void WakePlaybackThread();
// Sets the event's wake-up and notifies its waiter. Any thread; never blocks for long.
void WakeEventNotify(WakeEvent& event);
// Idle wait of a worker thread: returns on a pending or new wake-up, or when the app stops.
void WaitOnWakeEvent(WakeEvent& event);
// Waits ms milliseconds (sub-millisecond precision); returns early when woken or when the
// application stops. The wake-up is consumed.
void WaitIntervalOrWake(WakeEvent& event, double ms);

// The recording clock: MarkRecordStartTime() starts it; RecordElapsedSeconds() is the seconds
// since, the time stamp of every recorded event.
void MarkRecordStartTime();
double RecordElapsedSeconds();

// A binding's JSON-array argument with every '[', ']' and '"' removed; nothing is unescaped.
std::string ParseJSString(const std::string& text);
// Items between delimiters: "" gives none, a trailing delimiter no empty last item, interior
// and leading empty items are kept.
std::vector<std::string> SplitString(const std::string& text, char delimiter);
