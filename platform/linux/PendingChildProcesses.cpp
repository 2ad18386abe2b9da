// Stand-ins for the two child-process operations the timeline service calls, until the
// child-process layer exists.
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacPlatform.h"

extern char** environ;

bool MacProcessIsThisApp(int pid) {
    if (pid < 1 || kill(pid, 0) != 0) return false;
    const std::string self = ExecutablePathOf(static_cast<int>(getpid()));
    return !self.empty() && ExecutablePathOf(pid) == self;
}

int MacSpawnTimelineEditor(int mainPid) {
    const std::string pidText = std::to_string(mainPid);
    char exe[] = "/proc/self/exe";
    char mode[] = "--timeline";
    char* argv[] = {exe, mode, const_cast<char*>(pidText.c_str()), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0 || pid <= 0) return 0;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return static_cast<int>(pid);
}
