#include "app/MainProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "app/Bindings.h"
#include "app/OpenedFiles.h"
#include "app/CurrentTheme.h"
#include "app/PageBridge.h"
#include "app/StatusWatch.h"
#include "app/PageLoad.h"
#include "app/PageProcess.h"
#include "app/Permissions.h"
#include "app/TestHook.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "engine/Recording.h"
#include "engine/Signals.h"
#include "engine/Threads.h"
#include "panels/MacIpc.h"
#include "panels/Panels.h"
#include "persistence/AppSettings.h"
#include "persistence/SessionFile.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacKeys.h"
#include "platform/mac/MacOpenedFiles.h"
#include "platform/mac/MacPlatform.h"
#include "themes/Themes.h"
#include "update/Updater.h"

WindowHandle g_MasterWindow = nullptr;

namespace {

std::atomic<bool> g_ShutDownDone{false};

// A second start waits this long in all for the running instance's server, which starts
// after the instance lock is taken.
constexpr std::chrono::seconds kHandOverWait{5};
// Once the display is gone, the saves and stops it needs no display for get this long.
constexpr std::chrono::seconds kDisplayLostWait{10};
// Once a library has raised a fatal error, the recording's end and the session save get this long.
constexpr std::chrono::seconds kFatalErrorSaveWait{5};

const char kWindowTitle[] = "Pelmora (Amber Version 1.0.1)";
const char kMenuAppName[] = "Pelmora Amber";

// Reads the main window's placement into the saved-placement globals; false when nothing was stored.
bool StoreWindowPlacement() {
    if (!g_MasterWindow) return false;
    int x = 0, y = 0, w = 0, h = 0;
    bool zoomed = false;
    MacGetWindowPlacement(g_MasterWindow, x, y, w, h, zoomed);
    if (w <= 0 || h <= 0) return false;
    g_SavedWindowX = x;
    g_SavedWindowY = y;
    g_SavedWindowWidth = w;
    g_SavedWindowHeight = h;
    g_SavedMaximized = zoomed;
    g_HasSavedWindowPos = true;
    return true;
}

void ShowFirstPage(Webview* w) {
    const std::string bootMode = ChooseFirstPage(MacWebKitMajorVersion());
    if (bootMode.empty()) LoadMainUi(w);
    else LoadBootPage(w, bootMode);
}

// The saved state and the platform services the engine needs, in start-up order.
void LoadStateAndPrepareServices() {
    CleanupUpdateTempFiles();
    // What a kill part-way through a state file's replacement left behind.
    PlatformRemoveReplaceTemporaries(MacDataDir());
    g_SessionStateFilePath = MacDataDir() + "/session.dat";
    if (!LoadSessionState()) {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.push_back(MacroProfile{kDefaultProfileName, "", {}});
        MarkSessionChanged();
    }
    EnsureDefaultProfileExists();
    LoadAppSettings();
    MacApplyLaunchAtLogin(g_LaunchOnStartup);
    // A hand-edited "theme.txt" is held to the rule "setTheme" applies.
    const std::string theme = LoadThemeFromFile();
    SetCurrentTheme(IsThemeKeyText(theme) ? theme : kDefaultThemeKey);
    ScanCustomThemes();
    MacWatchDirectory(GetThemesDirPath(), ThemesFolderWatchCallback);
    MacBeginLatencyCriticalActivity();
    MacKeysWatchLayout();
    MacInputInit();
}

// The engine cannot work without its threads: undo a partial start and report it.
bool StartEngineThreads() {
    try {
        StartThreads();
        return true;
    } catch (const std::system_error&) {
        g_AppRunning.store(false);
        WakeAllEngineThreads();
        JoinThreads();
        std::fputs("Pelmora could not start its engine threads (the system refused to create a thread).\n", stderr);
        return false;
    }
}

void CreateMainWindow(Webview* w) {
    g_MasterWindow = WebviewWindow(w);
    OpenMainEvalChannel(w);
    WebviewSetTitle(w, kWindowTitle);
    MacInstallMainMenu(kMenuAppName);
    WebviewSetSize(w, 420, 560, WebviewHint::None);
    WebviewInit(w, kPageInitScript);
    RegisterMainBindings(w);
    TestHookRegister(w);
    KeepPageAlive(w, "main window", [w] { ShowFirstPage(w); }, [w] {
        g_MainPageReady.store(false);
        WebviewSetHtml(w, kMainPageStoppedHtml);
    });
}

void PlaceMainWindow() {
    if (g_HasSavedWindowPos)
        MacRestoreWindowPlacement(g_MasterWindow, g_SavedWindowX, g_SavedWindowY, g_SavedWindowWidth,
                                  g_SavedWindowHeight, g_SavedMaximized && !g_StartMinimized);
    SaveGeometry();
    if (g_AlwaysOnTop) MacSetAlwaysOnTop(g_MasterWindow, true);
    if (g_StartMinimized) MacMiniaturize(g_MasterWindow);
    else MacBringToFront(g_MasterWindow);
}

// A second start: each path to the running instance, one request per path. False, after naming
// it on stderr, for any path that could not be handed over.
bool HandOverOpenedFiles(const std::vector<std::string>& paths) {
    const auto deadline = std::chrono::steady_clock::now() + kHandOverWait;
    bool all = true;
    for (const std::string& path : paths) {
        const auto left = std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        const IpcDelivery result = SendIPCMessageWaitingForServer(kOpenFileIpcCommand, path, left);
        if (result == IpcDelivery::kDelivered) continue;
        all = false;
        const std::string why =
            result == IpcDelivery::kTooLong
                ? "its path is too long: " + std::to_string(path.size()) + " bytes, at most " +
                      std::to_string(kIpcMaxRequestBytes - std::strlen(kOpenFileIpcCommand) - 1)
                : result == IpcDelivery::kNoServer ? "it does not answer" : "it did not take the file";
        std::fprintf(stderr, "Pelmora could not hand this file to the running Pelmora (%s): %s\n", why.c_str(),
                     path.c_str());
    }
    return all;
}

// What the shut-down does that needs no display: the recording finished and the session saved,
// the panels ended, the socket removed. Editors end by themselves: they lose the display too, or
// they see this process gone and ask about their unsaved edits.
void SaveAndStopWithoutDisplay() {
    g_UpdateInstallCancel.store(true);  // no lock: a thread holding it may be stuck in the display
    FinishRunningRecording();
    SaveSessionStateWaiting();
    g_AppRunning.store(false);
    EndAllPanels();
    MacStopIpcServer();
}

// Runs work on a thread of its own and waits for it at most bound, so that a lock the calling
// thread holds can delay the caller, never stop it; work left unfinished goes on until the
// process ends. True when it finished in time. std::system_error when no thread can be made.
bool RunOnOwnThreadWithin(void (*work)(), std::chrono::steady_clock::duration bound) {
    const auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([work, done] {
        work();
        done->store(true);
    }).detach();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done->load();
}

// The display went away: runs on whichever thread found it, inside the display library, which
// must not be returned to.
[[noreturn]] void ShutDownWithoutDisplay() {
    std::fputs("Pelmora lost its X display: it saves the session and quits.\n", stderr);
    bool done = true;
    try {
        done = RunOnOwnThreadWithin(SaveAndStopWithoutDisplay, kDisplayLostWait);
    } catch (const std::system_error&) {
        SaveAndStopWithoutDisplay();  // no thread to spare: on this one, come what may
    }
    if (!done) std::fputs("Pelmora could not finish saving before it quit.\n", stderr);
    std::fflush(nullptr);
    _exit(1);
}

// What a fatal error leaves time for: the recording and the session saved, the tools and the
// playback told to end, and every key and button they hold let go, as X keeps them down after
// the process is gone.
void SaveAndReleaseBeforeFatalError() {
    FinishRunningRecording();
    SaveSessionStateWaiting();
    g_AppRunning.store(false);
    WakeAllEngineThreads();
    MacReleaseAllHeldInput();
}

// A library raised a fatal error (a web process that died before it was set up, say), on any
// thread, which may hold profileMutex: GLib aborts the process once this returns. Nothing is
// saved on the raising thread itself, so that a lock it holds costs kFatalErrorSaveWait at most.
void SaveBeforeFatalError() {
    static std::atomic<bool> raised{false};
    if (raised.exchange(true)) return;  // one raised by the save itself: GLib ends the process now
    std::fputs("Pelmora hit a fatal error in a system library: it saves the session and quits.\n", stderr);
    bool done = false;
    try {
        done = RunOnOwnThreadWithin(SaveAndReleaseBeforeFatalError, kFatalErrorSaveWait);
    } catch (const std::system_error&) {
    }
    if (!done) std::fputs("Pelmora could not finish saving before it quit.\n", stderr);
    std::fflush(nullptr);
}

// The will-terminate road: the platform ends the process after this returns; ending it here,
// right after the shut-down, keeps detached threads (update check, folder watcher) from ever
// running into globals that the exit would destroy.
void ShutDownAndExit() {
    ShutDown();
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

void SaveGeometry() {
    if (StoreWindowPlacement()) SaveAppSettings();
}

void CancelUpdates() {
    std::lock_guard<std::mutex> lock(g_UpdateUiMutex);
    g_UpdateInstallCancel.store(true);
}

void StartUpdateCheckThread() {
    try {
        std::thread(UpdateCheckThread).detach();
    } catch (const std::system_error&) {
        // No update check this run; everything else works without it.
    }
}

void ShutDown() {
    if (g_ShutDownDone.exchange(true)) return;
    CancelUpdates();
    SaveGeometry();  // nothing once the window is gone
    FinishRunningRecording();  // retimed as its stop would, before it is saved
    SaveSessionStateWaiting();
    g_AppRunning.store(false);
    triggerAutoClickStop.exchange(true);
    triggerKeySpamStop.exchange(true);
    ProcessSignals();
    MacStopInputTap();
    MacStopIpcServer();
    StopStatusWatch();
    EndAllPanels();
    WakeAllEngineThreads();
    JoinThreads();
    JoinThemeInstaller();
    JoinSkinLoader();
    // X keeps a key or button down after its client is gone: let go of anything still held.
    MacReleaseAllHeldInput();
}

void ThemesFolderWatchCallback() {
    using std::chrono::milliseconds;
    const int waitsMs[] = {300, 200, 200};
    for (int ms : waitsMs) {
        if (!g_AppRunning.load()) break;
        std::this_thread::sleep_for(milliseconds(ms));
        ScanCustomThemes();
    }
    if (g_AppRunning.load()) PostScriptToMainPage("if (window.onThemeFolderChanged) window.onThemeFolderChanged();");
    SignalAllPanels(SIGUSR1);
}

int RunMainProcess(const std::vector<std::string>& openedPaths) {
    MacPrepareFileOpenHandling(openedPaths);
    if (!MacAcquireSingleInstanceLock()) {
        const bool handedOver = HandOverOpenedFiles(openedPaths);
        MacActivateOtherInstance();
        return handedOver ? 0 : 1;
    }
    // Each run shuts down once (the tests run the main process more than once).
    g_ShutDownDone.store(false);
    LoadStateAndPrepareServices();
    if (!StartEngineThreads()) return 1;
    MacStartIpcServer();
    MacInstallFatalErrorHandler(SaveBeforeFatalError);

    Webview* w = WebviewCreate();
    if (!w) {
        std::fputs("Pelmora could not open its window: it needs an X11 session (Xorg, or XWayland with DISPLAY set).\n",
                   stderr);
        ShutDown();
        return 1;
    }
    MacInstallDisplayLossHandler(ShutDownWithoutDisplay);
    CreateMainWindow(w);
    ShowFirstPage(w);
    PlaceMainWindow();
    MacInstallLifecycleHooks(g_MasterWindow, SaveGeometry, ShutDownAndExit, MacInputTapOnSessionLocked,
                             MacInputTapOnSessionUnlocked);
    MacInstallFileOpenHandlers(g_MasterWindow, HandleOpenedFiles);
    StartUpdateCheckThread();
    StartStatusWatch();
    TestHookStart();

    WebviewRun(w);

    CancelUpdates();
    SaveGeometry();
    g_MasterWindow = nullptr;
    CloseMainEvalChannel();
    WebviewDestroy(w);
    ShutDown();
    return 0;
}
