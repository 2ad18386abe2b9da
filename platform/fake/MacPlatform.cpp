// Recording doubles of the environment, window, dialog, lifecycle and folder-watch seam.
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "platform/fake/FakePlatform.h"

namespace {

struct FakeState {
    std::vector<ScreenArea> screens;
    std::deque<std::string> openAnswers, saveAnswers;
    std::vector<FakeDialogRequest> dialogs;
    std::vector<std::string> alerts, permissionRequests, urls, watched;
    std::multimap<std::string, std::function<void()>> watches;
    bool accessibility = true, listen = true, latency = false, terminated = false;
    bool otherActivated = false, sessionLockedNow = false;
    std::string bundleId, resourceDir = ".", exePath, menuName;
    double doubleClick = 0.5;
    int64_t windowNumber = 0;
    WindowHandle hookWindow = nullptr;
    std::function<void()> onGeometry, onTerminate, onLocked, onUnlocked, onDisplayLost;
};

FakeState& State() {
    static FakeState state = [] {
        FakeState s;
        s.screens = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};
        return s;
    }();
    return state;
}

FakeWindow* AsFake(WindowHandle window) { return static_cast<FakeWindow*>(window); }

void Call(const std::function<void()>& fn) {
    if (fn) fn();
}

}  // namespace

void FakePlatformReset() {
    State() = FakeState{};
    State().screens = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};
}
std::vector<ScreenArea>& FakeScreens() { return State().screens; }
void FakeScriptOpenAnswer(const std::string& path) { State().openAnswers.push_back(path); }
void FakeScriptSaveAnswer(const std::string& path) { State().saveAnswers.push_back(path); }
std::vector<FakeDialogRequest> FakeDialogRequests() { return State().dialogs; }
std::vector<std::string> FakeAlerts() { return State().alerts; }
void FakeSetPermissions(bool accessibilityTrusted, bool listenEventAllowed) {
    State().accessibility = accessibilityTrusted;
    State().listen = listenEventAllowed;
}
std::vector<std::string> FakePermissionRequests() { return State().permissionRequests; }
std::vector<std::string> FakeOpenedUrls() { return State().urls; }
void FakeSetBundle(const std::string& bundleId, const std::string& resourceDir,
                   const std::string& executablePath) {
    State().bundleId = bundleId;
    State().resourceDir = resourceDir;
    State().exePath = executablePath;
}
bool FakeLatencyActivityBegun() { return State().latency; }
bool FakeOtherInstanceActivated() { return State().otherActivated; }
void FakeSetDoubleClickInterval(double seconds) { State().doubleClick = seconds; }
void FakeSetWindowNumberAt(int64_t number) { State().windowNumber = number; }
std::string FakeMainMenuName() { return State().menuName; }
WindowHandle FakeLifecycleWindow() { return State().hookWindow; }
void FakeFireGeometryChanged() { Call(State().onGeometry); }
void FakeFireTerminate() {
    if (State().terminated) return;
    State().terminated = true;
    Call(State().onTerminate);
}
void FakeFireDisplayLost() { Call(State().onDisplayLost); }
void FakeFireSessionLocked() { Call(State().onLocked); }
void FakeSetSessionLockedNow(bool locked) { State().sessionLockedNow = locked; }
bool MacSessionLockedNow() { return State().sessionLockedNow; }
void FakeFireSessionUnlocked() { Call(State().onUnlocked); }
std::vector<std::string> FakeWatchedDirectories() { return State().watched; }
void FakeFireDirectoryChange(const std::string& path) {
    auto range = State().watches.equal_range(path);
    std::vector<std::function<void()>> callbacks;
    for (auto it = range.first; it != range.second; ++it) callbacks.push_back(it->second);
    for (auto& fn : callbacks) Call(fn);
}

// ---- the seam ----

std::string MacResourceDir() { return State().resourceDir; }
std::string MacBundleIdentifier() { return State().bundleId; }
void MacActivateOtherInstance() { State().otherActivated = true; }
void MacBeginLatencyCriticalActivity() { State().latency = true; }
int MacWebKitMajorVersion() { return 0; }
bool MacAccessibilityTrusted() { return State().accessibility; }
void MacPromptAccessibility() { State().permissionRequests.push_back("promptAccessibility"); }
bool MacListenEventAllowed() { return State().listen; }
bool MacRequestListenEvent() {
    State().permissionRequests.push_back("requestListenEvent");
    return State().listen;
}
void MacOpenPrivacyPane(const std::string& which) {
    State().permissionRequests.push_back("pane:" + which);
}
void MacOpenSoftwareUpdate() { State().permissionRequests.push_back("softwareUpdate"); }
// Not the pages' own wording, so a test sees whether the name was replaced.
const char* MacSettingsAppName() { return "Fake Settings App"; }
void MacOpenUrl(const std::string& url) {
    if (IsOpenableUrl(url)) State().urls.push_back(url);
}
void MacApplyLaunchAtLogin(bool on) {
    ApplyLaunchAtLoginFor(State().bundleId, State().exePath, on);
}
double MacDoubleClickInterval() { return State().doubleClick; }
void MacSelectX11Backend() {}

void MacGetWindowPlacement(WindowHandle window, int& x, int& y, int& w, int& h, bool& zoomed) {
    FakeWindow* win = AsFake(window);
    if (!win) return;
    x = win->frame.x;
    y = win->frame.y;
    w = win->frame.w;
    h = win->frame.h;
    zoomed = win->zoomed;
}

void MacRestoreWindowPlacement(WindowHandle window, int x, int y, int w, int h, bool zoomed) {
    FakeWindow* win = AsFake(window);
    if (!win) return;
    auto frame = RestoredWindowFrame(State().screens, x, y, w, h);
    if (!frame) return;
    win->frame = *frame;
    if (zoomed) win->zoomed = true;
}

void MacResizeWindowClamped(WindowHandle window, int w, int h) {
    FakeWindow* win = AsFake(window);
    if (!win) return;
    int index = ScreenIndexForFrame(State().screens, win->frame);
    ScreenRect visible = index < 0 ? ScreenRect{} : State().screens[index].visible;
    auto frame = ClampedResizeFrame(win->frame, win->decorationW, win->decorationH, visible, w, h);
    if (frame) win->frame = *frame;
}

void MacSetAlwaysOnTop(WindowHandle window, bool on) {
    if (FakeWindow* win = AsFake(window)) win->onTop = on;
}
void MacMiniaturize(WindowHandle window) {
    if (FakeWindow* win = AsFake(window)) win->miniaturized = true;
}
void MacBringToFront(WindowHandle window) {
    if (FakeWindow* win = AsFake(window)) {
        win->miniaturized = false;
        win->broughtToFront = true;
    }
}
int64_t MacWindowNumberAt(double, double) { return State().windowNumber; }
void MacInstallMainMenu(const std::string& appName) { State().menuName = appName; }

void MacInstallLifecycleHooks(WindowHandle window, std::function<void()> onGeometry,
                              std::function<void()> onTerminate, std::function<void()> onLocked,
                              std::function<void()> onUnlocked) {
    FakeState& s = State();
    s.hookWindow = window;
    s.onGeometry = std::move(onGeometry);
    s.onTerminate = std::move(onTerminate);
    s.onLocked = std::move(onLocked);
    s.onUnlocked = std::move(onUnlocked);
}

void MacInstallDisplayLossHandler(std::function<void()> onLost) { State().onDisplayLost = std::move(onLost); }
// Headless tests raise no GLib errors: the handler is exercised by the display tests.
void MacInstallFatalErrorHandler(std::function<void()>) {}

void MacShowAlert(const std::string& text) { State().alerts.push_back(ValidUtf8OrEmpty(text)); }

std::string MacChooseFileToOpen(const std::string& ext) {
    FakeState& s = State();
    s.dialogs.push_back({"open", "", ext});
    if (s.openAnswers.empty()) return "";
    std::string path = s.openAnswers.front();
    s.openAnswers.pop_front();
    return path;
}

std::string MacChooseSaveFile(const std::string& defaultName, const std::string& ext) {
    FakeState& s = State();
    s.dialogs.push_back({"save", ValidUtf8OrEmpty(defaultName), ext});
    if (s.saveAnswers.empty()) return "";
    std::string path = s.saveAnswers.front();
    s.saveAnswers.pop_front();
    return WithExtension(path, ext);
}

namespace {
// Watches of named files; set up and fired from any thread.
struct FileWatch {
    std::string folder;
    std::vector<std::string> names;
    std::function<void(const std::string&)> onChange;
};
std::mutex g_FileWatchMutex;
std::vector<FileWatch> g_FileWatches;
}  // namespace

bool MacWatchFolderFiles(const std::string& folder, const std::vector<std::string>& names,
                         std::function<void(const std::string& name)> onChange) {
    std::lock_guard<std::mutex> lock(g_FileWatchMutex);
    g_FileWatches.push_back({folder, names, std::move(onChange)});
    return true;
}

std::vector<std::string> FakeWatchedFolderFiles(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_FileWatchMutex);
    std::vector<std::string> names;
    for (const FileWatch& w : g_FileWatches)
        if (w.folder == folder) names.insert(names.end(), w.names.begin(), w.names.end());
    return names;
}

void FakeFireFolderFileChange(const std::string& folder, const std::string& name) {
    std::vector<std::function<void(const std::string&)>> callbacks;
    {
        std::lock_guard<std::mutex> lock(g_FileWatchMutex);
        for (const FileWatch& w : g_FileWatches)
            if (w.folder == folder && std::find(w.names.begin(), w.names.end(), name) != w.names.end())
                callbacks.push_back(w.onChange);
    }
    for (auto& fn : callbacks) fn(name);
}

void MacWatchDirectory(const std::string& path, std::function<void()> onChange) {
    State().watched.push_back(path);
    State().watches.emplace(path, std::move(onChange));
}
