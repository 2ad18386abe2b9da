// The update self-test runner on vectors files written here with keys made by OpenSSL.
#include <gtest/gtest.h>

#include "BuildConfig.h"
#include "UpdateTestSupport.h"
#include "update/UpdateCore.h"
#include "update/Updater.h"

namespace {

using updatetest::TestKey;

const std::string kUrl = std::string("https://") + PLM_WEB_HOST + "/download/Pelmora-Amber-Mac.zip";
const std::string kSha(64, 'c');

std::string KeyLine(const TestKey& key) { return "{\"line\":\"key\",\"hex\":\"" + key.BlobHex() + "\"}"; }

// A case line for tier and version, signed by signer, named name (none when empty).
std::string CaseLine(const TestKey& signer, const std::string& name, bool expect, const std::string& version = "1.0.2",
                     const std::string& tier = "mac-amber") {
    const std::string sig = signer.SignRawHex(UpdateCore::BuildManifestPayload(tier, version, kSha, kUrl));
    std::string line = "{\"line\":\"case\",";
    if (!name.empty()) line += "\"name\":\"" + name + "\",";
    return line + "\"expect\":" + (expect ? "true" : "false") + ",\"tier\":\"" + tier + "\",\"version\":\"" + version +
           "\",\"url\":\"" + kUrl + "\",\"sha256\":\"" + kSha + "\",\"sig\":\"" + sig +
           "\",\"expectedTier\":\"mac-amber\",\"ownVersion\":\"1.0.1\"}";
}

const std::vector<std::string> kHostLines = {
    std::string("PASS host: ") + PLM_WEB_HOST + " allowed",
    std::string("PASS host: ") + PLM_API_HOST + " allowed",
    "PASS host: look-alike subdomain rejected",
    "PASS host: userinfo trick rejected",
    "PASS host: explicit port rejected",
    "PASS host: other site rejected",
    "PASS host: plain http rejected",
    "PASS host: tester site rejected (Amber/Birch build)",
    "PASS signing certificate pinned in this build",
};

std::vector<std::string> Lines(const std::string& report) {
    std::vector<std::string> lines;
    std::stringstream s(report);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

TEST(UpdateSelfTestTest, VectorFilesGiveTheirReportsAndVerdicts) {
    const TestKey a = TestKey::Generate(), b = TestKey::Generate();
    std::vector<uint8_t> badBlob(72, 0);
    struct Case {
        const char* name;
        std::vector<std::string> fileLines;
        std::vector<std::string> reportStart;  // the lines before the host checks
        bool verdict;
        bool endsWithNoCases;
    };
    const Case cases[] = {
        {"good cases pass",
         {KeyLine(a), "", CaseLine(a, "newer", true), CaseLine(a, "other tier", false, "1.0.2", "mac-birch"),
          "{\"line\":\"comment\"}", "not json"},
         {"PASS test key loads as a valid P-256 public key", "PASS newer", "PASS other tier"},
         true, false},
        {"only key lines",
         {KeyLine(a), KeyLine(b)},
         {"PASS test key loads as a valid P-256 public key", "PASS test key loads as a valid P-256 public key"},
         false, true},
        {"a case before any key is skipped and not revived",
         {CaseLine(a, "early", true), KeyLine(a), CaseLine(a, "", true), CaseLine(a, "", true)},
         {"FAIL case before a valid key line - skipped", "PASS test key loads as a valid P-256 public key",
          "PASS case 1", "PASS case 2"},
         false, false},
        {"a second key replaces the first",
         {KeyLine(a), CaseLine(a, "by a", true), KeyLine(b), CaseLine(a, "by a after b", true), CaseLine(b, "by b", true)},
         {"PASS test key loads as a valid P-256 public key", "PASS by a", "PASS test key loads as a valid P-256 public key",
          "FAIL by a after b", "PASS by b"},
         false, false},
        {"expectations that do not hold fail",
         {KeyLine(a), CaseLine(a, "valid but expected false", false), CaseLine(b, "other signer expected true", true),
          CaseLine(a, "", true, "1.0.1")},
         {"PASS test key loads as a valid P-256 public key", "FAIL valid but expected false",
          "FAIL other signer expected true", "FAIL case 3"},
         false, false},
        {"a key that does not load, then a skipped case",
         {"{\"line\":\"key\",\"hex\":\"" + updatetest::Hex(badBlob.data(), 72) + "\"}", CaseLine(a, "x", true)},
         {"FAIL test key loads as a valid P-256 public key", "FAIL case before a valid key line - skipped"},
         false, true},
    };
    updatetest::TempDir dir;
    for (const Case& c : cases) {
        std::string text;
        for (const std::string& line : c.fileLines) text += line + "\n";
        const std::string path = dir.path + "/vectors.txt";
        ASSERT_TRUE(updatetest::WriteFile(path, text));
        std::string report;
        EXPECT_EQ(SelfTestUpdate(path, report), c.verdict) << c.name << "\n" << report;
        std::vector<std::string> expected = c.reportStart;
        expected.insert(expected.end(), kHostLines.begin(), kHostLines.end());
        if (c.endsWithNoCases) expected.push_back("FAIL no cases found in vectors file");
        EXPECT_EQ(Lines(report), expected) << c.name;
        EXPECT_EQ(report.back(), '\n');
    }
}

TEST(UpdateSelfTestTest, AnUnreadableFileGivesOneLine) {
    std::string report;
    EXPECT_FALSE(SelfTestUpdate("/nonexistent/vectors.txt", report));
    EXPECT_EQ(report, "FAIL could not open vectors file: /nonexistent/vectors.txt\n");
}

// The command line as a user runs it: the report, the summary line and the exit status.
TEST(UpdateSelfTestTest, TheCommandLinePrintsTheReportAndItsSummary) {
    const TestKey a = TestKey::Generate();
    updatetest::TempDir dir;
    const std::string good = dir.path + "/good.txt", bad = dir.path + "/bad.txt";
    ASSERT_TRUE(updatetest::WriteFile(good, KeyLine(a) + "\n" + CaseLine(a, "newer", true) + "\n"));
    ASSERT_TRUE(updatetest::WriteFile(bad, KeyLine(a) + "\n"));
    const std::string exe = std::string(PLM_BUNDLE_DIR) + "/Contents/MacOS/pelmora";
    std::string out;
    EXPECT_EQ(updatetest::Run({exe, "--selftest-update=" + good}, &out), 0);
    EXPECT_NE(out.find("PASS newer\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 26), "SELFTEST-UPDATE: ALL PASS\n");
    EXPECT_EQ(updatetest::Run({exe, "--selftest-update=" + bad}, &out), 1);
    EXPECT_EQ(out.substr(out.size() - 32), "SELFTEST-UPDATE: FAILURES ABOVE\n");
}

}  // namespace
