// The process side of panels and the timeline editor on Linux: spawning this executable,
// reaping, signalling, telling our own processes apart, and the SIGUSR1 listener.
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <glib-unix.h>

#include "platform/linux/LinuxSpawn.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacPlatform.h"

extern char** environ;
// JavaScriptCore's choice of the signal its collector suspends threads with; exported by the
// library, declared only in its private headers.
extern "C" void JSConfigureSignalForGC(int signal);

namespace {

// The bundle's executable as the kernel knows it, so a child runs the very same file.
constexpr const char* kSelfExe = "/proc/self/exe";

int SpawnSelf(const std::vector<std::string>& args, int heldSignal = 0) {
    const std::string path = ExecutablePathOf(static_cast<int>(getpid()));
    if (path.empty()) return 0;
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    return static_cast<int>(SpawnProcess(kSelfExe, argv, false, heldSignal));
}

}  // namespace

pid_t SpawnProcess(const std::string& file, const std::vector<std::string>& args, bool searchPath,
                   int heldSignal) {
    if (args.empty()) return 0;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask, all;
    sigemptyset(&mask);
    if (heldSignal) sigaddset(&mask, heldSignal);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Descriptors are close-on-exec already; this also keeps out any a library left inheritable.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    int rc = searchPath ? posix_spawnp(&pid, file.c_str(), &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 && pid > 0 ? pid : 0;
}

void ReapInBackground(pid_t pid) {
    if (pid <= 0) return;
    try {
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the child is reaped by whoever inherits it once we exit.
    }
}

// A theme notice sent before the panel's main() ignores SIGUSR1 waits, blocked, instead of
// ending it (the loader and the libraries' start-up run first); main() unblocks it.
int MacSpawnChild(const std::string& arg) { return SpawnSelf({"--child", arg}, SIGUSR1); }

int MacSpawnTimelineEditor(int mainPid) {
    int pid = SpawnSelf({"--timeline", std::to_string(mainPid)});
    ReapInBackground(pid);
    return pid;
}

bool MacChildHasExited(int pid) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    return r < 0 && errno == ECHILD;
}

void MacSignalChild(int pid, int sig) {
    if (pid >= 1) kill(pid, sig);
}

bool MacProcessIsThisApp(int pid) {
    if (pid < 1 || kill(pid, 0) != 0) return false;
    const std::string self = ExecutablePathOf(static_cast<int>(getpid()));
    return !self.empty() && ExecutablePathOf(pid) == self;
}

bool MacPreparePanelProcess() {
    const pid_t parent = getppid();
    // The kernel sends it when the spawning thread ends: panels are spawned by the main
    // process's UI thread, which lives as long as that process.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // WebKit's collector suspends threads with SIGUSR1 unless told otherwise, and it would take
    // the signal from the theme listener (or lose it to it). Told through its call rather than
    // the JSC_SIGNAL_FOR_GC variable, which every WebKit process would also read as an unknown
    // option and complain of; the web and network processes never get SIGUSR1. Before WebKit
    // starts: no other thread runs yet.
    JSConfigureSignalForGC(SIGPWR);
    // A parent that died before the request was made has handed us on to another process.
    return getppid() == parent && MacProcessIsThisApp(static_cast<int>(parent));
}

void MacOnThemesChangedSignal(std::function<void()> onChanged) {
    signal(SIGUSR1, SIG_IGN);
    // GLib's own handler replaces the ignore and wakes the UI loop; the source lives for good.
    auto* holder = new std::function<void()>(std::move(onChanged));
    g_unix_signal_add(SIGUSR1, +[](gpointer data) -> gboolean {
        try {
            (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
            // A failing callback must not end the panel.
        }
        return G_SOURCE_CONTINUE;
    }, holder);
}
