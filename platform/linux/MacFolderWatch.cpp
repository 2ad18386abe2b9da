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

#include "platform/linux/MacFolderWatch.h"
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
// written through a temporary file when that is renamed to its name. The folder removed or moved
// away shows as IN_DELETE_SELF, IN_MOVE_SELF or IN_IGNORED on its own watch.
constexpr uint32_t kFileMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                               IN_DELETE_SELF | IN_MOVE_SELF;
// The parent is watched only for entries made or moved in under the folder's name.
constexpr uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

void WatchFilesLoop(FolderFilesWatch watch, std::function<void(const std::string&)> onChange) {
    pthread_setname_np(pthread_self(), "PLM file watch");
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = read(watch.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const std::vector<bool> changed = TakeFolderFilesBatch(watch, buffer, static_cast<size_t>(n));
        for (size_t i = 0; i < watch.names.size(); ++i) {
            if (!changed[i]) continue;
            try {
                onChange(watch.names[i]);
            } catch (...) {
                // A failing callback must not end the watch.
            }
        }
    }
}

}  // namespace

bool StartFolderFilesWatch(FolderFilesWatch& watch) {
    watch.folderWd = inotify_add_watch(watch.fd, watch.folder.c_str(), kFileMask | IN_ONLYDIR);
    if (watch.folderWd < 0) return false;
    std::string folder = watch.folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    watch.folderName.clear();
    watch.parentWd = -1;
    // Without the parent's watch the folder is not followed once it is gone.
    if (name.empty() || name == "." || name == "..") return true;
    watch.parentWd = inotify_add_watch(watch.fd, parent.c_str(), kParentMask);
    if (watch.parentWd >= 0) watch.folderName = name;
    return true;
}

std::vector<bool> TakeFolderFilesBatch(FolderFilesWatch& watch, const char* events, size_t size) {
    std::vector<bool> changed(watch.names.size(), false);
    bool all = false, rewatch = false;
    for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
        inotify_event event;
        std::memcpy(&event, events + at, sizeof event);
        const char* nameStart = events + at + sizeof(inotify_event);
        const size_t nameSize = std::min<size_t>(event.len, size - at - sizeof(inotify_event));
        const std::string name(nameStart, strnlen(nameStart, nameSize));
        at += sizeof(inotify_event) + event.len;
        if (event.mask & IN_Q_OVERFLOW) {
            // Lost events may have held any change, the folder's removal and its return too.
            all = rewatch = true;
        } else if (event.wd == watch.folderWd && watch.folderWd >= 0) {
            if (event.mask & IN_MOVE_SELF) {
                // The watch would follow the folder to its new place.
                inotify_rm_watch(watch.fd, watch.folderWd);
                watch.folderWd = -1;
                all = true;
            } else if (event.mask & (IN_DELETE_SELF | IN_IGNORED)) {
                watch.folderWd = -1;
                all = true;
            } else if (!name.empty()) {
                const auto it = std::find(watch.names.begin(), watch.names.end(), name);
                if (it != watch.names.end()) changed[static_cast<size_t>(it - watch.names.begin())] = true;
            }
        } else if (event.wd == watch.parentWd && watch.parentWd >= 0 && !watch.folderName.empty() &&
                   name == watch.folderName && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
            rewatch = true;
        }
    }
    if (rewatch) {
        // The files may have been written before the new folder was watched: all count as changed.
        const int wd = inotify_add_watch(watch.fd, watch.folder.c_str(), kFileMask | IN_ONLYDIR);
        if (wd >= 0 && wd != watch.folderWd) all = true;
        watch.folderWd = wd;
    }
    if (all) changed.assign(watch.names.size(), true);
    return changed;
}

bool MacWatchFolderFiles(const std::string& folder, const std::vector<std::string>& names,
                         std::function<void(const std::string& name)> onChange) {
    FolderFilesWatch watch;
    watch.fd = inotify_init1(IN_CLOEXEC);
    if (watch.fd < 0) return false;
    watch.folder = folder;
    watch.names = names;
    if (!StartFolderFilesWatch(watch)) {
        close(watch.fd);
        return false;
    }
    const int fd = watch.fd;
    try {
        std::thread(WatchFilesLoop, std::move(watch), std::move(onChange)).detach();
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
