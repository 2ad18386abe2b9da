#include "update/UpdateInstall.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

#include "BuildConfig.h"
#include "app/PageBridge.h"
#include "app/Webview.h"
#include "update/UpdateCheck.h"
#include "update/UpdateCrypto.h"
#include "update/UpdatePage.h"
#include "update/UpdateStage.h"
#include "update/Updater.h"

std::string g_UpdateManifestOverride;
std::mutex g_UpdateUiMutex;
std::atomic<bool> g_UpdateInstallCancel{false};

namespace {

std::atomic<bool> updateInstallRunning{false};

using Resolve = std::function<void(const std::string&)>;

bool SpawnRelaunchScript(const std::string& oldCopy, const std::string& app, const std::string& executable) {
    // A session of its own: nothing sent to this process's group or terminal reaches it.
    const int self = static_cast<int>(getpid());
    return SpawnUpdateTool({"/bin/sh", "-c", kRelaunchScript, "sh", std::to_string(self), oldCopy, app, executable,
                            ProcessStartTime(self)},
                           false, true) > 0;
}

// A plain file name of an executable file in the bundle's Contents/MacOS.
bool IsBundleExecutable(const std::string& app, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    struct stat st{};
    const std::string path = app + "/Contents/MacOS/" + name;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Makes the folder's renames durable; errors are ignored (the swap stands either way).
void SyncFolder(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Removes folder's entries that begin with one of the prefixes, never the running bundle or a
// folder that holds it (a copy kept by a failed rollback may be what the user started).
void Sweep(const std::string& folder, const std::vector<std::string>& prefixes, const std::string& running) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> matches;
    while (dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        for (const std::string& prefix : prefixes)
            if (name.compare(0, prefix.size(), prefix) == 0) {
                const std::string path = folder + "/" + name;
                if (running != path && running.compare(0, path.size() + 1, path + "/") != 0) matches.push_back(path);
            }
    }
    closedir(dir);
    for (const std::string& path : matches) RemoveTree(path);
}

void InstallStep(Webview* w, Resolve resolve, std::string stagedApp) {
    if (g_UpdateInstallCancel.load()) return;
    const std::string message = MacInstallStagedUpdate(stagedApp);
    if (!message.empty()) {
        updateInstallRunning.store(false);
        resolve(ScriptJsonString(message));
        return;
    }
    WebviewTerminate(w);
}

// Answers the call with message unless updates are cancelled or the page is gone.
void AnswerFromWorker(const Resolve& resolve, const std::string& message) {
    updateInstallRunning.store(false);
    WithUpdatePage([&] { resolve(ScriptJsonString(message)); });
}

void UpdateInstallWorker(Webview* w, Resolve resolve) {
    const UpdateCheckResult result = CheckForUpdate(g_UpdateManifestOverride);
    if (g_UpdateInstallCancel.load()) {
        updateInstallRunning.store(false);
        return;
    }
    if (result.status != 1) {
        AnswerFromWorker(resolve, kMsgNoLongerAvailable);
        return;
    }
    std::string stagedApp;
    const std::string message = MacDownloadAndStageUpdate(result.info, ReportUpdateProgress, stagedApp);
    if (g_UpdateInstallCancel.load()) {
        updateInstallRunning.store(false);
        return;
    }
    if (!message.empty()) {
        AnswerFromWorker(resolve, message);
        return;
    }
    const bool handedOver = WithUpdatePage([&] {
        PostScriptToMainPage("if (window.onUpdateInstalling) onUpdateInstalling();");
        WebviewDispatch(w, [w, resolve, stagedApp] { InstallStep(w, resolve, stagedApp); });
    });
    if (!handedOver) updateInstallRunning.store(false);
}

}  // namespace

std::string ProcessStartTime(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces and parentheses; the fields after it do not.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return "";
    return field;
}

bool (*g_SpawnRelaunch)(const std::string&, const std::string&, const std::string&) = SpawnRelaunchScript;

int (*g_UpdateRename)(const char*, const char*, unsigned) = [](const char* from, const char* to, unsigned flags) {
    return renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
};

bool UpdateInstallRunning() { return updateInstallRunning.load(); }

std::string RollbackFailedMessage(const std::string& oldCopy, const std::string& stagedApp) {
    return "Update failed: the update could not be installed, and Pelmora could not be put back in place. "
           "The previous version is kept at " + oldCopy + " and the new one at " + stagedApp + ".";
}

std::string SwapUnsupportedMessage() {
    return std::string("Update failed: the disk that holds Pelmora can't swap apps in one step, so nothing was changed. "
                       "Download the new version from ") + PLM_WEB_HOST + " instead.";
}

bool ReportUpdateProgress(uint64_t received, uint64_t expected) {
    return PostUpdateScript("if (window.onUpdateProgress) onUpdateProgress(" + std::to_string(received) + "," +
                            std::to_string(expected) + ");");
}

std::string MacInstallStagedUpdate(const std::string& stagedApp) {
    const std::string app = OwnAppPath();
    const std::string parent = ParentFolder(app);
    const std::string staging = ParentFolder(stagedApp);
    const std::vector<uint8_t> random = SecureRandomBytes(8);
    const std::string suffix = random.size() == 8 ? HexEncode(random) : "";
    const std::string executable = ReadPlistString(stagedApp, "CFBundleExecutable");
    if (app.empty() || suffix.empty() || staging.empty() || ParentFolder(staging) != parent ||
        !IsBundleExecutable(stagedApp, executable)) {
        RemoveTree(staging);
        return kMsgCouldNotInstall;
    }
    const std::string old = parent + "/" + OldCopyPrefix() + suffix;
    // One atomic exchange: at every instant the app's path holds a complete bundle, old or new.
    // Whatever a kill leaves beside it (the staging folder, the old copy) the next start removes.
    if (g_UpdateRename(stagedApp.c_str(), app.c_str(), RENAME_EXCHANGE) != 0) {
        const bool unsupported = errno == EINVAL || errno == ENOSYS;
        RemoveTree(staging);
        return unsupported ? SwapUnsupportedMessage() : kMsgCouldNotInstall;
    }
    // The old bundle, now in the staging folder, moves aside under its own name.
    if (g_UpdateRename(stagedApp.c_str(), old.c_str(), RENAME_NOREPLACE) != 0) {
        if (g_UpdateRename(stagedApp.c_str(), app.c_str(), RENAME_EXCHANGE) != 0)
            return RollbackFailedMessage(stagedApp, app);
        RemoveTree(staging);
        return kMsgCouldNotInstall;
    }
    rmdir(staging.c_str());
    SyncFolder(parent);
    if (!g_SpawnRelaunch(old, app, executable)) {
        // Without a relaunch the user would be left with nothing running: undo the swap.
        if (g_UpdateRename(old.c_str(), app.c_str(), RENAME_EXCHANGE) != 0) return RollbackFailedMessage(old, app);
        SyncFolder(parent);
        RemoveTree(old);
        return kMsgCouldNotInstall;
    }
    return "";
}

void CleanupUpdateTempFiles() {
    const std::string app = OwnAppPath();
    Sweep(UpdateTempDir(), {DownloadFolderPrefix()}, app);
    if (app.empty()) return;
    Sweep(ParentFolder(app), {StagingFolderPrefix(), OldCopyPrefix()}, app);
}

void BindStartUpdate(Webview* w, const std::string&, std::function<void(const std::string&)> resolve) {
    if (updateInstallRunning.exchange(true)) {
        resolve(ScriptJsonString(kMsgInstallRunning));
        return;
    }
    try {
        std::thread(UpdateInstallWorker, w, resolve).detach();
    } catch (const std::system_error&) {
        updateInstallRunning.store(false);
        resolve(ScriptJsonString(kMsgCouldNotStart));
    }
}
