#include "macro/MacroImport.h"

#include <random>
#include <utility>

#include "app/PageBridge.h"
#include "macro/MacroFile.h"
#include "macro/MacroNumbers.h"
#include "persistence/SettingsLines.h"
#include "platform/mac/MacJson.h"

PendingMacroImport g_PendingMacroImport;
std::mutex g_PendingMacroImportMutex;

namespace {

constexpr int kPendingIdLength = 32;
constexpr int kMaxNameSuffix = 999;
constexpr const char* kProfileImportedScript =
    "if (window.onProfileImported) window.onProfileImported();";

std::string ErrorReply(const std::string& message) {
    return "{\"outcome\":\"error\",\"message\":" + JsonEscapeForBind(message) + "}";
}

bool NameTaken(const std::vector<MacroProfile>& profiles, const std::string& name) {
    for (const MacroProfile& p : profiles) {
        if (p.name == name) return true;
    }
    return false;
}

void ResetPendingSlot() { g_PendingMacroImport = PendingMacroImport{}; }

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string DedupeProfileName(const std::vector<MacroProfile>& profiles, const std::string& name) {
    if (!NameTaken(profiles, name)) return name;
    for (int n = 2; n <= kMaxNameSuffix; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (!NameTaken(profiles, candidate)) return candidate;
    }
    return name;
}

std::string GenerateRandomHexId(int n) {
    static std::mt19937_64 generator = [] {
        std::random_device device("/dev/urandom");
        return std::mt19937_64(device());
    }();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    if (n < 1) return id;
    std::uniform_int_distribution<int> digit(0, 15);
    id.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) id += kDigits[digit(generator)];
    return id;
}

std::string PendingMacroImportToJson(const std::string& pendingId, const std::string& fileName,
                                     const MacroScanResult& scan) {
    std::string json = "{\"outcome\":\"pending\",\"pendingId\":\"" + pendingId + "\",\"level\":\"" +
                       scan.level + "\",\"file\":" + JsonEscapeForBind(fileName) + ",\"matches\":[";
    for (size_t i = 0; i < scan.matches.size(); ++i) {
        const MacroScanMatch& m = scan.matches[i];
        if (i > 0) json += ',';
        json += "{\"severity\":\"" + m.severity + "\",\"message\":" + JsonEscapeForBind(m.message) +
                ",\"atSec\":" + FormatFiniteDouble(m.atSec) + "}";
    }
    json += "]}";
    return json;
}

void CommitMacroImport(MacroProfile profile) {
    std::lock_guard<std::mutex> lock(profileMutex);
    profile.name = DedupeProfileName(profiles, profile.name);
    // A running recording writes into the current profile and the live settings belong to it:
    // selecting the import would let the recording overwrite and retime the imported macro.
    const bool recording = isRecording.load();
    if (profile.settings.empty() && !recording) {
        ResetSpammerKeySpamDefaults();
        profile.settings = SerializeProfileSettings();
    }
    profiles.push_back(std::move(profile));
    if (!recording) currentProfileIdx.store(static_cast<int32_t>(profiles.size() - 1));
    MarkSessionChanged();
}

MacroImportOutcome ScanAndStageMacroImport(MacroProfile profile, const std::string& path) {
    MacroImportOutcome outcome;
    outcome.fileName = BaseName(path);
    outcome.scan = ScanMacroEvents(profile.events);
    if (outcome.scan.matches.empty()) {
        CommitMacroImport(std::move(profile));
        outcome.committed = true;
        return outcome;
    }
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    g_PendingMacroImport.active = true;
    g_PendingMacroImport.pendingId = GenerateRandomHexId(kPendingIdLength);
    g_PendingMacroImport.fileName = outcome.fileName;
    g_PendingMacroImport.profile = std::move(profile);
    g_PendingMacroImport.scan = outcome.scan;
    outcome.pendingId = g_PendingMacroImport.pendingId;
    return outcome;
}

std::string ImportMacroFromPath(const std::string& path) {
    if (HasMcrExtension(path)) return ErrorReply(kMcrRefusedMessage);
    MacroProfile profile;
    const std::string message = ParseMacroFile(path, profile);
    if (!message.empty()) return ErrorReply(message);
    profile.name += " (Imported)";
    const MacroImportOutcome outcome = ScanAndStageMacroImport(std::move(profile), path);
    if (outcome.committed) return "{\"outcome\":\"imported\"}";
    return PendingMacroImportToJson(outcome.pendingId, outcome.fileName, outcome.scan);
}

std::string BindConfirmMacroImport(const std::string& argument) {
    const std::string id = ParseJSString(argument);
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    if (!g_PendingMacroImport.active || g_PendingMacroImport.pendingId != id) return "";
    MacroProfile profile = std::move(g_PendingMacroImport.profile);
    ResetPendingSlot();
    CommitMacroImport(std::move(profile));
    // Only posts to the UI thread, so it cannot block while the pending lock is held.
    PostScriptToMainPage(kProfileImportedScript);
    return "";
}

std::string BindCancelMacroImport(const std::string& argument) {
    const std::string id = ParseJSString(argument);
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    if (g_PendingMacroImport.active && g_PendingMacroImport.pendingId == id) ResetPendingSlot();
    return "";
}

std::string BindGetPendingMacroImport() {
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    if (!g_PendingMacroImport.active) return "{\"outcome\":\"none\"}";
    return PendingMacroImportToJson(g_PendingMacroImport.pendingId, g_PendingMacroImport.fileName,
                                    g_PendingMacroImport.scan);
}
