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
// Ends a running recording as StopRecording does, but leaves the tools alone (the shut-down
// stops them itself); nothing when no recording runs.
void FinishRunningRecording();

// Retimes the current profile's new events and records the undo copy. Takes profileMutex.
void FinishRecording();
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
