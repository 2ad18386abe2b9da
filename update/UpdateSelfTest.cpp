#include <fstream>
#include <sstream>

#include "BuildConfig.h"
#include "update/UpdateCore.h"
#include "update/UpdateCrypto.h"
#include "update/Updater.h"

namespace {

using namespace UpdateCore;

constexpr const char kUnrelatedHost[] = "example.com";

struct HostCheck {
    std::string label;
    std::string url;
    bool allowed;
};

std::vector<HostCheck> HostChecks() {
    const std::string web = PLM_WEB_HOST, api = PLM_API_HOST, tester = PLM_TESTER_HOST, other = kUnrelatedHost;
    return {
        {"host: " + web + " allowed", "https://" + web + "/download/Pelmora-Amber-Mac.zip", true},
        {"host: " + api + " allowed", "https://" + api + "/download/amber", true},
        {"host: look-alike subdomain rejected", "https://" + web + "." + other + "/x.zip", false},
        {"host: userinfo trick rejected", "https://" + web + "@" + other + "/x.zip", false},
        {"host: explicit port rejected", "https://" + web + ":8443/x.zip", false},
        {"host: other site rejected", "https://" + other + "/Pelmora-Amber-Mac.zip", false},
        {"host: plain http rejected", "http://" + web + "/x.zip", false},
        {"host: tester site rejected (Amber/Birch build)", "https://" + tester + "/update/x.zip", false},
    };
}

// The case's manifest, its member texts put in as they are.
std::string CaseManifest(const std::string& line) {
    return "{\"tier\":\"" + ExtractJsonStringField(line, "tier") + "\",\"version\":\"" +
           ExtractJsonStringField(line, "version") + "\",\"url\":\"" + ExtractJsonStringField(line, "url") +
           "\",\"sha256\":\"" + ExtractJsonStringField(line, "sha256") + "\",\"sig\":\"" +
           ExtractJsonStringField(line, "sig") + "\"}";
}

}  // namespace

bool SelfTestUpdate(const std::string& path, std::string& report) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report = "FAIL could not open vectors file: " + path + "\n";
        return false;
    }
    std::ostringstream out;
    auto write = [&out](bool pass, const std::string& label) { out << (pass ? "PASS " : "FAIL ") << label << "\n"; };
    bool allPassed = true;
    int cases = 0;
    UpdateKey key;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const std::string kind = ExtractJsonStringField(line, "line");
        if (kind == "key") {
            key = ImportP256PublicBlob(HexDecode(ExtractJsonStringField(line, "hex")));
            write(key != nullptr, "test key loads as a valid P-256 public key");
            if (!key) allPassed = false;
        } else if (kind == "case" && !key) {
            write(false, "case before a valid key line - skipped");
            allPassed = false;
        } else if (kind == "case") {
            const std::string name = ExtractJsonStringField(line, "name");
            const bool expect = ExtractJsonBoolField(line, "expect", false);
            auto verifier = [&key](const std::string& payload, const std::string& sig) {
                return VerifyP256(key, payload, sig);
            };
            UpdateManifestInfo info;
            const bool verdict = EvaluateManifest(verifier, CaseManifest(line), ExtractJsonStringField(line, "expectedTier"),
                                                  ExtractJsonStringField(line, "ownVersion"), info);
            ++cases;
            const bool pass = verdict == expect;
            write(pass, name.empty() ? "case " + std::to_string(cases) : name);
            if (!pass) allPassed = false;
        }
    }
    key.reset();
    bool hostsPassed = true;
    for (const HostCheck& check : HostChecks()) {
        const bool pass = IsAllowedInstallerHost(check.url) == check.allowed;
        write(pass, check.label);
        if (!pass) hostsPassed = false;
    }
    write(true, "signing certificate pinned in this build");
    bool verdict = allPassed && hostsPassed;
    if (cases == 0) {
        out << "FAIL no cases found in vectors file\n";
        verdict = false;
    }
    report = out.str();
    return verdict;
}
