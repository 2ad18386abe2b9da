// Recording doubles of the timeline editor's window and process operations.
#include <map>
#include <set>

#include "platform/fake/FakeTimelineWindow.h"
#include "platform/mac/MacTimelineWindow.h"

namespace {

struct TimelineFakeState {
    std::map<WindowHandle, std::function<bool()>> guards;
    std::vector<int> activated;
    std::set<int> editors;
};

TimelineFakeState& State() {
    static TimelineFakeState state;
    return state;
}

FakeWindow* AsFake(WindowHandle window) { return static_cast<FakeWindow*>(window); }

}  // namespace

bool FakeRequestWindowClose(WindowHandle window) {
    auto it = State().guards.find(window);
    return it == State().guards.end() || !it->second || it->second();
}

std::vector<int> FakeActivatedProcesses() { return State().activated; }

void FakeSetTimelineEditorProcess(int pid, bool isEditor) {
    if (isEditor)
        State().editors.insert(pid);
    else
        State().editors.erase(pid);
}

void MacSetUpTimelineWindow(WindowHandle window, int w, int h, bool zoomed, int minW, int minH) {
    FakeWindow* win = AsFake(window);
    if (!win) return;
    const ScreenRect visible = FakeScreens().empty() ? ScreenRect{} : FakeScreens()[0].visible;
    win->frame = TimelineWindowFrame(visible, win->decorationW, win->decorationH, w, h, minW, minH);
    if (zoomed) win->zoomed = true;
    win->broughtToFront = true;
}

void MacGetWindowContentSize(WindowHandle window, int& w, int& h, bool& zoomed) {
    FakeWindow* win = AsFake(window);
    if (!win) return;
    w = win->frame.w - win->decorationW;
    h = win->frame.h - win->decorationH;
    zoomed = win->zoomed;
}

void MacInstallCloseGuard(WindowHandle window, std::function<bool()> shouldClose) {
    if (window) State().guards[window] = std::move(shouldClose);
}

void MacActivateProcess(int pid) { State().activated.push_back(pid); }

bool MacProcessIsTimelineEditor(int pid) { return State().editors.count(pid) > 0; }
