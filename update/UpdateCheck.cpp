#include "update/UpdateCheck.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "BuildConfig.h"
#include "app/PageBridge.h"
#include "engine/AppState.h"
#include "update/UpdateCrypto.h"
#include "update/UpdateFetch.h"
#include "update/UpdatePage.h"
#include "update/Updater.h"

namespace {

// 1 to kManifestSizeLimit bytes of a local file; "" otherwise.
std::string ReadManifestFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) return "";
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() <= kManifestSizeLimit)
        text.append(buffer, n);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError || text.empty() || text.size() > kManifestSizeLimit) return "";
    return text;
}

}  // namespace

std::string UpdateOwnVersion() { return PLM_APP_VERSION; }

std::string BuiltInManifestUrl() { return std::string("https://") + PLM_WEB_HOST + "/update/" + kUpdateOwnTier + ".json"; }

std::string FetchManifestText(const std::string& override) {
    std::string text;
    if (override.empty() || override.compare(0, 8, "https://") == 0) {
        if (!HttpsGet(override.empty() ? BuiltInManifestUrl() : override, kManifestSizeLimit, nullptr, nullptr, text))
            return "";
        return text;
    }
    if (override.compare(0, 7, "http://") == 0) return "";
    return ReadManifestFile(override);
}

UpdateCheckResult CheckForUpdate(const std::string& override) {
    UpdateCheckResult result;
    result.currentVersion = UpdateOwnVersion();
    // Without a usable release key no manifest can verify: nothing is fetched at all.
    const UpdateKey key = ReleaseKey();
    if (!key) return result;
    const std::string manifest = FetchManifestText(override);
    if (manifest.empty()) return result;
    auto verifier = [&key](const std::string& payload, const std::string& sig) { return VerifyP256(key, payload, sig); };
    if (UpdateCore::EvaluateManifest(verifier, manifest, kUpdateOwnTier, result.currentVersion, result.info))
        result.status = 1;
    return result;
}

void UpdateCheckThread() {
    using std::chrono::milliseconds;
    for (int i = 0; i < 50 && g_AppRunning.load(); ++i) std::this_thread::sleep_for(milliseconds(100));
    while (g_AppRunning.load() && !g_MainPageReady.load()) std::this_thread::sleep_for(milliseconds(500));
    if (!g_AppRunning.load()) return;
    const UpdateCheckResult result = CheckForUpdate(g_UpdateManifestOverride);
    if (!g_AppRunning.load() || result.status != 1) return;
    PostUpdateScript("if (window.onUpdateAvailable) window.onUpdateAvailable(" +
                     ScriptJsonString(result.info.version) + "," + ScriptJsonString(result.currentVersion) + ");");
}
