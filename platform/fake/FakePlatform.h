// Test doubles of the environment, windows, dialogs, lifecycle and folder watching. They record
// what they were asked; windows are FakeWindow structs placed over scripted screens by the same
// arithmetic as the real layer; dialogs answer from a script. The data folder, the instance lock,
// the login entry and the file shims are the real ones (they follow HOME). Single-threaded use,
// except MacWatchDirectory's callbacks, which FakeFireDirectoryChange calls on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/mac/MacPlatform.h"

// A window: pass &window as the WindowHandle.
struct FakeWindow {
    ScreenRect frame;          // title bar included, ScreenPoints
    int decorationW = 0;       // frame size less content size
    int decorationH = 28;
    bool zoomed = false;
    bool onTop = false;
    bool miniaturized = false;
    bool broughtToFront = false;
};

// One dialog the code opened.
struct FakeDialogRequest {
    std::string kind;          // "open" or "save"
    std::string defaultName;   // save: the preset name field
    std::string ext;
};

// Clears every record and script; one 1440x900 screen with a 25-point top bar; permissions
// granted; no bundle.
void FakePlatformReset();
// The screens, primary first; tests replace them.
std::vector<ScreenArea>& FakeScreens();

// Answers for the next dialogs, in order; a dialog with no scripted answer is cancelled ("").
void FakeScriptOpenAnswer(const std::string& path);
void FakeScriptSaveAnswer(const std::string& path);
std::vector<FakeDialogRequest> FakeDialogRequests();
std::vector<std::string> FakeAlerts();

void FakeSetPermissions(bool accessibilityTrusted, bool listenEventAllowed);
// Permission prompts and panes asked for, in order: "promptAccessibility", "requestListenEvent",
// "pane:<which>", "softwareUpdate".
std::vector<std::string> FakePermissionRequests();
// The addresses MacOpenUrl opened (invalid ones are never opened).
std::vector<std::string> FakeOpenedUrls();
// What MacBundleIdentifier, MacResourceDir and the login item's executable path answer.
void FakeSetBundle(const std::string& bundleId, const std::string& resourceDir,
                   const std::string& executablePath);
bool FakeLatencyActivityBegun();
bool FakeOtherInstanceActivated();
void FakeSetDoubleClickInterval(double seconds);
void FakeSetWindowNumberAt(int64_t number);

// The main menu's application name ("" until installed).
std::string FakeMainMenuName();
// The window given to MacInstallLifecycleHooks (null until installed).
WindowHandle FakeLifecycleWindow();
// Deliver the lifecycle notices; terminate calls onTerminate only the first time (no exit).
void FakeFireGeometryChanged();
void FakeFireTerminate();
void FakeFireSessionLocked();
// Calls the display-loss handler, as the first thread to find the display gone would.
void FakeFireDisplayLost();
void FakeFireSessionUnlocked();
// What MacSessionLockedNow answers (false after a reset).
void FakeSetSessionLockedNow(bool locked);

// Folders given to MacWatchDirectory, in order.
std::vector<std::string> FakeWatchedDirectories();
// Calls the change callbacks of every watch of path.
void FakeFireDirectoryChange(const std::string& path);
// The file names watched in folder with MacWatchFolderFiles (any thread; kept across resets).
std::vector<std::string> FakeWatchedFolderFiles(const std::string& folder);
// Calls the callbacks of every watch of that file, on the caller's thread.
void FakeFireFolderFileChange(const std::string& folder, const std::string& name);
