#include "update/UpdateSettings.h"

#include <mutex>

#include "BuildConfig.h"
#include "update/UpdateCrypto.h"

static_assert(sizeof(PLM_RELEASE_PUBLIC_KEY_HEX) == 145, "the release key setting must be 144 hex digits");
static_assert(sizeof(PLM_SIGNING_CERT_SHA1) == 41, "the pinned certificate hash must be 40 hex digits");

namespace {

std::mutex g_TrustMutex;

UpdateTrust& Trust() {
    static UpdateTrust trust{PLM_RELEASE_PUBLIC_KEY_HEX, PLM_SIGNING_CERT_SHA1, "", {}};
    return trust;
}

// The imported key and the key text it came from; imported again only when the text changes.
struct KeyCache {
    bool imported = false;
    std::string fromHex;
    UpdateKey key;
};
KeyCache& Cache() {
    static KeyCache cache;
    return cache;
}

}  // namespace

UpdateTrust CurrentUpdateTrust() {
    std::lock_guard<std::mutex> lock(g_TrustMutex);
    return Trust();
}

void SetUpdateTrustForTesting(const UpdateTrust& trust) {
    std::lock_guard<std::mutex> lock(g_TrustMutex);
    Trust() = trust;
    Cache() = KeyCache{};
}

UpdateKey ReleaseKey() {
    std::lock_guard<std::mutex> lock(g_TrustMutex);
    KeyCache& cache = Cache();
    if (!cache.imported || cache.fromHex != Trust().releaseKeyHex) {
        cache.imported = true;
        cache.fromHex = Trust().releaseKeyHex;
        cache.key = ImportP256PublicBlob(HexDecode(cache.fromHex));
    }
    return cache.key;
}
