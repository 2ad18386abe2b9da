#include "app/Permissions.h"

#include <fstream>

#include "BuildConfig.h"
#include "app/PageLoad.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacPlatform.h"

namespace {

const char kGrantPrefix[] = "accessibilityGranted=";

std::string PermissionsFilePath() { return MacDataDir() + "/macpermissions.txt"; }

}  // namespace

bool AccessibilityWasGrantedBefore() {
    const std::string bundleId = MacBundleIdentifier();
    if (bundleId.empty()) return false;
    const std::string wanted = kGrantPrefix + bundleId;
    for (const std::string& line : SplitString(ReadFile(PermissionsFilePath()), '\n'))
        if (line == wanted) return true;
    return false;
}

bool InputReady() {
    if (!MacAccessibilityTrusted()) return false;
    const std::string bundleId = MacBundleIdentifier();
    if (bundleId.empty()) return MacStartInputTap();
    if (!AccessibilityWasGrantedBefore()) {
        // Recorded as soon as Accessibility holds, even when the tap then cannot start.
        std::ofstream f(PermissionsFilePath(), std::ios::binary | std::ios::app);
        if (f) f << kGrantPrefix << bundleId << "\n";
    }
    return MacStartInputTap();
}

std::string ChooseFirstPage(int webKitMajor) {
    if (webKitMajor >= 1 && webKitMajor <= 610) return "update";
    if (InputReady()) return "";
    return AccessibilityWasGrantedBefore() ? "reset" : "permissions";
}

std::string BindPlmMacPermissionStatus() {
    const bool accessibility = MacAccessibilityTrusted();
    const bool ready = InputReady();
    const bool input = ready || MacListenEventAllowed();
    auto word = [](bool on) { return on ? "true" : "false"; };
    return std::string("{\"accessibility\":") + word(accessibility) + ",\"input\":" + word(input) +
           ",\"ready\":" + word(ready) + "}";
}

std::string BindPlmMacRequestPermission(const std::string& arg) {
    const std::string which = ParseJSString(arg);
    if (which == "accessibility") {
        MacPromptAccessibility();
        MacOpenPrivacyPane("accessibility");
    } else if (which == "input") {
        MacRequestListenEvent();
        MacOpenPrivacyPane("input");
    }
    return "";
}

std::string BindPlmMacAlert(Webview* w, const std::string& arg) {
    std::string message = ParseJSString(arg);
    // The modal alert runs outside the binding call, so the page's call is answered first.
    WebviewDispatch(w, [message] { MacShowAlert(message); });
    return "";
}

std::string BindPlmMacOpenSoftwareUpdate() {
    MacOpenSoftwareUpdate();
    return "";
}

std::string BindPlmMacContinue(Webview* w) {
    if (!InputReady()) return "";
    WebviewDispatch(w, [w] {
        LoadMainUi(w);
        MacBringToFront(g_MasterWindow);
    });
    return "";
}

std::string BindOpenLink(const std::string& arg) {
    const std::string which = ParseJSString(arg);
    if (which == "docs") MacOpenUrl(PLM_DOCS_URL);
    else if (which == "discord") MacOpenUrl(PLM_COMMUNITY_URL);
    return "";
}
