// An update manifest as the update check evaluates it, with a verifier that accepts every
// signature (so the checks after it are reached) and with the built-in release key (which trusts
// nothing). An accepted manifest must satisfy every rule on its own: shapes, tier, a version
// above ours, an allowed https host, and the payload the verifier was shown. The version order
// must be a strict order on the manifest's version and the text after the first line feed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "update/UpdateCheck.h"
#include "update/UpdateCore.h"
#include "update/UpdateCrypto.h"

using namespace UpdateCore;

namespace {

constexpr const char* kOwnVersion = "1.0.1";

void CheckOrder(const std::string& a, const std::string& b) {
    FUZZ_CHECK(!IsVersionGreater(a, a), a);
    FUZZ_CHECK(!(IsVersionGreater(a, b) && IsVersionGreater(b, a)), a, b);
    if (IsVersionGreater(a, b)) FUZZ_CHECK(ParseVersionWithTag(a).ok && ParseVersionWithTag(b).ok, a, b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string manifest(reinterpret_cast<const char*>(data), size);
    std::string shownPayload, shownSig;
    int asked = 0;
    const ManifestVerifier acceptAll = [&](const std::string& payload, const std::string& sig) {
        ++asked;
        shownPayload = payload;
        shownSig = sig;
        return true;
    };
    UpdateManifestInfo info;
    if (EvaluateManifest(acceptAll, manifest, kUpdateOwnTier, kOwnVersion, info)) {
        FUZZ_CHECK(asked == 1, manifest);
        FUZZ_CHECK(info.tier == kUpdateOwnTier, info.tier);
        FUZZ_CHECK(IsValidVersionShape(info.version) && IsVersionGreater(info.version, kOwnVersion), info.version);
        FUZZ_CHECK(IsValidSha256Shape(info.sha256), info.sha256);
        FUZZ_CHECK(IsValidManifestUrlShape(info.url) && IsAllowedInstallerHost(info.url), info.url);
        FUZZ_CHECK(shownPayload == BuildManifestPayload(info.tier, info.version, info.sha256, info.url), shownPayload);
        FUZZ_CHECK(shownSig == info.sig, shownSig, info.sig);
    }
    const UpdateKey key = ReleaseKey();
    const ManifestVerifier release = [&](const std::string& payload, const std::string& sig) {
        return VerifyP256(key, payload, sig);
    };
    UpdateManifestInfo untouched;
    FUZZ_CHECK(!EvaluateManifest(release, manifest, kUpdateOwnTier, kOwnVersion, untouched), manifest);
    FUZZ_CHECK(untouched.tier.empty() && untouched.version.empty() && untouched.url.empty());

    const size_t lf = manifest.find('\n');
    const std::string version = ExtractJsonStringField(manifest, "version");
    CheckOrder(version, lf == std::string::npos ? std::string(kOwnVersion) : manifest.substr(lf + 1));
    return 0;
}
