#include "themes/Themes.h"

#include <cctype>
#include <sys/stat.h>

#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"

std::string g_PendingThemeAlert;

namespace {

bool HasThemeExtension(const std::string& path) {
    const std::string ext = ".plmtheme";
    if (path.size() < ext.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(path[path.size() - ext.size() + i])) != ext[i]) return false;
    return true;
}

}  // namespace

std::string GetThemesDirPath() {
    std::string dir = MacDataDir() + "/themes";
    mkdir(dir.c_str(), 0700);
    return dir;
}

void ScanCustomThemes() {}

std::string BindGetCustomThemes() { return "[]"; }

std::string BindGetSkinPiece(const std::string&) { return "\"\""; }

std::string BindGetSkinFont(const std::string&) { return "\"\""; }

std::string ImportThemeFromPath(const std::string& path) {
    if (!HasThemeExtension(path)) return "Pelmora only imports .plmtheme theme files.";
    // No validator in this build: nothing is accepted as a valid theme.
    return "That theme file failed validation and was not imported - it may be corrupted, too large, or contain a "
           "value outside what a theme file is allowed to carry.";
}

std::string BindDeleteTheme(const std::string&) { return ""; }

std::string BindGetPendingThemeAlert() {
    std::string alert;
    alert.swap(g_PendingThemeAlert);
    return JsonEscapeForBind(alert);
}
