// The update check's cryptography and local manifests: hex, DER signatures, key blobs and
// ECDSA verification against keys and signatures made here with OpenSSL, the build's default
// key (which trusts nothing) and the local-file and http overrides.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "UpdateTestSupport.h"
#include "update/UpdateCheck.h"
#include "update/UpdateCrypto.h"
#include "update/UpdateSettings.h"

namespace {

using updatetest::TestKey;

TEST(UpdateCryptoTest, HexRoundTripsAndRefusesBadText) {
    const std::vector<uint8_t> bytes{0x00, 0x7f, 0x80, 0xff, 0x1a};
    EXPECT_EQ(HexEncode(bytes), "007f80ff1a");
    EXPECT_EQ(HexEncode(std::vector<uint8_t>{}), "");
    EXPECT_EQ(HexDecode("007F80fF1a"), bytes);
    for (const char* bad : {"", "abc", "0g", "zz00", "00 1"}) EXPECT_TRUE(HexDecode(bad).empty()) << bad;
}

TEST(UpdateCryptoTest, RawSignaturesBecomeMinimalDerIntegers) {
    struct Case {
        uint8_t first, second;  // r's first two bytes; the rest is 0x11
        size_t contentLength;
        uint8_t contentFirst;
    };
    const Case cases[] = {
        {0x80, 0x11, 33, 0x00},  // top bit set: a 0x00 goes in front
        {0x00, 0x7f, 31, 0x7f},  // a leading 0x00 before a clear top bit is dropped
        {0x00, 0x80, 32, 0x00},  // ... but kept before a set one
        {0x7f, 0x11, 32, 0x7f},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> raw(64, 0x11);
        raw[0] = c.first;
        raw[1] = c.second;
        const std::vector<uint8_t> der = RawSignatureToDer(raw);
        ASSERT_GE(der.size(), 8u);
        EXPECT_EQ(der[0], 0x30);
        EXPECT_EQ(der[1], der.size() - 2);
        EXPECT_EQ(der[2], 0x02);
        EXPECT_EQ(der[3], c.contentLength) << int(c.first);
        EXPECT_EQ(der[4], c.contentFirst) << int(c.first);
        EXPECT_EQ(der[4 + c.contentLength], 0x02);
        EXPECT_EQ(der[5 + c.contentLength], 32);  // s = 0x11...
    }
    std::vector<uint8_t> zeroR(64, 0x11);
    std::fill(zeroR.begin(), zeroR.begin() + 32, 0);
    const std::vector<uint8_t> der = RawSignatureToDer(zeroR);
    EXPECT_EQ(der[3], 1);
    EXPECT_EQ(der[4], 0x00);
    EXPECT_TRUE(RawSignatureToDer(std::vector<uint8_t>(63)).empty());
}

TEST(UpdateCryptoTest, KeyBlobsImportOnlyWithTheirShapeAndAPointOnTheCurve) {
    const std::vector<uint8_t> blob = HexDecode(TestKey::Generate().BlobHex());
    ASSERT_EQ(blob.size(), 72u);
    EXPECT_NE(ImportP256PublicBlob(blob), nullptr);

    std::vector<uint8_t> shorter(blob.begin(), blob.end() - 1), longer = blob, magic = blob, offCurve = blob;
    longer.push_back(0);
    magic[3] = '2';
    offCurve[71] ^= 0x01;
    EXPECT_EQ(ImportP256PublicBlob(shorter), nullptr);
    EXPECT_EQ(ImportP256PublicBlob(longer), nullptr);
    EXPECT_EQ(ImportP256PublicBlob(magic), nullptr);
    EXPECT_EQ(ImportP256PublicBlob(offCurve), nullptr);
    // The length field is not examined.
    std::vector<uint8_t> otherLength = blob;
    otherLength[4] = 0x40;
    EXPECT_NE(ImportP256PublicBlob(otherLength), nullptr);
}

TEST(UpdateCryptoTest, VerifyP256AcceptsOnlyTheSignersSignatureOfThePayload) {
    const TestKey signer = TestKey::Generate(), other = TestKey::Generate();
    const UpdateKey key = ImportP256PublicBlob(HexDecode(signer.BlobHex()));
    const std::string payload = "PLM-UPDATE-1|mac-amber|1.0.2|" + std::string(64, 'a') + "|https://x/y";
    const std::string sig = signer.SignRawHex(payload);
    std::string upper = sig;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

    EXPECT_TRUE(VerifyP256(key, payload, sig));
    EXPECT_TRUE(VerifyP256(key, payload, upper));
    EXPECT_FALSE(VerifyP256(key, payload + "x", sig));
    EXPECT_FALSE(VerifyP256(key, payload, other.SignRawHex(payload)));
    EXPECT_FALSE(VerifyP256(key, payload, sig.substr(0, 127)));
    EXPECT_FALSE(VerifyP256(key, payload, sig + "0"));
    EXPECT_FALSE(VerifyP256(key, payload, sig.substr(0, 126) + "zz"));
    EXPECT_FALSE(VerifyP256(nullptr, payload, sig));
    std::string flipped = sig;
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    EXPECT_FALSE(VerifyP256(key, payload, flipped));
}

TEST(UpdateCryptoTest, Sha256OfAFileMatchesTheOpensslTool) {
    updatetest::TempDir dir;
    const std::string path = dir.path + "/data";
    std::string data;
    for (int i = 0; i < 200000; ++i) data += static_cast<char>(i * 7);
    ASSERT_TRUE(updatetest::WriteFile(path, data));
    std::string tool;
    ASSERT_EQ(updatetest::Run({"openssl", "dgst", "-sha256", "-r", path}, &tool), 0);
    EXPECT_EQ(Sha256FileHexLower(path), tool.substr(0, 64));
    EXPECT_EQ(Sha256FileHexLower(dir.path + "/missing"), "");
}

// Local manifests through CheckForUpdate, with the release key replaced by one made here.
class LocalManifestTest : public ::testing::Test {
protected:
    updatetest::TempDir dir_;
    TestKey key_ = TestKey::Generate();
    void SetUp() override { SetUpdateTrustForTesting(UpdateTrust{key_.BlobHex(), std::string(40, '0'), "", {}}); }

    std::string Manifest(const std::string& version, size_t padTo = 0) const {
        const std::string url = std::string("https://") + PLM_WEB_HOST + "/u.zip", sha(64, 'b');
        std::string text = "{\"tier\":\"mac-amber\",\"version\":\"" + version + "\",\"url\":\"" + url + "\",\"sha256\":\"" +
                           sha + "\",\"sig\":\"" +
                           key_.SignRawHex(UpdateCore::BuildManifestPayload("mac-amber", version, sha, url)) + "\"";
        if (padTo > text.size() + 1) text += std::string(padTo - text.size() - 1, ' ');
        return text + "}";
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_.path + "/" + name;
        updatetest::WriteFile(path, text);
        return path;
    }
};

TEST_F(LocalManifestTest, ANewerSignedManifestFileIsOfferedUpToTheSizeLimit) {
    UpdateCheckResult r = CheckForUpdate(Write("m.json", Manifest("1.0.2", 16384)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.info.version, "1.0.2");
    EXPECT_EQ(r.currentVersion, "1.0.1");

    EXPECT_EQ(CheckForUpdate(Write("big.json", Manifest("1.0.2", 16385))).status, 0);
    EXPECT_EQ(CheckForUpdate(Write("empty.json", "")).status, 0);
    EXPECT_EQ(CheckForUpdate(dir_.path + "/missing.json").status, 0);
    EXPECT_EQ(CheckForUpdate(Write("same.json", Manifest("1.0.1"))).status, 0);
    EXPECT_EQ(CheckForUpdate(Write("old.json", Manifest("1.0.0"))).status, 0);
}

TEST_F(LocalManifestTest, APlainHttpOverrideIsNeverFetched) {
    EXPECT_EQ(FetchManifestText("http://127.0.0.1:1/m.json"), "");
    EXPECT_EQ(CheckForUpdate("http://127.0.0.1:1/m.json").status, 0);
}

TEST_F(LocalManifestTest, AKeyOfTheWrongShapeFindsNothing) {
    const std::string path = Write("m.json", Manifest("1.0.2"));
    const std::string blob = key_.BlobHex();
    for (const std::string& bad : {blob.substr(0, 142), blob + "00", "45435332" + blob.substr(8)}) {
        SetUpdateTrustForTesting(UpdateTrust{bad, std::string(40, '0'), "", {}});
        EXPECT_EQ(ReleaseKey(), nullptr);
        EXPECT_EQ(CheckForUpdate(path).status, 0);
    }
}

TEST(UpdateBuildSettingsTest, TheDefaultReleaseKeyTrustsNothing) {
    const std::string key = PLM_RELEASE_PUBLIC_KEY_HEX;
    EXPECT_EQ(key.size(), 144u);
    EXPECT_EQ(ImportP256PublicBlob(HexDecode(key)), nullptr);
    EXPECT_EQ(std::string(PLM_SIGNING_CERT_SHA1).size(), 40u);
}

// The settings script run on its own (cmake -P) in a scratch folder: a key or pin of the wrong
// shape stops the configure, good ones write the header.
TEST(UpdateBuildSettingsTest, AKeyOrPinOfTheWrongShapeFailsTheConfigure) {
    updatetest::TempDir dir;
    mkdir((dir.path + "/cmake").c_str(), 0755);
    updatetest::WriteFile(dir.path + "/cmake/BuildConfig.h.in",
                          updatetest::ReadFile(std::string(PLM_SOURCE_DIR) + "/cmake/BuildConfig.h.in"));
    const std::string script = std::string(PLM_SOURCE_DIR) + "/cmake/BuildSettings.cmake";
    const std::string key = TestKey::Generate().BlobHex(), pin = "0123456789abcdef0123456789abcdef01234567";
    std::string upperKey = key;
    std::transform(upperKey.begin() + 16, upperKey.end(), upperKey.begin() + 16, ::toupper);
    struct Case {
        std::string key, pin;
        bool configures;
    };
    const Case cases[] = {
        {key, pin, true},
        {"", pin, true},  // empty: the default, which trusts nothing
        {key.substr(0, 142), pin, false},
        {key + "00", pin, false},
        {"45435332" + key.substr(8), pin, false},
        {upperKey, pin, false},
        {key, pin.substr(0, 39), false},
        {key, pin + "0", false},
        {key, "0123456789ABCDEF0123456789ABCDEF01234567", false},
        {key, "0123456789abcdef0123456789abcdef0123456g", false},
    };
    for (const Case& c : cases) {
        std::string ignored;
        const int status = updatetest::Run({"sh", "-c", "cd \"$0\" && exec cmake -DPLM_RELEASE_PUBLIC_KEY_HEX=\"$1\" "
                                            "-DPLM_SIGNING_CERT_SHA1=\"$2\" -P \"$3\" 2>/dev/null",
                                            dir.path, c.key, c.pin, script}, &ignored);
        EXPECT_EQ(status == 0, c.configures) << c.key << " " << c.pin;
    }
}

}  // namespace
