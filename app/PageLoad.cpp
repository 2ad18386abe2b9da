#include "app/PageLoad.h"

#include "app/PageBridge.h"
#include "app/Webview.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacPlatform.h"

const char* const kPageInitScript =
    "(function(){"
    "document.addEventListener('contextmenu',function(e){e.preventDefault();});"
    "window.alert=function(message){"
    "if(window.plmMacAlert)window.plmMacAlert(String(message));};"
    "document.addEventListener('DOMContentLoaded',function(){"
    "var style=document.createElement('style');"
    "style.textContent=\"@font-face{font-family:'Segoe UI';font-weight:100 500;"
    "src:local('HelveticaNeue'),local('Helvetica Neue');}"
    "@font-face{font-family:'Segoe UI';font-weight:600 900;"
    "src:local('HelveticaNeue-Bold'),local('Helvetica Neue Bold');}\";"
    "document.head.appendChild(style);"
    "var box=document.getElementById('opt-launch-startup');"
    "var label=box&&box.closest('label');"
    "if(!label)return;"
    "for(var i=label.childNodes.length-1;i>=0;i--){"
    "var node=label.childNodes[i];"
    "if(node.nodeType===3&&node.textContent.indexOf('Windows')!==-1){"
    "node.textContent=' Launch at login';break;}}"
    "});"
    "})();";

const char* const kMainPageErrorHtml =
    "<h2>Error loading UI</h2><p>ui/index.html is missing from the app bundle.</p>";
const char* const kBootPageErrorHtml =
    "<h2>Error loading UI</h2><p>mac-ui/boot.html is missing from the app bundle.</p>";
const char* const kBootModeMarker = "__PLM_BOOT_MODE__";

namespace {

constexpr std::size_t kMaxInlinedPageBytes = 2097152;
const char* const kVendorScripts[] = {"vendor/Sortable.min.js", "timeline.js"};

std::string ResourceDir() {
    std::string dir = MacResourceDir();
    return dir.empty() ? "." : dir;
}

// Every occurrence, left to right; the scan resumes after the inserted text.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

}  // namespace

std::string InlineVendorScripts(const std::string& page, const std::string& uiFolder) {
    static const std::string kOpen = "<script>";
    static const std::string kClose = "</script>";
    std::string result = page;
    for (const char* file : kVendorScripts) {
        const std::string tag = std::string("<script src=\"") + file + "\"></script>";
        const std::size_t at = result.find(tag);
        if (at == std::string::npos) continue;
        const std::string content = ReadFile(uiFolder + "/" + file);
        if (content.empty()) continue;
        // Inline content holding a closing tag would end the script element early.
        if (content.find(kClose) != std::string::npos) continue;
        if (result.size() - tag.size() + content.size() + kOpen.size() + kClose.size() >
            kMaxInlinedPageBytes)
            continue;
        result.replace(at, tag.size(), kOpen + content + kClose);
    }
    return result;
}

void LoadMainUi(Webview* w) {
    g_MainPageReady.exchange(false);
    const std::string uiFolder = ResourceDir() + "/ui";
    const std::string page = ReadFile(uiFolder + "/index.html");
    WebviewSetHtml(w, page.empty() ? std::string(kMainPageErrorHtml)
                                   : InlineVendorScripts(page, uiFolder));
}

void LoadBootPage(Webview* w, const std::string& mode) {
    std::string page = ReadFile(ResourceDir() + "/mac-ui/boot.html");
    const std::string marker = kBootModeMarker;
    const std::size_t at = page.find(marker);
    if (at == std::string::npos) {
        WebviewSetHtml(w, kBootPageErrorHtml);
        return;
    }
    page.replace(at, marker.size(), mode);
    WebviewSetHtml(w, ReplaceAll(page, "System Settings", MacSettingsAppName()));
}
