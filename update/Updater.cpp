#include "update/Updater.h"

#include "app/PageBridge.h"
#include "platform/mac/MacJson.h"

std::string g_UpdateManifestOverride;
std::mutex g_UpdateUiMutex;
std::atomic<bool> g_UpdateInstallCancel{false};

void CleanupUpdateTempFiles() {}

void UpdateCheckThread() {}

void BindStartUpdate(const std::string&, std::function<void(const std::string&)> resolve) {
    std::lock_guard<std::mutex> uiLock(g_UpdateUiMutex);
    if (g_UpdateInstallCancel.load()) return;
    {
        std::lock_guard<std::mutex> evalLock(g_MasterEvalMutex);
        if (!g_MasterEvalFn) return;
    }
    resolve(JsonEscapeForBind("Update failed: the update is no longer available. Try again later."));
}

bool SelfTestUpdate(const std::string&, std::string& report) {
    report = "FAIL update verification is not part of this build\n";
    return false;
}
