// Application environment, windows, dialogs, lifecycle, folder watching and file shims.
// Portable callers reach the system only through these functions. The real ones are defined in
// platform/linux (X11, GTK 4, Linux calls), the recording doubles in platform/fake; the rules
// that need no system (placement arithmetic, the instance lock, the login entry) live in
// platform/mac/MacPlatform.cpp and are shared by both.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// A rectangle in ScreenPoints (top-left corner, y down).
struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// ---- Application environment ----

// The per-user data folder: $XDG_DATA_HOME/Pelmora, else $HOME/.local/share/Pelmora. Created
// with its parents on the first call and set to mode 0700; the same string for the life of the
// process. Any thread.
std::string MacDataDir();
// The bundle's resource folder (<bundle>/Contents/Resources, found from the running executable);
// "." when the executable does not sit in a bundle.
std::string MacResourceDir();
// The bundle identifier (the build setting); "" when the executable does not sit in a bundle.
std::string MacBundleIdentifier();
// Takes the single-instance lock ("instance.lock" in the data folder, an exclusive flock held
// until the process ends). true when this process holds it, false when another process does.
// A lock file that cannot be opened counts as taken. A second call returns true at once.
bool MacAcquireSingleInstanceLock();
// Brings the running instance (the holder of the lock) to the front; nothing when none is found.
void MacActivateOtherInstance();
// Asks the system for fine timer precision for the rest of the process (once). Call before the
// engine threads start: they inherit it.
void MacBeginLatencyCriticalActivity();
// The major version of the system's web engine, 0 when it cannot be read (always 0 here).
int MacWebKitMajorVersion();
// The process may synthesize input: a display opens and has XTEST.
bool MacAccessibilityTrusted();
// Asks for the synthesis permission; the system has no prompt here, so nothing happens.
void MacPromptAccessibility();
// The process may watch input: the display has XInput 2.1 or later. Never prompts.
bool MacListenEventAllowed();
// Asks for the input-watching permission; answers MacListenEventAllowed().
bool MacRequestListenEvent();
// Opens the settings pane of a permission ("input": input watching; any other text: synthesis).
// There are no such panes here: nothing happens.
void MacOpenPrivacyPane(const std::string& which);
// Opens the system's software-update pane; there is none here: nothing happens.
void MacOpenSoftwareUpdate();
// The settings application's name as the pages word it.
const char* MacSettingsAppName();
// Opens a web or settings address with the desktop's default handler (xdg-open, started with an
// argument vector, never a shell). Nothing when url is not a valid absolute address.
void MacOpenUrl(const std::string& url);
// Writes (on) or removes (off) the login item: the autostart entry
// $XDG_CONFIG_HOME/autostart/<bundle id>.desktop (else ~/.config/autostart/...). The file is
// rewritten only when its bytes differ. Nothing without a bundle identifier; failures are silent.
void MacApplyLaunchAtLogin(bool on);
void PlatformApplyLaunchOnStartup(bool on);
// The user's double-click interval in seconds (GTK's gtk-double-click-time, cached). Cheap;
// callable from any thread; 0.4 until the UI thread has read the setting.
double MacDoubleClickInterval();
// Restricts GDK to its X11 backend. Call before GTK starts (before the first window).
void MacSelectX11Backend();

// ---- Windows (UI thread only) ----

// A native window (the GtkWindow*); null means no window, and every window operation does
// nothing when given null.
using WindowHandle = void*;

// The main window; null until it exists and again once the run loop has returned. UI thread.
// Defined by the application's start-up.
extern WindowHandle g_MasterWindow;

// The frame's top-left corner (title bar included) in ScreenPoints (origin top-left of the
// primary screen, y down) and the frame's size; zoomed = maximised. Outputs untouched for null.
void MacGetWindowPlacement(WindowHandle window, int& x, int& y, int& w, int& h, bool& zoomed);
// Restores a saved placement, cut to the visible area of the screen that holds its corner;
// nothing when the corner is off every screen or w or h is below 1.
void MacRestoreWindowPlacement(WindowHandle window, int x, int y, int w, int h, bool zoomed);
// Sets the content size to w by h, the height cut to the screen's visible height less 20 points
// and the title bar, keeping the top edge (moved up when the bottom would pass the visible area).
void MacResizeWindowClamped(WindowHandle window, int w, int h);
// Keeps the window above others (_NET_WM_STATE_ABOVE) when on.
void MacSetAlwaysOnTop(WindowHandle window, bool on);
// MacSetAlwaysOnTop(g_MasterWindow, on) when the main window exists, else nothing.
void PlatformApplyAlwaysOnTop(bool on);
void MacMiniaturize(WindowHandle window);
// Activates the window, above other applications' windows.
void MacBringToFront(WindowHandle window);
// The X id of the topmost client window at a ScreenPoint (any application), 0 when there is
// none. Any thread: it uses a connection of its own.
int64_t MacWindowNumberAt(double x, double y);
// Installs the main menu's shortcuts on every window of the process: Ctrl+Q quits (the
// will-terminate hook, then exit), Ctrl+W closes the focused window, Ctrl+M minimises it.
// The edit keys stay the web view's own.
void MacInstallMainMenu(const std::string& appName);
// Lifecycle notices, each called on the UI thread through a wrapper that catches:
// onGeometry after the window was moved or resized (debounced) and when it is about to close;
// onTerminate once, on SIGTERM, SIGINT or SIGHUP or the quit shortcut, after which the
// process exits with status 0; onLocked when the session locks and onUnlocked when it unlocks
// (the session bus's screen saver or logind, where available). A second call does nothing.
// Once the window is destroyed (closed) the hooks forget it, and g_MasterWindow is cleared
// when it names it, so nothing reads a destroyed window.
void MacInstallLifecycleHooks(WindowHandle window, std::function<void()> onGeometry,
                              std::function<void()> onTerminate, std::function<void()> onLocked,
                              std::function<void()> onUnlocked = {});
// Calls onLost when the display connection is gone (the X server ended, the session logged out),
// once, on the thread that finds it first, from inside Xlib: onLost must end the process and
// never touch the display. A thread that finds the loss meanwhile waits for that end. Call it
// after the window's display is open (it replaces the toolkit's handler, which exits at once).
void MacInstallDisplayLossHandler(std::function<void()> onLost);
// Calls onFatal when a library raises a fatal error (GLib's g_error, in any log domain), on the
// raising thread, before the message is written and the process aborts as it would have; onFatal
// must return within a bound of its own, whatever locks that thread holds. Once per process: a
// second call does nothing.
void MacInstallFatalErrorHandler(std::function<void()> onFatal);
// Whether the session is locked now, as logind (the session's LockedHint) and the screen
// saver (GetActive) report it; false when neither can be asked. Blocks for the bus round
// trips (a few ms, half a second at most); never call it on the tap thread.
bool MacSessionLockedNow();
// A modal alert titled "Pelmora" with text and one "OK" button; returns when dismissed.
void MacShowAlert(const std::string& text);

// ---- Dialogs (UI thread only, modal) ----

// An open panel for one file of extension ext (no dot); the path, or "" when cancelled.
std::string MacChooseFileToOpen(const std::string& ext);
// A save panel preset to defaultName ("" when not valid UTF-8), for extension ext; the path
// with ".ext" appended when the chosen name lacks it, or "" when cancelled.
std::string MacChooseSaveFile(const std::string& defaultName, const std::string& ext);

// ---- Folder watching ----

// Calls onChange once per batch of changes in the folder (entries created, deleted, renamed or
// written, or the folder itself moved), for the rest of the process, on a serial thread of its
// own (hand UI work to the UI thread). Nothing when the folder cannot be watched.
void MacWatchDirectory(const std::string& path, std::function<void()> onChange);
// Calls onChange(name) when a file of the folder named one of names is created, written and
// closed, renamed in or out, or deleted: once per name and batch of changes, for the rest of the
// process, on a thread of its own (hand UI work to the UI thread). Changes to other entries cost
// the thread a wake-up only. The folder removed or moved away and made again under its path is
// watched again; every name is reported when it goes, when it comes back and when changes may
// have been lost (the platform's event queue overflowed). false when the folder cannot be watched.
bool MacWatchFolderFiles(const std::string& folder, const std::vector<std::string>& names,
                         std::function<void(const std::string& name)> onChange);

// ---- Child processes and their windows ----
// A process id of 0 means no process. Process operations: any thread.

// Starts this executable with "--child" and arg (a pop-out panel); its pid, or 0.
int MacSpawnChild(const std::string& arg);
// Reaps the child without blocking: true when it has ended (now reaped), or when pid is not a
// child of this process (ECHILD); false while it runs and on any other failure.
bool MacChildHasExited(int pid);
// kill(pid, sig) when pid >= 1, else nothing.
void MacSignalChild(int pid, int sig);
// Starts this executable with "--timeline" and mainPid; a detached thread reaps it. Its pid, or 0.
int MacSpawnTimelineEditor(int mainPid);
// pid >= 1 names a live process we may signal whose executable is ours.
bool MacProcessIsThisApp(int pid);
// Brings the windows of process pid to the front; nothing when it has none.
void MacActivateProcess(int pid);
// Panel processes, first thing (before any other thread or window): asks for SIGTERM when the
// parent ends and keeps SIGUSR1 free for theme notices; false when the parent is already gone
// (we were handed on) or is not a process of this executable.
bool MacPreparePanelProcess();
// Panel processes: SIGUSR1 no longer ends the process; onChanged runs on the UI thread for
// every SIGUSR1 (signals close together may arrive as one call).
void MacOnThemesChangedSignal(std::function<void()> onChanged);

// UI thread only; a null window does nothing.
// The pop-out panel window: no decorations, content w by h, top-left at (x, y) in ScreenPoints,
// or centred when x or y is INT_MIN, wholly on the screen that holds the main window (its
// frame mainWindow, when known); see ChildWindowFrame. Then brought to the front.
void MacSetUpChildWindow(WindowHandle window, int x, int y, int w, int h,
                         const std::optional<ScreenRect>& mainWindow);
// Moves the window with the pointer while the left button is held. onMove(x, y) tells whether
// the pointer (ScreenPoint) is over the drop target; onHover(answer) is called when that
// changes, and with false at the release when it was true. true when dropped on the target;
// false at once when the left button is not down.
bool MacRunChildWindowDrag(WindowHandle window, std::function<bool(int, int)> onMove,
                           std::function<void(bool)> onHover);
// The timeline editor window: resizable, minimum content minW by minH, content w by h cut to the
// visible area, centred, maximised when zoomed; then brought to the front.
void MacSetUpTimelineWindow(WindowHandle window, int w, int h, bool zoomed, int minW, int minH);
// The content size and whether the window is maximised; outputs untouched for null.
void MacGetWindowContentSize(WindowHandle window, int& w, int& h, bool& zoomed);
// Closing the window (window manager, shortcut) first asks shouldClose; false keeps it open.
void MacInstallCloseGuard(WindowHandle window, std::function<bool()> shouldClose);

// ---- File shims (any thread) ----

bool PlatformFileExists(const std::string& path);
// Copies the file's data only (a new file gets the default mode); false on failure, and false
// when src and dst are the same file (it is left untouched).
bool PlatformCopyFile(const std::string& src, const std::string& dst);
bool PlatformDeleteFile(const std::string& path);
// Writes text to a new file beside path (path + ".tmp-XXXXXX"), flushes it to disk and renames
// it over path, so that a reader, a crash part-way or a power cut sees either the old text or the
// new one in full. On failure path is left as it was, the new file is removed and false is
// returned.
bool PlatformReplaceFile(const std::string& path, const std::string& text, mode_t mode = 0644);
// Removes from folder the temporaries of PlatformReplaceFile that a kill between their creation
// and their rename left behind: regular files named NAME.tmp-XXXXXX, with six letters or digits
// for the Xs. Nothing else is touched, links and folders of that name included.
void PlatformRemoveReplaceTemporaries(const std::string& folder);
const char* PlatformPathSeparator();

// What PlatformReadRegularFile found.
enum class RegularFileRead { kRead, kCannotOpen, kNotRegular, kTooLarge, kReadFailed };
// The reader of every file that comes from outside (macros, themes): reads all of path into text
// when it is a regular file (a symlink to one counts) of at most maxBytes. It opens without
// blocking, so a FIFO or a device is refused at once and never waited on, and it checks the
// size before it allocates (an allocation that fails counts as too large). A file whose size or
// modification time changed while it was read is refused (kReadFailed). text is only changed by
// a read that succeeds.
RegularFileRead PlatformReadRegularFile(const std::string& path, size_t maxBytes, std::string& text);
// Every read(2) of PlatformReadRegularFile. Tests replace it to change the file while it is read.
extern ssize_t (*g_RegularFileRead)(int fd, void* buffer, size_t size);

// ---- Rules shared by the real layer and the doubles (platform/mac/MacPlatform.cpp) ----

// One screen: its full frame and its visible area (without panels and docks).
struct ScreenArea {
    ScreenRect frame;
    ScreenRect visible;
};

// The frame to give a window restoring the saved placement, over the screens in order (the
// primary first); nullopt when w or h is below 1 or the corner is more than 1 point off every
// screen. The height and width are cut to the visible area, the window moved up to keep its
// bottom inside it; x stays as saved.
std::optional<ScreenRect> RestoredWindowFrame(const std::vector<ScreenArea>& screens, int x, int y,
                                              int w, int h);
// The frame for content w by h of a window with the given frame and decoration (frame size less
// content size), on a screen with the given visible area; nullopt when w or h is below 1 or the
// visible height leaves no room.
std::optional<ScreenRect> ClampedResizeFrame(const ScreenRect& frame, int decorationW,
                                             int decorationH, const ScreenRect& visible, int w,
                                             int h);
// The screen that holds most of frame; the first (primary) when it meets none; -1 for no screens.
int ScreenIndexForFrame(const std::vector<ScreenArea>& screens, const ScreenRect& frame);

// The frame of a panel window with content w by h (it has no decoration), over the screens in
// order (the primary first): on the screen that holds most of mainWindow; without it, the one
// that holds most of the asked frame, else the primary. Its top-left corner is (x, y) moved as
// little as needed to keep the frame inside that screen's visible area (at its top-left corner
// when the frame is larger), or the frame is centred there when x or y is INT_MIN. Without
// screens: at (x, y), or centred on (0, 0).
ScreenRect ChildWindowFrame(const std::vector<ScreenArea>& screens, const std::optional<ScreenRect>& mainWindow,
                            int x, int y, int w, int h);
// One pointer reading during a window drag: a ScreenPoint, and whether the left button is up.
struct DragSample {
    int x = 0, y = 0;
    bool released = false;
};
// The loop of MacRunChildWindowDrag over the platform's readings, which next() blocks for (one
// per pointer move or release). Each reading first moves the window by the pointer's travel
// since (startX, startY) (moveBy), then asks onMove whether the pointer is over the drop target
// and calls onHover when that answer changes; at the release, onHover(false) when it was true.
// true when released over the target.
bool RunWindowDragLoop(int startX, int startY, const std::function<DragSample()>& next,
                       const std::function<void(int, int)>& moveBy,
                       const std::function<bool(int, int)>& onMove,
                       const std::function<void(bool)>& onHover);

// One output of the window system's screen layout, in its own coordinates: the top-left corner,
// whether it shows a picture (is lit) and whether the user made it the primary one.
struct ScreenOutput {
    int x = 0, y = 0;
    bool lit = false;
    bool primary = false;
};
// The origin of ScreenPoints in the window system's coordinates, the one rule for synthesis,
// capture, window placement and window-at-point: the top-left corner of the primary output
// when it is lit, else of the first lit output in list order, else (0, 0).
void ScreenOriginOf(const std::vector<ScreenOutput>& outputs, int& x, int& y);

// The data folder's path from the environment (no folder is created).
std::string DataDirPathFromEnvironment();
// Creates path and its missing parents, each new one with mode 0700; true when path is a folder.
bool CreateDirectories(const std::string& path);
// <bundle>/Contents/Resources when exePath is <bundle>/Contents/MacOS/<name>; "" otherwise.
std::string BundleResourceDirFor(const std::string& exePath);
// Takes the exclusive lock on dir/instance.lock (see MacAcquireSingleInstanceLock).
bool LockInstanceFile(const std::string& dir);
// The process holding an flock on the file (device major, minor, inode) in /proc/locks text;
// 0 when none.
int LockHolderPid(const std::string& procLocks, unsigned devMajor, unsigned devMinor,
                  unsigned long long inode);
// The autostart entry for an executable: a desktop entry whose Exec= is the quoted path.
std::string AutostartEntryText(const std::string& exePath);
// The Exec= value for exePath: quoted and escaped by the desktop-entry rules.
std::string AutostartExecValue(const std::string& exePath);
// The autostart entry's path for a bundle identifier, from the environment.
std::string AutostartEntryPath(const std::string& bundleId);
// Writes or removes the login item of bundleId for exePath (the work of MacApplyLaunchAtLogin).
void ApplyLaunchAtLoginFor(const std::string& bundleId, const std::string& exePath, bool on);
// A valid absolute address: a scheme, ':' and only address characters (escapes well formed).
bool IsOpenableUrl(const std::string& url);
// text when it is valid UTF-8, else "".
std::string ValidUtf8OrEmpty(const std::string& text);
// path with "." + ext appended unless its file name already ends so (case-insensitive);
// "" stays "".
std::string WithExtension(const std::string& path, const std::string& ext);
