// Folder watching with inotify: one thread per watched folder reads batches of events and
// reports each batch once.
#include <cerrno>
#include <pthread.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include "platform/mac/MacPlatform.h"

namespace {

// Entries added, removed or renamed, a file written to the end, or the folder itself moved.
// A written file is reported again when it is closed, so a reader sees it whole.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF;

void WatchLoop(int fd, std::function<void()> onChange) {
    pthread_setname_np(pthread_self(), "PLM dir watch");
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        try {
            onChange();
        } catch (...) {
            // A failing callback must not end the watch.
        }
    }
}

}  // namespace

void MacWatchDirectory(const std::string& path, std::function<void()> onChange) {
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return;
    if (inotify_add_watch(fd, path.c_str(), kWatchMask | IN_ONLYDIR) < 0) {
        close(fd);
        return;
    }
    // Lives for the rest of the process, as the watch does.
    std::thread(WatchLoop, fd, std::move(onChange)).detach();
}
