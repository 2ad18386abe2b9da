// The theme installer thread: installs run there, one request after another, so that reading
// and validating a large theme file never holds up the UI thread.
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/mac/MacOpenedFiles.h"
#include "themes/Themes.h"

namespace {

struct InstallRequest {
    std::vector<std::string> paths;
    ThemeInstallDone done;
};

// All three under g_InstallerMutex. The thread is never destroyed: a finished one may still be
// joinable when the process ends.
std::mutex g_InstallerMutex;
std::deque<InstallRequest> g_InstallRequests;
bool g_InstallerBusy = false;
std::thread& InstallerThread() {
    static std::thread* installer = new std::thread;
    return *installer;
}

// Serves the waiting requests in order; clears g_InstallerBusy when none is left.
void InstallWaitingThemes() {
    for (;;) {
        InstallRequest request;
        {
            std::lock_guard<std::mutex> lock(g_InstallerMutex);
            if (g_InstallRequests.empty()) {
                g_InstallerBusy = false;
                return;
            }
            request = std::move(g_InstallRequests.front());
            g_InstallRequests.pop_front();
        }
        std::vector<ThemeInstallOutcome> outcomes;
        for (const std::string& path : request.paths) {
            ThemeInstallOutcome outcome{path, "", ""};
            outcome.message = InstallThemeFile(path, outcome.key);
            outcomes.push_back(std::move(outcome));
        }
        MacPostToMainQueue([done = std::move(request.done), outcomes = std::move(outcomes)] {
            if (done) done(outcomes);
        });
    }
}

}  // namespace

bool RestartThemeWorker(std::thread& worker, void (*work)()) {
    if (worker.joinable()) worker.join();  // it has cleared its busy flag: its loop is over
    try {
        worker = std::thread(work);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void InstallThemeFilesAsync(std::vector<std::string> paths, ThemeInstallDone done) {
    {
        std::lock_guard<std::mutex> lock(g_InstallerMutex);
        g_InstallRequests.push_back({std::move(paths), std::move(done)});
        if (g_InstallerBusy) return;
        g_InstallerBusy = true;
        if (RestartThemeWorker(InstallerThread(), InstallWaitingThemes)) return;
    }
    InstallWaitingThemes();  // no thread to be had: install here, after the lock is released
}

void JoinThemeInstaller() {
    std::thread installer;
    {
        std::lock_guard<std::mutex> lock(g_InstallerMutex);
        installer = std::move(InstallerThread());
    }
    if (installer.joinable()) installer.join();
}
