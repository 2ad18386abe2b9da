// Recording steps, retiming, continue/undo, tool-switch recording, recorder and player
// options and the thinning of recorded pointer moves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/AppState.h"

// Undo state of the last continued recording; guarded by profileMutex.
extern std::vector<UnifiedEvent> g_ContinueUndoBefore;
extern std::vector<UnifiedEvent> g_ContinueUndoAfter;
extern int32_t g_ContinueUndoProfile;  // -1: nothing to undo
extern size_t g_RecordFirstNewIdx;     // first event of the running recording

// The recording steps run by ProcessSignals on the signal thread. Each takes profileMutex;
// the caller holds no lock.
// Replaces the current profile's macro with a new recording.
void StartFreshRecording();
// Records after the current events and arms the undo.
void StartContinuedRecording();
// Restores the events from before the last continued recording when CanUndoContinueLocked().
void UndoContinuedRecording();
// Clears isRecording, retimes the new events, then StopToolsIfEnabled().
void StopRecording();
// The shut-down's end of a running recording: as StopRecording, but the tools are left alone
// (the shut-down stops them itself), and the quit or close shortcut that may have ended it is
// not kept (DropEndingShortcut). Nothing when no recording runs.
void FinishRunningRecording();

// Releases what the recording left held, retimes the current profile's new events and records
// the undo copy. Takes profileMutex.
void FinishRecording();
// Appends at endTime, to events[k..], a release of every key and of the left, right and middle
// button pressed there and not released there, the last pressed released first; a button is
// released where the recording last saw the pointer. The side buttons have no recorded release.
void ReleaseHeldInput(std::vector<UnifiedEvent>& events, size_t k, double endTime);
// Removes from the end of events[k..] the unreleased presses of the quit or close shortcut
// (Control with Q or W, as the current layout names the letter, or the keys at Q and W): the
// trailing presses of one such letter while a Control key pressed there is held, and the
// Control presses that come right before them or end the key events on their own. A Control
// held across other keys is kept (ReleaseHeldInput releases it).
void DropEndingShortcut(std::vector<UnifiedEvent>& events, size_t k);
// Shifts events[k..] so that a fresh recording starts at 0 and a continued one gap seconds
// after the last old event, later when a first new press of the same button would fall within
// window seconds of the last old press. Old events and the order are untouched.
void RetimeRecordedEvents(std::vector<UnifiedEvent>& events, size_t k, double gap, double window);
// Caller holds profileMutex. True when the last continued recording can be undone now.
bool CanUndoContinueLocked();
// Appends a ToolToggle (tool: 1 auto-clicker, 2 key spammer) stamped now to the current
// profile, unless the recording has stopped meanwhile.
void RecordToolToggle(int tool, bool on);
// "updateTracker": moves,clicks,wheel,keys,relative,speed,loop,loopMs ("true" is on).
// Stops at the first field that does not parse; fewer than 8 fields change nothing.
void ApplyTrackerUpdate(const std::string& text);
// Drops AbsMoves within 10 points of the last kept move when another AbsMove follows.
// Refused (false, nothing changed) while a recording runs.
bool OptimizeMacro();
