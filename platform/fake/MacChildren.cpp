// Recording doubles of the child-process and child-window seam.
#include <algorithm>
#include <csignal>
#include <deque>
#include <map>
#include <set>
#include <unistd.h>

#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakePlatform.h"
#include "platform/mac/MacInputTap.h"

namespace {

enum class ChildState { kRunning, kEnded, kReaped };

struct ChildrenState {
    int nextPid = 1001;
    bool failSpawns = false;
    std::map<int, ChildState> children;
    std::map<int, int> reaps;
    std::vector<std::string> panelArgs;
    std::vector<int> editorMainPids;
    std::vector<std::pair<int, int>> signals;
    std::set<int> alive;
    std::set<int> keepOnTerm;  // children that do not end on SIGTERM
    bool parentOk = true, prepared = false;
    std::function<void()> onThemesChanged;
    std::vector<FakeChildWindowSetUp> setUps;
    bool dragButtonDown = false;
    int dragStartX = 0, dragStartY = 0;
    std::deque<DragSample> dragPath;
};

ChildrenState& State() {
    static ChildrenState state;
    return state;
}

int Spawn() {
    ChildrenState& s = State();
    if (s.failSpawns) return 0;
    int pid = s.nextPid++;
    s.children[pid] = ChildState::kRunning;
    // A spawned child runs this executable.
    FakeTapSetExecutablePath(pid, ExecutablePathOf(static_cast<int>(getpid())));
    return pid;
}

}  // namespace

void FakeChildrenReset() { State() = ChildrenState{}; }
void FakeChildrenFailSpawns(bool fail) { State().failSpawns = fail; }
std::vector<std::string> FakeSpawnedPanelArgs() { return State().panelArgs; }
std::vector<int> FakeSpawnedEditorMainPids() { return State().editorMainPids; }
void FakeChildKeepsRunningOnTerm(int pid) { State().keepOnTerm.insert(pid); }
void FakeEndChild(int pid) {
    auto it = State().children.find(pid);
    if (it != State().children.end() && it->second == ChildState::kRunning) it->second = ChildState::kEnded;
}
int FakeReapCount(int pid) {
    auto it = State().reaps.find(pid);
    return it == State().reaps.end() ? 0 : it->second;
}
bool FakeChildUnreaped(int pid) {
    auto it = State().children.find(pid);
    return it != State().children.end() && it->second != ChildState::kReaped;
}
std::vector<std::pair<int, int>> FakeSignalsSent() { return State().signals; }
void FakeSetProcessAlive(int pid, bool alive) {
    if (alive) State().alive.insert(pid);
    else State().alive.erase(pid);
}
void FakeSetParentIsMainProcess(bool ok) { State().parentOk = ok; }
bool FakePanelProcessPrepared() { return State().prepared; }
bool FakeDeliverThemesChangedSignal() {
    if (!State().onThemesChanged) return false;
    State().onThemesChanged();
    return true;
}
std::vector<FakeChildWindowSetUp> FakeChildWindowSetUps() { return State().setUps; }
void FakeScriptChildDrag(bool buttonDown, int startX, int startY, std::vector<DragSample> path) {
    ChildrenState& s = State();
    s.dragButtonDown = buttonDown;
    s.dragStartX = startX;
    s.dragStartY = startY;
    s.dragPath.assign(path.begin(), path.end());
}

// ---- the seam ----

int MacSpawnChild(const std::string& arg) {
    State().panelArgs.push_back(arg);
    return Spawn();
}

int MacSpawnTimelineEditor(int mainPid) {
    State().editorMainPids.push_back(mainPid);
    return Spawn();
}

bool MacChildHasExited(int pid) {
    auto it = State().children.find(pid);
    if (it == State().children.end() || it->second == ChildState::kReaped) return true;  // ECHILD
    if (it->second == ChildState::kRunning) return false;
    it->second = ChildState::kReaped;
    ++State().reaps[pid];
    return true;
}

void MacSignalChild(int pid, int sig) {
    if (pid < 1) return;
    State().signals.emplace_back(pid, sig);
    if (sig == SIGKILL || (sig == SIGTERM && !State().keepOnTerm.count(pid))) FakeEndChild(pid);  // default action
}

bool MacProcessIsThisApp(int pid) {
    if (pid < 1) return false;
    auto it = State().children.find(pid);
    bool live = State().alive.count(pid) || (it != State().children.end() && it->second != ChildState::kReaped);
    const std::string self = ExecutablePathOf(static_cast<int>(getpid()));
    return live && !self.empty() && ExecutablePathOf(pid) == self;
}

bool MacPreparePanelProcess() {
    State().prepared = true;
    return State().parentOk;
}

void MacOnThemesChangedSignal(std::function<void()> onChanged) { State().onThemesChanged = std::move(onChanged); }

void MacSetUpChildWindow(WindowHandle window, int x, int y, int w, int h,
                         const std::optional<ScreenRect>& mainWindow) {
    State().setUps.push_back({window, x, y, w, h});
    auto* win = static_cast<FakeWindow*>(window);
    if (!win) return;
    win->frame = ChildWindowFrame(FakeScreens(), mainWindow, x, y, w, h);
    win->decorationW = win->decorationH = 0;
    win->broughtToFront = true;
}

bool MacRunChildWindowDrag(WindowHandle window, std::function<bool(int, int)> onMove,
                           std::function<void(bool)> onHover) {
    ChildrenState& s = State();
    auto* win = static_cast<FakeWindow*>(window);
    if (!win || !s.dragButtonDown || s.dragPath.empty()) return false;
    s.dragButtonDown = false;
    const ScreenRect origin = win->frame;
    auto next = [&s] {
        DragSample p = s.dragPath.front();
        if (s.dragPath.size() > 1) s.dragPath.pop_front();
        else s.dragPath.front().released = true;  // a path that runs out lets go where it ends
        return p;
    };
    auto moveBy = [&](int dx, int dy) {
        win->frame.x = origin.x + dx;
        win->frame.y = origin.y + dy;
    };
    return RunWindowDragLoop(s.dragStartX, s.dragStartY, next, moveBy, onMove, onHover);
}
