// Files opened with the application (its command line here, and the paths a second start
// forwards) and files dropped on the main window's web view, handed to one handler that the
// application installs. Paths that arrive before the handler exists are queued and delivered,
// in arrival order, in one call once it does. Main process only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/mac/MacPlatform.h"

// Gets a non-empty list of absolute UTF-8 paths, in the order they came; always on the UI thread.
using OpenedFilesHandler = std::function<void(const std::vector<std::string>& paths)>;

// The first call of the main process, before anything else: queues the files it was started
// with (OpenedPathsFromArguments). UI thread.
void MacPrepareFileOpenHandling(const std::vector<std::string>& launchPaths);
// Installs onFiles once, delivers the queue to it from a later turn of the UI loop, and puts a
// drop target on the window's web view. A second call does nothing. UI thread.
void MacInstallFileOpenHandlers(WindowHandle window, OpenedFilesHandler onFiles);
// Files opened while the process runs (a second start's forwarded paths; paths that are not
// absolute are dropped). Any thread: they reach the handler on the UI thread, behind everything
// queued before them.
void MacOpenFiles(const std::vector<std::string>& paths);

// The files of the main mode's command line: every argument that is not an option ("--..."),
// plain paths made absolute against cwd, file:// URIs percent-decoded; other URIs are skipped.
std::vector<std::string> OpenedPathsFromArguments(const std::vector<std::string>& args, const std::string& cwd);
// The local path of a file URI ("file:///p", "file://localhost/p", "file:/p"; the scheme in any
// case), percent-decoded, without query or fragment; "" for anything else, another host, a bad
// escape or an encoded NUL.
std::string FileUriToPath(const std::string& uri);
// The extension, compared without regard to case, is "plmtheme" or "plmmacro".
bool HasOurExtension(const std::string& path);

// ---- Defined by the platform (platform/linux, platform/fake) ----

// Runs task on the UI thread in a later turn of its loop, in posting order. Any thread.
void MacPostToMainQueue(std::function<void()> task);
// A drop target for file lists on the window's web view (the window's child), ahead of the web
// view's own: while files hover it shows a copy when wants(paths), else that they cannot be
// dropped; a drop hands the local paths to onDrop, whose answer says whether it was taken. Drops
// that are not file lists (text, links) go on to the web view. UI thread.
void MacInstallFileDropTarget(WindowHandle window, std::function<bool(const std::vector<std::string>&)> wants,
                              std::function<bool(const std::vector<std::string>&)> onDrop);
