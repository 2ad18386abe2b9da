// Entry point: the update self-test, then one of the three run modes.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/MainProcess.h"
#include "app/RunMode.h"
#include "platform/mac/MacOpenedFiles.h"
#include "panels/Panels.h"
#include "timeline/Timeline.h"
#include "update/Updater.h"

namespace {

// Without an X display the window cannot open; say why instead of failing silently.
bool HasX11Display() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        std::fputs("Pelmora needs an X11 session: this is a Wayland session without XWayland (DISPLAY is not set). "
                   "Log in to an Xorg session, or enable XWayland, and start Pelmora again.\n",
                   stderr);
    else
        std::fputs("Pelmora needs an X11 session: DISPLAY is not set. Start it from an Xorg desktop session.\n", stderr);
    return false;
}

// Ends the process right away once the run mode is done, so that detached threads that may
// still run (update check, folder watcher) never meet globals being destroyed by exit().
[[noreturn]] void EndProcess(int status) {
    std::fflush(nullptr);
    _exit(status);
}

void DropSignal(int) {}

}  // namespace

int main(int argc, char** argv) {
    // A panel hears of theme changes by SIGUSR1, which may come while it starts: it must never
    // take the default action (ending the process), so it is dropped before anything else runs.
    // By a handler that does nothing rather than by ignoring it: the web engine's processes that
    // the panel starts meanwhile would inherit the ignore (a handler is reset by exec).
    // It was spawned with SIGUSR1 blocked; from here the mask is empty.
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        struct sigaction drop {};
        drop.sa_handler = DropSignal;
        drop.sa_flags = SA_RESTART;
        sigemptyset(&drop.sa_mask);
        sigaction(SIGUSR1, &drop, nullptr);
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGUSR1);
        sigprocmask(SIG_UNBLOCK, &held, nullptr);
    }
    const RunModeChoice choice = ChooseRunMode(argc, argv);
    if (choice.manifestOverride) g_UpdateManifestOverride = *choice.manifestOverride;
    switch (choice.mode) {
        case RunMode::kSelfTestUpdate: {
            std::string report;
            const bool passed = SelfTestUpdate(choice.selfTestPath, report);
            std::fwrite(report.data(), 1, report.size(), stdout);
            std::fputs(passed ? "SELFTEST-UPDATE: ALL PASS\n" : "SELFTEST-UPDATE: FAILURES ABOVE\n", stdout);
            return passed ? 0 : 1;
        }
        case RunMode::kTimelineEditor:
            RunTimelineEditorWindow(choice.masterPid);
            EndProcess(0);
        case RunMode::kChildPanel:
            RunChildMode(choice.childArgument);
            EndProcess(0);
        case RunMode::kMain:
            break;
    }
    if (!HasX11Display()) return 1;
    char cwd[PATH_MAX];
    const std::vector<std::string> args(argv + 1, argv + argc);
    EndProcess(RunMainProcess(OpenedPathsFromArguments(args, getcwd(cwd, sizeof cwd) ? cwd : "")));
}
