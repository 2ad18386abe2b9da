#include "update/UpdateCore.h"

#include "BuildConfig.h"

namespace UpdateCore {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

// Position of the first ':' after the first "\"key\"" in json, or npos.
size_t ColonAfterKey(const std::string& json, const std::string& key) {
    const std::string needle = "\"" + key + "\"";
    size_t at = json.find(needle);
    if (at == std::string::npos) return std::string::npos;
    return json.find(':', at + needle.size());
}

}  // namespace

std::string ExtractJsonStringField(const std::string& json, const std::string& key) {
    size_t colon = ColonAfterKey(json, key);
    if (colon == std::string::npos) return "";
    size_t quote = json.find('"', colon);
    if (quote == std::string::npos) return "";
    std::string out;
    for (size_t i = quote + 1; i < json.size(); ++i) {
        char c = json[i];
        if (c == '"') break;
        if (c == '\\' && i + 1 < json.size()) {
            char e = json[++i];
            out += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
            continue;
        }
        out += c;
    }
    return out;
}

bool ExtractJsonBoolField(const std::string& json, const std::string& key, bool fallback) {
    size_t colon = ColonAfterKey(json, key);
    if (colon == std::string::npos) return fallback;
    size_t at = colon + 1;
    while (at < json.size() && json[at] == ' ') ++at;
    if (json.compare(at, 4, "true") == 0 && json.size() - at >= 4) return true;
    if (json.compare(at, 5, "false") == 0 && json.size() - at >= 5) return false;
    return fallback;
}

bool ParseVersionGroup(const std::string& text, size_t begin, size_t end, int64_t& value) {
    if (end <= begin || end > text.size() || end - begin > 5) return false;
    int64_t v = 0;
    for (size_t i = begin; i < end; ++i) {
        if (!IsDigit(text[i])) return false;
        v = v * 10 + (text[i] - '0');
    }
    value = v;
    return true;
}

ParsedVersion ParseVersionWithTag(const std::string& text) {
    ParsedVersion v;
    const size_t d1 = text.find('.');
    if (d1 == std::string::npos) return v;
    const size_t d2 = text.find('.', d1 + 1);
    if (d2 == std::string::npos) return v;
    const size_t hyphen = text.find('-', d2 + 1);
    const size_t patchEnd = hyphen == std::string::npos ? text.size() : hyphen;
    ParsedVersion read;
    if (!ParseVersionGroup(text, 0, d1, read.major) || !ParseVersionGroup(text, d1 + 1, d2, read.minor) ||
        !ParseVersionGroup(text, d2 + 1, patchEnd, read.patch))
        return v;
    if (hyphen != std::string::npos) {
        const size_t tagStart = hyphen + 1;
        const std::string prefix = kCedarPrefix;
        if (text.compare(tagStart, prefix.size(), prefix) != 0) return v;
        if (!ParseVersionGroup(text, tagStart + prefix.size(), text.size(), read.tag)) return v;
        read.hasTag = true;
    }
    read.ok = true;
    return read;
}

bool IsVersionGreater(const std::string& candidate, const std::string& current) {
    const ParsedVersion a = ParseVersionWithTag(candidate);
    const ParsedVersion b = ParseVersionWithTag(current);
    if (!a.ok || !b.ok) return false;
    if (a.major != b.major) return a.major > b.major;
    if (a.minor != b.minor) return a.minor > b.minor;
    if (a.patch != b.patch) return a.patch > b.patch;
    if (a.hasTag != b.hasTag) return !a.hasTag;
    if (!a.hasTag) return false;
    return a.tag > b.tag;
}

bool IsValidTierShape(const std::string& text) {
    static const char* const kTiers[] = {"birch", "amber", "cedar", "mac-birch", "mac-amber", "mac-cedar"};
    for (const char* tier : kTiers)
        if (text == tier) return true;
    return false;
}

bool IsValidVersionShape(const std::string& text) { return ParseVersionWithTag(text).ok; }

bool IsValidSha256Shape(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!IsLowerHex(c)) return false;
    return true;
}

bool IsValidManifestUrlShape(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 0x21 || c > 0x7E || c == '|') return false;
    return true;
}

bool IsAllowedInstallerHost(const std::string& url) {
    const std::string scheme = "https://";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    const size_t end = url.find_first_of("/?#", scheme.size());
    std::string authority = url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
    for (char& c : authority)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return authority == PLM_WEB_HOST || authority == PLM_API_HOST;
}

std::string BuildManifestPayload(const std::string& tier, const std::string& version, const std::string& sha256,
                                 const std::string& url) {
    return "PLM-UPDATE-1|" + tier + "|" + version + "|" + sha256 + "|" + url;
}

bool EvaluateManifest(const ManifestVerifier& verifier, const std::string& manifestText,
                      const std::string& expectedTier, const std::string& ownVersion, UpdateManifestInfo& info) {
    UpdateManifestInfo read;
    read.tier = ExtractJsonStringField(manifestText, "tier");
    read.version = ExtractJsonStringField(manifestText, "version");
    read.url = ExtractJsonStringField(manifestText, "url");
    read.sha256 = ExtractJsonStringField(manifestText, "sha256");
    read.sig = ExtractJsonStringField(manifestText, "sig");
    if (read.tier.empty() || read.version.empty() || read.url.empty() || read.sha256.empty() || read.sig.empty())
        return false;
    if (!IsValidTierShape(read.tier) || !IsValidVersionShape(read.version) || !IsValidSha256Shape(read.sha256) ||
        !IsValidManifestUrlShape(read.url))
        return false;
    if (!verifier(BuildManifestPayload(read.tier, read.version, read.sha256, read.url), read.sig)) return false;
    if (read.tier != expectedTier) return false;
    if (!IsVersionGreater(read.version, ownVersion)) return false;
    if (read.url.compare(0, 8, "https://") != 0) return false;
    if (!IsAllowedInstallerHost(read.url)) return false;
    info = read;
    return true;
}

}  // namespace UpdateCore
