// HTTPS GET with libcurl for the update check and the download: https only, redirects only to
// https, TLS peer and host verification always on, status 200 only, a byte limit enforced
// while receiving. Blocks the calling thread for the whole transfer. Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// Called with the bytes received so far and the announced length (0 when none): at most every
// 0.1 s, and always once the announced length has arrived. false cancels the transfer.
using UpdateProgressFn = std::function<bool(uint64_t received, uint64_t expected)>;

inline constexpr const char kUpdateUserAgent[] = "Pelmora/1.0";
inline constexpr long kUpdateIdleTimeoutSeconds = 10;
inline constexpr long kUpdateMemoryTimeoutSeconds = 40;
inline constexpr long kUpdateFileTimeoutSeconds = 1800;

// Fetches url into body (file null) or into file. false on any failure: not https, a refused
// redirect, a status other than 200, an announced length or a body above maxBytes, a short
// body, a write error, a time-out (10 s without data, 40 s in all into memory, 1800 s into a
// file), a cancelled progress call. body is cleared first and stays empty for a file.
bool HttpsGet(const std::string& url, uint64_t maxBytes, FILE* file, const UpdateProgressFn* progress,
              std::string& body);
