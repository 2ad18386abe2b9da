// The update check: the manifest from the built-in address or the command-line override,
// verified with the release key and judged by the manifest rules.
#pragma once

#include <cstdint>
#include <string>

#include "update/UpdateCore.h"

using UpdateCore::UpdateManifestInfo;

inline constexpr const char kUpdateOwnTier[] = "mac-amber";
inline constexpr uint64_t kManifestSizeLimit = 16384;

struct UpdateCheckResult {
    int32_t status = 0;  // 1: a newer signed update for this edition; 0: none, or any failure
    UpdateManifestInfo info;  // meaningful only when status is 1
    std::string currentVersion;
};

// The running version ("1.0.1").
std::string UpdateOwnVersion();
// "https://" + the web host + "/update/mac-amber.json".
std::string BuiltInManifestUrl();
// Fetches or reads the manifest (override: "" for the built-in address, an https address, or a
// local file; an http address is never fetched) and judges it. Nothing is fetched when the
// release key cannot be imported. Blocks for the transfer; no message on failure. Any thread.
UpdateCheckResult CheckForUpdate(const std::string& override);
// The manifest text of override ("" for the built-in address); "" on any failure.
std::string FetchManifestText(const std::string& override);
