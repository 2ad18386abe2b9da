// What the updater trusts: the release key, the pinned signing certificate and the TLS set-up.
// The build settings (BuildConfig.h) unless a test replaced them; the shipped executable never
// does. The hosts and the bundle identifier are fixed build settings.
#pragma once

#include <string>
#include <vector>

struct UpdateTrust {
    std::string releaseKeyHex;           // the 72-byte key blob as hex
    std::string pinnedCertSha1;          // SHA-1 of the signing certificate, 40 lower-case hex digits
    std::string caFile;                  // extra CA file for TLS; "" = the system's store
    std::vector<std::string> connectTo;  // CURLOPT_CONNECT_TO entries ("host:port:addr:port")
};

// A copy of the current settings. Any thread.
UpdateTrust CurrentUpdateTrust();
// Replaces them (tests and the test bundle only), and forgets the imported release key.
// Call before any update thread starts.
void SetUpdateTrustForTesting(const UpdateTrust& trust);
