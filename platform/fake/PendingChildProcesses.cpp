// Stand-ins for the two child-process operations the timeline service calls, until the
// child-process doubles exist: the process check follows the scripted executable paths
// (FakeTapSetExecutablePath), and no editor can be spawned.
#include <csignal>
#include <unistd.h>

#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacPlatform.h"

bool MacProcessIsThisApp(int pid) {
    if (pid < 1 || kill(pid, 0) != 0) return false;
    const std::string self = ExecutablePathOf(static_cast<int>(getpid()));
    return !self.empty() && ExecutablePathOf(pid) == self;
}

int MacSpawnTimelineEditor(int) { return 0; }
