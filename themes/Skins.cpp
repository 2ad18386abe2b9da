// The skin cache (one theme's pieces and font at a time) and the bindings that serve it.
#include <vector>

#include "engine/AppState.h"
#include "platform/mac/MacJson.h"
#include "themes/Themes.h"

std::string g_PendingThemeAlert;

namespace {

struct SkinCache {
    std::string key;
    std::map<std::string, std::string> pieces;  // piece name -> base64 text as in the file
    std::string font;                           // base64 text; empty when the skin has none
    bool valid = false;
};

SkinCache g_SkinCache;

const char kEmptyJsonString[] = "\"\"";

}  // namespace

void EmptySkinCache() {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    g_SkinCache = SkinCache{};
}

std::string SkinCacheKey() {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    return g_SkinCache.valid ? g_SkinCache.key : std::string();
}

bool FillSkinCache(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    if (g_SkinCache.valid && g_SkinCache.key == key) return true;
    g_SkinCache = SkinCache{};
    const auto entry = g_CustomThemes.find(key);
    if (entry == g_CustomThemes.end() || !entry->second.hasSkin) return false;
    CustomThemeDef def;
    std::string text;
    if (!ParseAndValidatePlmTheme(entry->second.path, def, &text) || !def.hasSkin) return false;
    const std::string skin = JsonParseField(text, "skin");
    if (skin.empty()) return false;
    const std::vector<std::string> fields = JsonParseFields(skin, {"template", "pieces", "font"});
    if (fields[0] != "1") return false;
    if (!fields[1].empty()) {
        bool unknown = false;
        g_SkinCache.pieces = SkinPieceValues(fields[1], unknown);
    }
    g_SkinCache.font = fields[2];
    g_SkinCache.key = key;
    g_SkinCache.valid = true;
    return true;
}

std::string BindGetSkinPiece(const std::string& arg) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    const std::vector<std::string> parts = SplitString(ParseJSString(arg), '|');
    if (parts.size() != 2) return kEmptyJsonString;
    if (!FillSkinCache(parts[0])) return kEmptyJsonString;
    const auto piece = g_SkinCache.pieces.find(parts[1]);
    if (piece == g_SkinCache.pieces.end()) return kEmptyJsonString;
    return PageSafeJson(JsonEscapeForBind(piece->second));
}

std::string BindGetSkinFont(const std::string& arg) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    if (!FillSkinCache(ParseJSString(arg))) return kEmptyJsonString;
    return PageSafeJson(JsonEscapeForBind(g_SkinCache.font));
}

std::string BindGetPendingThemeAlert() {
    std::string alert;
    alert.swap(g_PendingThemeAlert);
    return PageSafeJson(JsonEscapeForBind(alert));
}
