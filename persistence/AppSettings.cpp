#include "persistence/AppSettings.h"

#include <charconv>
#include <fstream>

#include "engine/AppState.h"
#include "engine/ParseNumber.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"

bool g_AlwaysOnTop = false;
bool g_LaunchOnStartup = false;
bool g_StartMinimized = false;
bool g_DisableAnimations = false;
bool g_ShowWarnings = true;
std::set<std::string> g_SeenWarningIds;
std::set<std::string> g_MinimizedPanels;
std::vector<std::string> g_PanelOrder;
int32_t g_SavedWindowX = 0, g_SavedWindowY = 0;
int32_t g_SavedWindowWidth = 420, g_SavedWindowHeight = 560;
bool g_SavedMaximized = false;
bool g_HasSavedWindowPos = false;

namespace {

const char* const kPanelIds[] = {"panel-ui", "panel-profile", "panel-spammer", "panel-keyspam", "panel-tracker"};

const char* Bit(bool on) { return on ? "1" : "0"; }
const char* JsonBool(bool on) { return on ? "true" : "false"; }

// A seen-warning id is a plain word: one holding a quote, a backslash or a control character is
// never kept.
bool IsPlainWarningId(const std::string& id) {
    if (id.empty()) return false;
    for (unsigned char c : id) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
    }
    return true;
}

std::string Decimal(int32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

template <typename Container>
std::string JoinIds(const Container& ids, const char* quote) {
    std::string out;
    bool first = true;
    for (const std::string& id : ids) {
        if (!first) out += ',';
        first = false;
        out += quote;
        out += id;
        out += quote;
    }
    return out;
}

// The ids as JSON strings, comma-separated; an id read from the file may hold any byte above
// 0x7F, so each goes through the page-safe writer.
template <typename Container>
std::string JsonIdList(const Container& ids) {
    std::string out;
    for (const std::string& id : ids) {
        if (!out.empty()) out += ',';
        out += JsonEscapeForBind(id);
    }
    return out;
}

void LoadLine(const std::string& key, const std::string& value) {
    const bool on = value == "1";
    if (key == "alwaysOnTop") g_AlwaysOnTop = on;
    else if (key == "launchOnStartup") g_LaunchOnStartup = on;
    else if (key == "startMinimized") g_StartMinimized = on;
    else if (key == "hotkeysEnabled") g_HotkeysEnabled.exchange(on);
    else if (key == "hotkeyLockOn") g_HotkeyLockEnabled.exchange(on);
    else if (key == "stopToolsWithMacro") g_StopToolsWithMacro.exchange(on);
    else if (key == "disableAnimations") g_DisableAnimations = on;
    else if (key == "showWarnings") g_ShowWarnings = on;
    else if (key == "windowMaximized") g_SavedMaximized = on;
    else if (key == "seenWarnings") {
        g_SeenWarningIds.clear();
        for (const std::string& id : SplitString(value, ','))
            if (IsPlainWarningId(id)) g_SeenWarningIds.insert(id);
    } else if (key == "minimizedPanels") {
        g_MinimizedPanels.clear();
        for (const std::string& id : SplitString(value, ','))
            if (IsKnownPanelId(id)) g_MinimizedPanels.insert(id);
    } else if (key == "panelOrder") {
        std::vector<std::string> order;
        if (ParsePanelOrder(value, order)) g_PanelOrder = order;
    } else if (key == "windowX") {
        if (ParseInt32(value, g_SavedWindowX)) g_HasSavedWindowPos = true;
    } else if (key == "windowY") {
        ParseInt32(value, g_SavedWindowY);
    } else if (key == "windowWidth") {
        ParseInt32(value, g_SavedWindowWidth);
    } else if (key == "windowHeight") {
        ParseInt32(value, g_SavedWindowHeight);
    }
}

}  // namespace

bool IsKnownPanelId(const std::string& id) {
    for (const char* known : kPanelIds)
        if (id == known) return true;
    return false;
}

bool ParsePanelOrder(const std::string& text, std::vector<std::string>& out) {
    std::vector<std::string> order;
    for (const std::string& item : SplitString(text, ',')) {
        if (item.empty()) continue;
        if (!IsKnownPanelId(item)) return false;
        for (const std::string& seen : order)
            if (seen == item) return false;
        order.push_back(item);
    }
    out = order;
    return true;
}

// Replaced whole, so that a panel reading it, or a crash part-way, never meets half a file.
void SaveAppSettings() {
    std::string text;
    text += std::string("alwaysOnTop=") + Bit(g_AlwaysOnTop) + "\n";
    text += std::string("launchOnStartup=") + Bit(g_LaunchOnStartup) + "\n";
    text += std::string("startMinimized=") + Bit(g_StartMinimized) + "\n";
    text += std::string("hotkeysEnabled=") + Bit(g_HotkeysEnabled.load()) + "\n";
    text += std::string("hotkeyLockOn=") + Bit(g_HotkeyLockEnabled.load()) + "\n";
    text += std::string("stopToolsWithMacro=") + Bit(g_StopToolsWithMacro.load()) + "\n";
    text += std::string("disableAnimations=") + Bit(g_DisableAnimations) + "\n";
    text += std::string("showWarnings=") + Bit(g_ShowWarnings) + "\n";
    text += "seenWarnings=" + JoinIds(g_SeenWarningIds, "") + "\n";
    text += "minimizedPanels=" + JoinIds(g_MinimizedPanels, "") + "\n";
    text += "panelOrder=" + JoinIds(g_PanelOrder, "") + "\n";
    text += "windowX=" + Decimal(g_SavedWindowX) + "\n";
    text += "windowY=" + Decimal(g_SavedWindowY) + "\n";
    text += "windowWidth=" + Decimal(g_SavedWindowWidth) + "\n";
    text += "windowHeight=" + Decimal(g_SavedWindowHeight) + "\n";
    text += std::string("windowMaximized=") + Bit(g_SavedMaximized) + "\n";
    PlatformReplaceFile(GetAppSettingsFilePath(), text);
}

void LoadAppSettings() {
    std::ifstream f(GetAppSettingsFilePath(), std::ios::binary);
    if (!f) return;
    std::string line;
    while (std::getline(f, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        LoadLine(line.substr(0, eq), line.substr(eq + 1));
    }
}

std::string BindGetAppSettings() {
    std::string json = "{";
    json += std::string("\"alwaysOnTop\":") + JsonBool(g_AlwaysOnTop) + ",";
    json += std::string("\"launchOnStartup\":") + JsonBool(g_LaunchOnStartup) + ",";
    json += std::string("\"startMinimized\":") + JsonBool(g_StartMinimized) + ",";
    json += std::string("\"hotkeysEnabled\":") + JsonBool(g_HotkeysEnabled.load()) + ",";
    json += std::string("\"hotkeyLock\":") + JsonBool(g_HotkeyLockEnabled.load()) + ",";
    json += std::string("\"stopToolsWithMacro\":") + JsonBool(g_StopToolsWithMacro.load()) + ",";
    json += std::string("\"disableAnimations\":") + JsonBool(g_DisableAnimations) + ",";
    json += std::string("\"showWarnings\":") + JsonBool(g_ShowWarnings) + ",";
    json += "\"seenWarnings\":[" + JsonIdList(g_SeenWarningIds);
    json += "],\"minimizedPanels\":[" + JsonIdList(g_MinimizedPanels);
    json += "],\"panelOrder\":[" + JsonIdList(g_PanelOrder);
    json += "]}";
    return json;
}

std::string BindMarkWarningSeen(const std::string& arg) {
    std::string id = ParseJSString(arg);
    if (!IsPlainWarningId(id) || g_SeenWarningIds.count(id)) return "";
    g_SeenWarningIds.insert(id);
    SaveAppSettings();
    return "";
}

std::string BindSetAppSetting(const std::string& arg) {
    std::vector<std::string> fields = SplitString(ParseJSString(arg), ',');
    if (fields.size() != 2) return "";
    const std::string& key = fields[0];
    const bool on = fields[1] == "1";
    if (key == "alwaysOnTop") {
        g_AlwaysOnTop = on;
        PlatformApplyAlwaysOnTop(on);
    } else if (key == "launchOnStartup") {
        g_LaunchOnStartup = on;
        PlatformApplyLaunchOnStartup(on);
    } else if (key == "startMinimized") {
        g_StartMinimized = on;
    } else if (key == "hotkeysEnabled") {
        g_HotkeysEnabled.exchange(on);
        MacInputTapHotkeySettingsChanged();
    } else if (key == "hotkeyLock") {
        g_HotkeyLockEnabled.exchange(on);
        // A change of the option in either direction leaves the hotkeys unlocked.
        g_HotkeysUnlocked.exchange(true);
    } else if (key == "stopToolsWithMacro") {
        g_StopToolsWithMacro.exchange(on);
    } else if (key == "disableAnimations") {
        g_DisableAnimations = on;
    } else if (key == "showWarnings") {
        g_ShowWarnings = on;
    } else if (key.rfind("min:", 0) == 0) {
        std::string id = key.substr(4);
        if (IsKnownPanelId(id)) {
            if (on) g_MinimizedPanels.insert(id);
            else g_MinimizedPanels.erase(id);
        }
    }
    SaveAppSettings();
    return "";
}

std::string BindSetPanelOrder(const std::string& arg) {
    std::vector<std::string> order;
    if (!ParsePanelOrder(ParseJSString(arg), order)) return "";
    g_PanelOrder = order;
    SaveAppSettings();
    return "";
}

std::string BindResetHotkeys() {
    vkRecord.exchange(119);
    vkPlay.exchange(118);
    vkAutoClicker.exchange(117);
    vkKeySpamHotkey.exchange(120);
    vkUnlock.exchange(121);
    MacInputTapHotkeySettingsChanged();
    return "";
}
