#include "app/OpenedFiles.h"

#include <utility>

#include "app/PageBridge.h"
#include "macro/MacroFile.h"
#include "macro/MacroImport.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"
#include "themes/Themes.h"

namespace {

const char kMacroFileProblemMessage[] =
    "That macro file could not be imported - it may be corrupted or from a version this build doesn't recognize. "
    "Since this is recorded work, it's worth checking the original file is intact before trying again.";

// The main page is loaded, has asked for its settings, and the channel to it is open.
bool MainPageListening() {
    if (!g_MainPageReady.load()) return false;
    std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
    return static_cast<bool>(g_MasterEvalFn);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ThemeDropReport: {"appliedKey":K,"rejects":[{"name":N,"reason":M},...]}
std::string ThemeDropReport(const std::string& appliedKey,
                            const std::vector<std::pair<std::string, std::string>>& rejects) {
    std::string report = "{\"appliedKey\":" + JsonEscapeForBind(appliedKey) + ",\"rejects\":[";
    for (size_t i = 0; i < rejects.size(); ++i)
        report += (i ? ",{\"name\":" : "{\"name\":") + JsonEscapeForBind(rejects[i].first) +
                  ",\"reason\":" + JsonEscapeForBind(rejects[i].second) + "}";
    return report + "]}";
}

void OpenMacroFile(const std::string& path) {
    MacroProfile profile;
    if (!ParseMacroFile(path, profile).empty()) {
        ReportMacroProblem(kMacroFileProblemMessage);
        return;
    }
    // The profile keeps the name from the file; the commit makes it unique.
    const MacroImportOutcome outcome = ScanAndStageMacroImport(std::move(profile), path);
    if (!MainPageListening()) return;  // a staged import waits for "getPendingMacroImport"
    if (outcome.committed)
        PostScriptToMainPage("if (window.onProfileImported) window.onProfileImported();");
    else
        PostScriptToMainPage("if (window.onPendingMacroImport) window.onPendingMacroImport(" +
                             PageSafeJson(PendingMacroImportToJson(outcome.pendingId, outcome.fileName, outcome.scan)) +
                             ");");
}

// The installs of one opened-files call are done (UI thread): the last good key becomes current
// and the page hears of every outcome, or keeps the last reject's message while not listening.
void ReportInstalledThemes(const std::vector<ThemeInstallOutcome>& outcomes) {
    std::string appliedKey;
    std::vector<std::pair<std::string, std::string>> rejects;
    for (const ThemeInstallOutcome& outcome : outcomes) {
        if (outcome.message.empty()) appliedKey = outcome.key;
        else rejects.emplace_back(FileNameOf(outcome.path), outcome.message);
    }
    if (!appliedKey.empty()) MakeInstalledThemeCurrent(appliedKey);
    if (MainPageListening())
        PostScriptToMainPage("if (window.onThemeDropInstalled) window.onThemeDropInstalled(" +
                             PageSafeJson(JsonEscapeForBind(ThemeDropReport(appliedKey, rejects))) + ");");
    else if (!rejects.empty())
        g_PendingThemeAlert = rejects.back().second;
}

}  // namespace

void HandleOpenedFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> themes;
    for (const std::string& path : paths) {
        if (HasPlmThemeExtension(path)) {
            themes.push_back(path);
        } else if (HasPlmMacroExtension(path)) {
            OpenMacroFile(path);
        } else if (HasMcrExtension(path)) {
            ReportMacroProblem(kMcrRefusedMessage);
        }
    }
    if (!themes.empty()) InstallThemeFilesAsync(std::move(themes), ReportInstalledThemes);
    if (g_MasterWindow) MacBringToFront(g_MasterWindow);
}

void ReportMacroProblem(const std::string& message) {
    if (MainPageListening()) PostScriptToMainPage("alert(" + PageSafeJson(JsonEscapeForBind(message)) + ");");
    else g_PendingThemeAlert = message;
}
