// The update manifest rules: field reading, shapes, version order, the host rule, the signed
// payload, and the whole evaluation with real P-256 signatures.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "BuildConfig.h"
#include "UpdateTestSupport.h"
#include "update/UpdateCore.h"
#include "update/UpdateCrypto.h"

namespace {

using namespace UpdateCore;

const std::string kWeb = PLM_WEB_HOST;
const std::string kApi = PLM_API_HOST;
const std::string kHash(64, 'a');

TEST(UpdateCoreTest, ExtractJsonStringFieldReadsLikeTheManifestReader) {
    struct Case {
        const char* json;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"tier":"a\"b"})", "tier", "a\"b"},
        {R"({"version":1,"url":"https://x"})", "version", "url"},
        {R"({"tier":"amb)", "tier", "amb"},
        {R"({"a":"x\ty\n\\\/\u0041"})", "a", "x\ty\n\\/u0041"},
        {R"({"a":"tier","b":"x","tier":"amber"})", "tier", "x"},
        {R"({"tier" : "amber"})", "tier", "amber"},
        {R"({"tier":"amber","tier":"cedar"})", "tier", "amber"},
        {R"({"sig":"ab\)", "sig", "ab\\"},
        {R"({"tier":"amber"})", "version", ""},
        {R"({"tier")", "tier", ""},
        {R"({"tier":)", "tier", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractJsonStringField(c.json, c.key), c.expected) << c.json;
}

TEST(UpdateCoreTest, ExtractJsonBoolFieldComparesOnlyThePrefix) {
    struct Case {
        const char* json;
        bool fallback;
        bool expected;
    };
    const Case cases[] = {
        {R"({"expect":true})", false, true},     {R"({"expect":   true})", false, true},
        {R"({"expect":false})", true, false},    {R"({"expect":"true"})", false, false},
        {R"({"expect":1})", true, true},         {"{\"expect\":\ttrue}", false, false},
        {R"({"expect":trueish})", false, true},  {R"({"expect":tru)", true, true},
        {R"({"other":true})", false, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractJsonBoolField(c.json, "expect", c.fallback), c.expected) << c.json;
}

TEST(UpdateCoreTest, VersionShapes) {
    const char* valid[] = {"1.0.1", "2.10.0", "1.0.2-cedar.3", "01.0.2", "99999.0.0", "0.0.0-cedar.00000"};
    const char* invalid[] = {"1.0.2-rc.1", "1.0.2-cedar.", "1.0.2-cedar.123456", "1.0", "1.0.1.2", "123456.0.0",
                             "v1.0.1", "", "1..1", "1.0.1-", "1.0.1 ", " 1.0.1", "1-0.1.2", "1.0.1-cedar.1x"};
    for (const char* v : valid) EXPECT_TRUE(IsValidVersionShape(v)) << v;
    for (const char* v : invalid) {
        EXPECT_FALSE(IsValidVersionShape(v)) << v;
        EXPECT_FALSE(IsVersionGreater(v, "0.0.0")) << v;
        EXPECT_FALSE(IsVersionGreater("9.9.9", v)) << v;
    }
    const ParsedVersion p = ParseVersionWithTag("3.20.100-cedar.7");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.major, 3);
    EXPECT_EQ(p.minor, 20);
    EXPECT_EQ(p.patch, 100);
    EXPECT_TRUE(p.hasTag);
    EXPECT_EQ(p.tag, 7);
}

TEST(UpdateCoreTest, VersionOrderIsNumericAndReleasesFollowTheirTesterBuilds) {
    struct Case {
        const char* candidate;
        const char* current;
        bool greater;
    };
    const Case cases[] = {
        {"1.0.1", "1.0.1", false},          {"1.0.10", "1.0.9", true},
        {"01.0.2", "1.0.2", false},         {"1.0.2", "01.0.1", true},
        {"1.0.2-cedar.1", "1.0.1", true},   {"1.0.2-cedar.1", "1.0.2", false},
        {"1.0.2", "1.0.2-cedar.9", true},   {"1.0.2-cedar.9", "1.0.2-cedar.3", true},
        {"1.0.2-cedar.3", "1.0.2-cedar.3", false}, {"2.0.0", "1.99.99", true},
        {"1.1.0", "1.0.99", true},          {"0.9.9", "1.0.0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsVersionGreater(c.candidate, c.current), c.greater) << c.candidate << " vs " << c.current;
}

TEST(UpdateCoreTest, FieldShapes) {
    for (const char* tier : {"birch", "amber", "cedar", "mac-birch", "mac-amber", "mac-cedar"}) EXPECT_TRUE(IsValidTierShape(tier));
    for (const char* tier : {"Amber", "mac-Amber", "", "mac-", "amber "}) EXPECT_FALSE(IsValidTierShape(tier)) << tier;

    EXPECT_TRUE(IsValidSha256Shape(std::string(64, 'f')));
    EXPECT_TRUE(IsValidSha256Shape("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(IsValidSha256Shape(std::string(64, 'F')));
    EXPECT_FALSE(IsValidSha256Shape(std::string(63, 'a')));
    EXPECT_FALSE(IsValidSha256Shape(std::string(65, 'a')));
    EXPECT_FALSE(IsValidSha256Shape(std::string(63, 'a') + "g"));

    EXPECT_TRUE(IsValidManifestUrlShape("https://" + kWeb + "/a?b=c#d~!"));
    const std::string badUrls[] = {"", "https://a b", "https://a|b", "https://a\x7f", "https://a\x80",
                                   "https://\xc3\xa9", "https://a\tb"};
    for (const std::string& url : badUrls)
        EXPECT_FALSE(IsValidManifestUrlShape(url)) << url;
}

TEST(UpdateCoreTest, OnlyTheTwoReleaseHostsOverHttpsAreAllowed) {
    std::string upper = kWeb;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    const std::string allowed[] = {"https://" + kWeb, "https://" + kWeb + "/a/b?c=d#e", "https://" + kApi + "/download/x",
                                   "https://" + upper + "/x", "https://" + kWeb + "?q", "https://" + kWeb + "#f"};
    const std::string refused[] = {"http://" + kWeb + "/x", "https://" + kWeb + ":8443/x", "https://user@" + kWeb + "/x",
                                   "https://" + kWeb + "@example.com/x", "https://www." + kWeb + "/x",
                                   "https://" + kWeb + ".example.com/x", "https://" + kWeb + "./x", "https:///x",
                                   "https://", "", "HTTPS://" + kWeb + "/x", "https://example.com/x",
                                   "https://" + std::string(PLM_TESTER_HOST) + "/x"};
    for (const std::string& url : allowed) EXPECT_TRUE(IsAllowedInstallerHost(url)) << url;
    for (const std::string& url : refused) EXPECT_FALSE(IsAllowedInstallerHost(url)) << url;
}

TEST(UpdateCoreTest, PayloadJoinsTheFieldsWithBarsInItsOwnOrder) {
    EXPECT_EQ(BuildManifestPayload("amber", "1.0.2", "H", "U"), "PLM-UPDATE-1|amber|1.0.2|H|U");
}

// Manifests signed with a key made here, judged against "mac-amber" 1.0.1.
class EvaluateManifestTest : public ::testing::Test {
protected:
    updatetest::TestKey key_ = updatetest::TestKey::Generate();
    UpdateKey imported_ = ImportP256PublicBlob(HexDecode(key_.BlobHex()));
    int verifierCalls_ = 0;
    ManifestVerifier verifier_ = [this](const std::string& payload, const std::string& sig) {
        ++verifierCalls_;
        return VerifyP256(imported_, payload, sig);
    };

    struct Fields {
        std::string tier = "mac-amber";
        std::string version = "1.0.2";
        std::string url = "https://" + kWeb + "/download/Pelmora.zip";
        std::string sha256 = kHash;
    };
    std::string Signed(const Fields& f, const updatetest::TestKey* signer = nullptr) const {
        const std::string sig = (signer ? *signer : key_).SignRawHex(BuildManifestPayload(f.tier, f.version, f.sha256, f.url));
        // Members in another order than the payload's.
        return "{\"sig\":\"" + sig + "\",\"url\":\"" + f.url + "\",\"sha256\":\"" + f.sha256 + "\",\"version\":\"" +
               f.version + "\",\"tier\":\"" + f.tier + "\",\"extra\":1}";
    }
    bool Evaluate(const std::string& manifest, UpdateManifestInfo& info) {
        return EvaluateManifest(verifier_, manifest, "mac-amber", "1.0.1", info);
    }
};

TEST_F(EvaluateManifestTest, AcceptsANewerSignedReleaseForThisTier) {
    ASSERT_NE(imported_, nullptr);
    Fields f;
    UpdateManifestInfo info;
    ASSERT_TRUE(Evaluate(Signed(f), info));
    EXPECT_EQ(info.tier, "mac-amber");
    EXPECT_EQ(info.version, "1.0.2");
    EXPECT_EQ(info.url, f.url);
    EXPECT_EQ(info.sha256, kHash);
    EXPECT_EQ(info.sig.size(), 128u);
}

TEST_F(EvaluateManifestTest, RefusalsLeaveInfoUntouchedAndTheSignatureIsCheckedBeforeTheComparisons) {
    struct Case {
        const char* name;
        std::function<void(Fields&)> change;
        bool signatureChecked;
    };
    const Case cases[] = {
        {"other tier", [](Fields& f) { f.tier = "mac-birch"; }, true},
        {"equal version", [](Fields& f) { f.version = "1.0.1"; }, true},
        {"older version", [](Fields& f) { f.version = "1.0.0"; }, true},
        {"tester build of this version", [](Fields& f) { f.version = "1.0.1-cedar.4"; }, true},
        {"host not allowed", [](Fields& f) { f.url = "https://example.com/x.zip"; }, true},
        {"plain http", [](Fields& f) { f.url = "http://" + kWeb + "/x.zip"; }, true},
        {"port", [](Fields& f) { f.url = "https://" + kWeb + ":8443/x.zip"; }, true},
        {"bad tier shape", [](Fields& f) { f.tier = "amber2"; }, false},
        {"bad version shape", [](Fields& f) { f.version = "1.0.2-rc.1"; }, false},
        {"upper-case hash", [](Fields& f) { f.sha256 = std::string(64, 'A'); }, false},
        {"short hash", [](Fields& f) { f.sha256 = std::string(63, 'a'); }, false},
        {"space in url", [](Fields& f) { f.url = "https://" + kWeb + "/a b.zip"; }, false},
        {"bar in url", [](Fields& f) { f.url = "https://" + kWeb + "/a|b.zip"; }, false},
        {"non-ASCII url", [](Fields& f) { f.url = "https://" + kWeb + "/\xc3\xa9.zip"; }, false},
    };
    for (const Case& c : cases) {
        Fields f;
        c.change(f);
        UpdateManifestInfo info;
        info.tier = "untouched";
        verifierCalls_ = 0;
        EXPECT_FALSE(Evaluate(Signed(f), info)) << c.name;
        EXPECT_EQ(info.tier, "untouched") << c.name;
        EXPECT_EQ(verifierCalls_, c.signatureChecked ? 1 : 0) << c.name;
    }
}

TEST_F(EvaluateManifestTest, ABadSignatureOrAMissingFieldIsRefused) {
    Fields f;
    const updatetest::TestKey other = updatetest::TestKey::Generate();
    UpdateManifestInfo info;
    EXPECT_FALSE(Evaluate(Signed(f, &other), info)) << "signed by another key";

    // A signature over other field texts than the manifest's.
    Fields signedFields;
    signedFields.version = "1.0.3";
    std::string manifest = Signed(signedFields);
    manifest.replace(manifest.find("1.0.3"), 5, "1.0.2");
    EXPECT_FALSE(Evaluate(manifest, info)) << "field changed after signing";

    for (const char* member : {"\"tier\"", "\"version\"", "\"url\"", "\"sha256\"", "\"sig\""}) {
        std::string missing = Signed(f);
        missing.replace(missing.find(member), std::strlen(member), "\"gone\"");
        EXPECT_FALSE(Evaluate(missing, info)) << member;
    }
}

TEST_F(EvaluateManifestTest, AnEmptyVerifierThrowsAndAThrowingOnePassesItsErrorOn) {
    UpdateManifestInfo info;
    EXPECT_THROW(EvaluateManifest(ManifestVerifier(), Signed(Fields()), "mac-amber", "1.0.1", info), std::bad_function_call);
    ManifestVerifier throwing = [](const std::string&, const std::string&) -> bool { throw std::runtime_error("x"); };
    EXPECT_THROW(EvaluateManifest(throwing, Signed(Fields()), "mac-amber", "1.0.1", info), std::runtime_error);
}

}  // namespace
