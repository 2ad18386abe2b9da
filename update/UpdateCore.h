// The update manifest rules: the manifest's five fields, their shapes, the signed payload, the
// version order and the installer-host rule. Pure functions, no input or output, no state:
// the update check and the self-test run the same rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace UpdateCore {

// The tag that tester versions carry after the hyphen: "1.0.2-cedar.3".
inline constexpr const char kCedarPrefix[] = "cedar.";

// An accepted manifest, its field texts as decoded.
struct UpdateManifestInfo {
    std::string tier;
    std::string version;
    std::string url;
    std::string sha256;
    std::string sig;
};

// A version text read: MAJOR.MINOR.PATCH, optionally "-cedar.TAG"; look at the rest only when ok.
struct ParsedVersion {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    bool hasTag = false;
    int64_t tag = 0;
    bool ok = false;
};

// true when the signature text (hex of raw r||s) is valid for the payload.
using ManifestVerifier = std::function<bool(const std::string& payload, const std::string& signature)>;

// The decoded value of the first member named key (the needle is found anywhere, the next
// quoted string after its colon is taken), or "". Escapes \t \r \n; any other escaped
// character stands for itself.
std::string ExtractJsonStringField(const std::string& json, const std::string& key);
// true or false when the first member named key begins with true or false (spaces after the
// colon skipped), else fallback.
bool ExtractJsonBoolField(const std::string& json, const std::string& key, bool fallback);

// True and value set when text[begin, end) is 1 to 5 ASCII digits.
bool ParseVersionGroup(const std::string& text, size_t begin, size_t end, int64_t& value);
ParsedVersion ParseVersionWithTag(const std::string& text);
// Both valid and candidate orders after current; an untagged version orders after its tagged
// pre-releases.
bool IsVersionGreater(const std::string& candidate, const std::string& current);

bool IsValidTierShape(const std::string& text);
bool IsValidVersionShape(const std::string& text);
// 64 lower-case hex digits.
bool IsValidSha256Shape(const std::string& text);
// Non-empty, bytes 0x21..0x7E only, no vertical bar.
bool IsValidManifestUrlShape(const std::string& text);
// "https://" then exactly the web host or the API host (letters compared case-insensitively),
// then nothing or a path, query or fragment. No port, user information or trailing dot.
bool IsAllowedInstallerHost(const std::string& url);

// "PLM-UPDATE-1|tier|version|sha256|url".
std::string BuildManifestPayload(const std::string& tier, const std::string& version, const std::string& sha256,
                                 const std::string& url);
// True, with info filled, when the manifest is well formed, its signature verifies, it names
// expectedTier, a version above ownVersion and an allowed https address. The verifier is asked
// before any comparison with the running application; an empty verifier throws
// std::bad_function_call. info is untouched on refusal.
bool EvaluateManifest(const ManifestVerifier& verifier, const std::string& manifestText,
                      const std::string& expectedTier, const std::string& ownVersion, UpdateManifestInfo& info);

}  // namespace UpdateCore
