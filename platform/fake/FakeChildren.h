// Test doubles of the child processes and their windows. Spawns get pids 1001, 1002, ... and
// run until the test ends them; waits, reaps and signals are recorded. The panel window's drag
// follows a scripted pointer path through the same loop rule as the real layer.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mac/MacPlatform.h"
// Forgets every child, record and script.
void FakeChildrenReset();
// While set, spawns fail (answer 0).
void FakeChildrenFailSpawns(bool fail);
// The start arguments given to MacSpawnChild, and the main pids given to
// MacSpawnTimelineEditor, in order (failed spawns included).
std::vector<std::string> FakeSpawnedPanelArgs();
std::vector<int> FakeSpawnedEditorMainPids();
// Ends a running child; the next wait for it reaps it.
void FakeEndChild(int pid);
// The child goes on running when sent SIGTERM (a busy or stuck process); SIGKILL still ends it.
void FakeChildKeepsRunningOnTerm(int pid);
// How often pid was reaped (0 for one never spawned or not yet collected).
int FakeReapCount(int pid);
// True while pid was spawned and not yet reaped (running, or ended and waiting).
bool FakeChildUnreaped(int pid);
// Every MacSignalChild call that reached kill (pid >= 1): pid and signal, in order. SIGTERM
// and SIGKILL end a running child, as their default action does (SIGTERM not one kept running).
std::vector<std::pair<int, int>> FakeSignalsSent();
// Processes MacProcessIsThisApp may signal (a live spawned child counts too).
void FakeSetProcessAlive(int pid, bool alive);
// What MacPreparePanelProcess answers (default true), and whether it was called.
void FakeSetParentIsMainProcess(bool ok);
bool FakePanelProcessPrepared();
// Delivers one SIGUSR1 to the MacOnThemesChangedSignal callback; false when none was installed.
bool FakeDeliverThemesChangedSignal();

// One MacSetUpChildWindow call.
struct FakeChildWindowSetUp {
    WindowHandle window = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
};
std::vector<FakeChildWindowSetUp> FakeChildWindowSetUps();
// The next MacRunChildWindowDrag: whether the left button is down when it starts, where the
// pointer is, and the readings that follow (the last should be a release).
void FakeScriptChildDrag(bool buttonDown, int startX, int startY, std::vector<DragSample> path);
