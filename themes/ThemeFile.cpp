#include "themes/ThemeFile.h"

#include <sys/stat.h>

#include <cstring>

#include <array>
#include <vector>

#include "platform/mac/MacJson.h"
#include "platform/mac/MacPlatform.h"

const SkinPieceSpec kSkinPieces[kSkinPieceCount] = {
    {"window", 1024, 768},        {"panel", 256, 256},          {"panel-header", 256, 78},
    {"modal", 256, 256},          {"modal-header", 256, 78},    {"button", 192, 64},
    {"button-accent", 192, 64},   {"button-danger", 192, 64},   {"button-small", 48, 48},
    {"field", 128, 64},           {"switch", 68, 40},           {"switch-knob", 28, 28},
    {"radio", 52, 52},            {"scroll-track", 16, 256},    {"scroll-thumb", 16, 128},
    {"button.on", 192, 64},       {"button-accent.on", 192, 64}, {"button-danger.on", 192, 64},
    {"button-small.on", 48, 48},  {"field.on", 128, 64},        {"switch.on", 68, 40},
    {"switch-knob.on", 28, 28},   {"radio.on", 52, 52},         {"scroll-thumb.on", 16, 128},
};

namespace {

const char kFontSansStack[] = "'Segoe UI', Tahoma, Geneva, Verdana, sans-serif";
const char kFontMonoStack[] = "'Consolas', 'Courier New', monospace";

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One rgb() component: optional spaces, 1 to 3 digits, optional spaces; its value below 256.
bool IsRgbComponent(const std::string& s, size_t begin, size_t end) {
    while (begin < end && s[begin] == ' ') ++begin;
    while (end > begin && s[end - 1] == ' ') --end;
    if (end - begin < 1 || end - begin > 3) return false;
    int value = 0;
    for (size_t i = begin; i < end; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return value < 256;
}

// The size Base64Decode gives for a text that passes IsStrictBase64, without decoding it.
size_t DecodedBase64Size(const std::string& text) {
    size_t pads = 0;
    while (pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    return text.size() / 4 * 3 - pads;
}

bool IsValidPiece(const SkinPieceSpec& spec, const std::string& value) {
    if (!IsStrictBase64(value)) return false;
    const size_t size = DecodedBase64Size(value);
    if (size < 1 || size > kMaxSkinPieceBytes) return false;
    return IsValidSkinPng(Base64Decode(value), spec.width, spec.height);
}

bool IsValidFontValue(const std::string& value) {
    if (!IsStrictBase64(value)) return false;
    if (DecodedBase64Size(value) > kMaxSkinFontBytes) return false;
    return IsValidSkinFont(Base64Decode(value));
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
    return (uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
           (uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
           (uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) | static_cast<unsigned char>(bytes[at + 3]);
}

}  // namespace

const SkinPieceSpec* FindSkinPiece(const std::string& name) {
    for (const SkinPieceSpec& spec : kSkinPieces)
        if (name == spec.name) return &spec;
    return nullptr;
}

bool ReadThemeFileIdentity(const std::string& path, ThemeFileIdentity& identity) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

bool ParseAndValidatePlmTheme(const std::string& path, CustomThemeDef& def, std::string* fileText) {
    ThemeFileIdentity identity;
    if (!ReadThemeFileIdentity(path, identity)) return false;
    std::string text;
    if (PlatformReadRegularFile(path, kMaxThemeFileBytes, text) != RegularFileRead::kRead || text.empty())
        return false;
    if (!ValidatePlmThemeData(text, def)) return false;
    def.path = path;
    def.identity = identity;
    if (fileText) *fileText = std::move(text);
    return true;
}

bool ValidatePlmThemeData(const std::string& text, CustomThemeDef& def) {
    if (text.empty() || text.size() > kMaxThemeFileBytes) return false;
    const std::vector<std::string> fields = JsonParseFields(
        text, {"name", "bgMain", "bgPanel", "bgHeader", "accent", "accentHover", "text", "font", "format", "skin"});
    def.name = fields[0];
    if (!IsValidThemeName(def.name)) return false;
    std::string* colours[] = {&def.bgMain, &def.bgPanel, &def.bgHeader, &def.accent, &def.accentHover, &def.text};
    for (size_t i = 0; i < 6; ++i) {
        *colours[i] = fields[1 + i];
        if (!IsValidThemeColor(*colours[i])) return false;
    }
    def.font = fields[7];
    if (!IsValidThemeFont(def.font)) return false;
    def.hasSkin = false;
    def.path.clear();
    def.identity = {};

    if (fields[8] != "2") return true;
    const std::string& skin = fields[9];
    if (skin.empty()) return true;
    const std::vector<std::string> skinFields = JsonParseFields(skin, {"template", "pieces", "font"});
    if (skinFields[0] != "1") return true;

    bool anyPiece = false;
    const std::string& pieces = skinFields[1];
    if (!pieces.empty()) {
        if (pieces[0] != '{') return false;
        bool unknown = false;
        const std::map<std::string, std::string> values = SkinPieceValues(pieces, unknown);
        if (unknown) return false;
        for (const auto& [name, value] : values)
            if (!IsValidPiece(*FindSkinPiece(name), value)) return false;
        anyPiece = !values.empty();
    }
    const std::string& font = skinFields[2];
    if (!font.empty() && !IsValidFontValue(font)) return false;
    def.hasSkin = anyPiece || !font.empty();
    return true;
}

bool IsValidThemeName(const std::string& text) {
    if (text.empty() || text.size() > 40) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

bool IsValidThemeColor(const std::string& s) {
    if (!s.empty() && s[0] == '#') {
        if (s.size() != 4 && s.size() != 7) return false;
        for (size_t i = 1; i < s.size(); ++i)
            if (!IsHexDigit(s[i])) return false;
        return true;
    }
    if (s.size() < 5 || s.compare(0, 4, "rgb(") != 0 || s.back() != ')') return false;
    const size_t end = s.size() - 1;
    size_t begin = 4;
    for (int component = 0; component < 3; ++component) {
        size_t comma = s.find(',', begin);
        if (comma == std::string::npos || comma > end) comma = end;
        if (component < 2 && comma == end) return false;  // fewer than three components
        if (!IsRgbComponent(s, begin, comma)) return false;
        begin = comma + 1;
    }
    return begin == end + 1;  // a comma after the third component opens a fourth
}

bool IsValidThemeFont(const std::string& text) { return text == kFontSansStack || text == kFontMonoStack; }

bool IsValidThemeKeyCharset(const std::string& text) {
    if (text.empty() || text.size() > 64) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '_' || c == '-' || c == '.' || c == '(' || c == ')';
        if (!ok) return false;
    }
    return true;
}

bool IsStrictBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t pads = 0;
    for (char c : text) {
        if (c == '=') {
            if (++pads > 2) return false;
            continue;
        }
        if (pads > 0) return false;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        if (!ok) return false;
    }
    return true;
}

std::string Base64Decode(const std::string& text) {
    static const std::array<int8_t, 256> table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        if (ch == '=') break;
        const int8_t v = table[static_cast<unsigned char>(ch)];
        if (v < 0) return "";
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

bool IsValidSkinPng(const std::string& bytes, int width, int height) {
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 24) return false;
    if (std::memcmp(bytes.data(), kSignature, 8) != 0) return false;
    if (BigEndian32(bytes, 8) != 13 || bytes.compare(12, 4, "IHDR") != 0) return false;
    return BigEndian32(bytes, 16) == static_cast<uint32_t>(width) && BigEndian32(bytes, 20) == static_cast<uint32_t>(height);
}

bool IsValidSkinFont(const std::string& bytes) {
    if (bytes.size() < kMinSkinFontBytes || bytes.size() > kMaxSkinFontBytes) return false;
    return bytes.compare(0, 4, "OTTO") == 0 || bytes.compare(0, 4, std::string("\0\1\0\0", 4)) == 0;
}

std::vector<std::string> EnumerateJsonObjectKeys(const std::string& json) {
    std::vector<std::string> keys;
    size_t i = json.find('{');
    if (i == std::string::npos) return keys;
    ++i;
    const size_t n = json.size();
    for (;;) {
        while (i < n && (json[i] == '\t' || json[i] == '\n' || json[i] == '\r' || json[i] == ' ' || json[i] == ','))
            ++i;
        if (i >= n || json[i] != '"') return keys;
        std::string key;
        bool closed = false;
        for (++i; i < n; ++i) {
            if (json[i] == '\\') {
                if (++i >= n) break;
                key.push_back(json[i]);
            } else if (json[i] == '"') {
                closed = true;
                ++i;
                break;
            } else {
                key.push_back(json[i]);
            }
        }
        if (!closed) return keys;
        keys.push_back(std::move(key));
        i = json.find(':', i);
        if (i == std::string::npos) return keys;
        ++i;
        while (i < n && (json[i] == '\t' || json[i] == '\n' || json[i] == '\r' || json[i] == ' ')) ++i;
        // Skip the value up to a "," or a closing bracket at depth 0.
        int depth = 0;
        bool inString = false;
        bool ended = false;
        for (; i < n; ++i) {
            const char c = json[i];
            if (inString) {
                if (c == '\\') ++i;
                else if (c == '"') inString = false;
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']' || c == '}') {
                if (depth == 0) {
                    ended = true;
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                ended = true;
                break;
            }
        }
        if (!ended) return keys;
        if (json[i] == '}' || json[i] == ']') return keys;
    }
}

std::map<std::string, std::string> SkinPieceValues(const std::string& pieces, bool& unknown) {
    unknown = false;
    std::vector<std::string> names;
    for (const std::string& key : EnumerateJsonObjectKeys(pieces)) {
        if (!FindSkinPiece(key)) {
            unknown = true;
            continue;
        }
        bool seen = false;
        for (const std::string& n : names) seen = seen || n == key;
        if (!seen) names.push_back(key);
    }
    const std::vector<std::string> values = JsonParseFields(pieces, names);
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < names.size(); ++i) out[names[i]] = values[i];
    return out;
}
