// Signal processing (the one place where trigger flags are applied), hotkeys, hold modes
// and key reassignment.
#pragma once

#include <cstdint>
#include <string>

// ReassignTarget values of currentReassign.
enum : int32_t {
    kReassignNone = 0,
    kReassignRecord = 1,
    kReassignPlay = 2,
    kReassignAutoClicker = 3,
    kReassignKeySpamHotkey = 4,
    kReassignKeySpamTarget = 5,
    kReassignUnlock = 6,
};

// Body of the "PLM signals" thread: a pass of ProcessSignals, then the idle wait on
// g_SignalWake, until g_AppRunning is cleared.
void SignalProcessorThread();
// Applies a captured reassignment, then every raised trigger flag (each consumed once).
// Called by the signal thread and once by the shut-down; passes never overlap.
void ProcessSignals();

// Event-tap thread, on a key or button press (no auto-repeats) while hotkeys are enabled and
// no reassignment waits. True: the key was a hotkey and was handled (swallow it). While the
// session seems locked a hotkey only stops: a start is held back until the signal thread has
// read the lock state again, and goes ahead only when the session is not locked.
bool HandleHotkeyDown(int key);
// Event-tap thread, on the release of a key whose press HandleHotkeyDown handled.
void OnHotkeyReleased(int key);
// True when the hotkey lock is disabled or the hotkeys are unlocked.
bool HotkeysLive();
bool HoldModeAuto();
bool HoldModeKeySpam();
// "auto,1" / "keyspam,0": the hold mode is on exactly when the value is "1".
void ApplyHoldMode(const std::string& text);
// "reassignKey" binding: names the hotkey or target the next captured key is for
// ("rec", "play", "auto", "keyspamhotkey", "keyspamtarget", "unlock"). Always replies "".
// The reassignment a word asks for ("rec", "play", "auto", "keyspamhotkey", "keyspamtarget", and
// "unlock" when unlockKnown); 0 for any other word.
int32_t ReassignTargetOf(const std::string& word, bool unlockKnown);
std::string BindReassignKey(const std::string& argument);

// When g_StopToolsWithMacro is set, raises the two tool stop flags without waking anyone.
void StopToolsIfEnabled();
// Posts a key release for each used key-spam target, in list order.
void ReleaseAllKeySpamTargets();
