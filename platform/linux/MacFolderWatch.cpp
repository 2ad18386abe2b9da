// Folder watching with inotify: one thread per watched folder reads batches of events and
// reports each batch once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/inotify.h>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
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

// The named files of a folder: a file rewritten in place is reported when it is closed, one
// written through a temporary file when that is renamed to its name.
constexpr uint32_t kFileMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;

void WatchFilesLoop(int fd, std::vector<std::string> names, std::function<void(const std::string&)> onChange) {
    pthread_setname_np(pthread_self(), "PLM file watch");
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        std::vector<bool> changed(names.size(), false);
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0) continue;
            const auto it = std::find(names.begin(), names.end(), std::string(event->name, strnlen(event->name, event->len)));
            if (it != names.end()) changed[static_cast<size_t>(it - names.begin())] = true;
        }
        for (size_t i = 0; i < names.size(); ++i) {
            if (!changed[i]) continue;
            try {
                onChange(names[i]);
            } catch (...) {
                // A failing callback must not end the watch.
            }
        }
    }
}

}  // namespace

bool MacWatchFolderFiles(const std::string& folder, const std::vector<std::string>& names,
                         std::function<void(const std::string& name)> onChange) {
    int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    if (inotify_add_watch(fd, folder.c_str(), kFileMask | IN_ONLYDIR) < 0) {
        close(fd);
        return false;
    }
    try {
        std::thread(WatchFilesLoop, fd, names, std::move(onChange)).detach();
    } catch (const std::system_error&) {
        close(fd);
        return false;
    }
    return true;
}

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
