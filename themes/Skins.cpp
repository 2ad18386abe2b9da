// The skin cache (one theme's pieces and font at a time), its loader thread and the bindings
// that serve it.
#include <thread>
#include <utility>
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
    ThemeFileIdentity identity;                 // the theme file as it was read
    bool valid = false;
};

SkinCache g_SkinCache;

// A skin request waiting for the loader; piece is unused for the font.
struct PendingSkinRequest {
    std::string key;
    std::string piece;
    bool font = false;
    SkinReply reply;
};

// All three under g_ThemesMutex. The loader thread is never destroyed: a finished one may still
// be joinable when the process ends.
std::vector<PendingSkinRequest> g_PendingSkinRequests;
bool g_SkinLoaderBusy = false;
std::thread& SkinLoaderThread() {
    static std::thread* loader = new std::thread;
    return *loader;
}

const char kEmptyJsonString[] = "\"\"";

// Reads and validates key's skin from path into out, without any lock; false when the file is
// not a valid skinned theme.
bool LoadSkin(const std::string& key, const std::string& path, SkinCache& out) {
    CustomThemeDef def;
    std::string text;
    if (!ParseAndValidatePlmTheme(path, def, &text) || !def.hasSkin) return false;
    const std::string skin = JsonParseField(text, "skin");
    if (skin.empty()) return false;
    const std::vector<std::string> fields = JsonParseFields(skin, {"template", "pieces", "font"});
    if (fields[0] != "1") return false;
    if (!fields[1].empty()) {
        bool unknown = false;
        out.pieces = SkinPieceValues(fields[1], unknown);
    }
    out.font = fields[2];
    out.identity = def.identity;
    out.key = key;
    out.valid = true;
    return true;
}

// "key|piece" split into its two parts; false for any other shape.
bool ParsePieceArgument(const std::string& arg, std::string& key, std::string& piece) {
    const std::vector<std::string> parts = SplitString(ParseJSString(arg), '|');
    if (parts.size() != 2) return false;
    key = parts[0];
    piece = parts[1];
    return true;
}

// The reply for a piece (or the font) of the theme the cache holds. The caller holds the lock.
std::string CachedSkinReplyLocked(const std::string& piece, bool font) {
    if (font) return PageSafeJson(JsonEscapeForBind(g_SkinCache.font));
    const auto found = g_SkinCache.pieces.find(piece);
    if (found == g_SkinCache.pieces.end()) return kEmptyJsonString;
    return PageSafeJson(JsonEscapeForBind(found->second));
}

bool CacheHoldsLocked(const std::string& key) { return g_SkinCache.valid && g_SkinCache.key == key; }

using SkinAnswers = std::vector<std::pair<SkinReply, std::string>>;

// Moves every waiting request for key into answers: from the cache when it holds key, else the
// empty JSON string. The caller holds the lock.
void TakeRequestsLocked(const std::string& key, SkinAnswers& answers) {
    const bool cached = CacheHoldsLocked(key);
    std::vector<PendingSkinRequest> left;
    for (PendingSkinRequest& r : g_PendingSkinRequests) {
        if (r.key != key) {
            left.push_back(std::move(r));
            continue;
        }
        answers.emplace_back(std::move(r.reply), cached ? CachedSkinReplyLocked(r.piece, r.font) : kEmptyJsonString);
    }
    g_PendingSkinRequests.swap(left);
}

// Serves the waiting requests, one theme at a time, reading each file without the lock; clears
// g_SkinLoaderBusy when none is left.
void LoadWaitingSkins() {
    for (;;) {
        SkinAnswers answers;
        std::string key, path;
        ThemeFileIdentity listed;
        {
            std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
            if (g_PendingSkinRequests.empty()) {
                g_SkinLoaderBusy = false;
                return;
            }
            key = g_PendingSkinRequests.front().key;
            const auto entry = g_CustomThemes.find(key);
            if (CacheHoldsLocked(key) || entry == g_CustomThemes.end() || !entry->second.hasSkin) {
                TakeRequestsLocked(key, answers);
            } else {
                path = entry->second.path;
                listed = entry->second.identity;
            }
        }
        if (!path.empty()) {
            SkinCache loaded;
            const bool ok = LoadSkin(key, path, loaded);
            std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
            const auto entry = g_CustomThemes.find(key);
            // A rescan or an install replaced the entry meanwhile: look again.
            if (entry != g_CustomThemes.end() && (entry->second.path != path || !(entry->second.identity == listed)))
                continue;
            if (ok && entry != g_CustomThemes.end()) g_SkinCache = std::move(loaded);
            TakeRequestsLocked(key, answers);
        }
        for (auto& [reply, text] : answers) reply(text);
    }
}

// Answers at once from the cache, or for a theme without a skin; otherwise queues the request
// for the loader thread, starting it when it is idle.
void AnswerSkinRequest(const std::string& key, const std::string& piece, bool font, SkinReply reply) {
    std::string now = kEmptyJsonString;
    bool queued = false;
    {
        std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
        const auto entry = g_CustomThemes.find(key);
        if (CacheHoldsLocked(key)) {
            now = CachedSkinReplyLocked(piece, font);
        } else if (entry != g_CustomThemes.end() && entry->second.hasSkin) {
            g_PendingSkinRequests.push_back({key, piece, font, std::move(reply)});
            queued = true;
            if (g_SkinLoaderBusy) return;
            g_SkinLoaderBusy = true;
            if (RestartThemeWorker(SkinLoaderThread(), LoadWaitingSkins)) return;
        }
    }
    if (queued) {
        LoadWaitingSkins();  // no thread to be had: load here, after the lock is released
    } else {
        reply(now);
    }
}

}  // namespace

void EmptySkinCache() {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    g_SkinCache = SkinCache{};
}

void EmptySkinCacheUnlessUnchangedLocked() {
    if (!g_SkinCache.valid) return;
    const auto entry = g_CustomThemes.find(g_SkinCache.key);
    if (entry != g_CustomThemes.end() && entry->second.hasSkin && entry->second.identity == g_SkinCache.identity)
        return;
    g_SkinCache = SkinCache{};
}

std::string SkinCacheKey() {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    return g_SkinCache.valid ? g_SkinCache.key : std::string();
}

bool FillSkinCache(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    if (CacheHoldsLocked(key)) return true;
    g_SkinCache = SkinCache{};
    const auto entry = g_CustomThemes.find(key);
    if (entry == g_CustomThemes.end() || !entry->second.hasSkin) return false;
    SkinCache loaded;
    if (!LoadSkin(key, entry->second.path, loaded)) return false;
    g_SkinCache = std::move(loaded);
    return true;
}

std::string BindGetSkinPiece(const std::string& arg) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    std::string key, piece;
    if (!ParsePieceArgument(arg, key, piece) || !FillSkinCache(key)) return kEmptyJsonString;
    return CachedSkinReplyLocked(piece, false);
}

std::string BindGetSkinFont(const std::string& arg) {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    if (!FillSkinCache(ParseJSString(arg))) return kEmptyJsonString;
    return CachedSkinReplyLocked("", true);
}

void BindGetSkinPieceAsync(const std::string& arg, SkinReply reply) {
    std::string key, piece;
    if (!ParsePieceArgument(arg, key, piece)) return reply(kEmptyJsonString);
    AnswerSkinRequest(key, piece, false, std::move(reply));
}

void BindGetSkinFontAsync(const std::string& arg, SkinReply reply) {
    AnswerSkinRequest(ParseJSString(arg), "", true, std::move(reply));
}

void JoinSkinLoader() {
    std::thread loader;
    {
        std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
        loader = std::move(SkinLoaderThread());
    }
    if (loader.joinable()) loader.join();
}

std::string BindGetPendingThemeAlert() {
    std::string alert;
    alert.swap(g_PendingThemeAlert);
    return PageSafeJson(JsonEscapeForBind(alert));
}
