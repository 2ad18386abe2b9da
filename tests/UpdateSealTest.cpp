// The bundle seal: a bundle made and sealed here with tools/release.sh passes the check only
// while it matches its seal exactly and the seal is signed by the pinned certificate.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "BuildConfig.h"
#include "UpdateTestSupport.h"
#include "update/UpdateSeal.h"

namespace {

using namespace updatetest;

class UpdateSealTest : public ::testing::Test {
protected:
    TempDir dir_;
    TestSigner signer_ = MakeSigner(dir_.path, "release");
    std::string app_;

    void SetUp() override {
        ASSERT_EQ(signer_.certSha1.size(), 40u);
        mkdir((dir_.path + "/b").c_str(), 0755);
        app_ = MakeBundle(dir_.path + "/b", "1.0.2");
        mkdir((app_ + "/Contents/Resources/sub").c_str(), 0755);
        WriteFile(app_ + "/Contents/Resources/sub/page.html", "<p>page</p>");
        symlink("sub/page.html", (app_ + "/Contents/Resources/page-link").c_str());
    }
    bool Trusted() const { return BundleMatchesSeal(app_, PLM_BUNDLE_ID, signer_.certSha1); }
};

TEST_F(UpdateSealTest, ASealedBundlePassesAndAnyChangeAfterSealingFails) {
    const std::string res = app_ + "/Contents/Resources";
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"one byte changed", [&] { WriteFile(res + "/file0.txt", "resource 1\n"); }},
        {"a file added", [&] { WriteFile(res + "/extra.txt", ""); }},
        {"a folder added", [&] { mkdir((res + "/empty").c_str(), 0755); }},
        {"a file removed", [&] { unlink((res + "/file1.txt").c_str()); }},
        {"a mode changed", [&] { chmod((app_ + "/Contents/MacOS/pelmora").c_str(), 0775); }},
        {"a folder's mode changed", [&] { chmod((res + "/sub").c_str(), 0700); }},
        {"a link retargeted", [&] {
             unlink((res + "/page-link").c_str());
             symlink("file0.txt", (res + "/page-link").c_str());
         }},
        {"a file replaced by a link", [&] {
             unlink((res + "/file2.txt").c_str());
             symlink("file0.txt", (res + "/file2.txt").c_str());
         }},
        {"a file removed with its line in the seal", [&] {
             // The list matches the bundle again; only the signature no longer covers it.
             const std::string path = app_ + "/Contents/_CodeSignature/CodeResources";
             std::string text = ReadFile(path);
             const size_t at = text.find(" Contents/Resources/file1.txt\n");
             const size_t start = text.rfind('\n', at) + 1, end = text.find('\n', at) + 1;
             text.erase(start, end - start);
             WriteFile(path, text);
             unlink((res + "/file1.txt").c_str());
         }},
        {"a file beside the seal", [&] { WriteFile(app_ + "/Contents/_CodeSignature/extra", "x"); }},
        {"the signature removed", [&] { unlink((app_ + "/Contents/_CodeSignature/CodeSignature").c_str()); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Seal(app_, signer_));
        ASSERT_TRUE(Trusted()) << "freshly sealed, before: " << c.name;
        c.change();
        EXPECT_FALSE(Trusted()) << c.name;
        // Back to a clean bundle for the next case.
        RemoveAll(app_);
        SetUp();
    }
}

TEST_F(UpdateSealTest, ASealByAnotherCertificateOrForAnotherIdentifierFails) {
    const TestSigner other = MakeSigner(dir_.path, "other");
    ASSERT_TRUE(Seal(app_, other));
    EXPECT_FALSE(Trusted()) << "signed by another certificate";
    EXPECT_TRUE(BundleMatchesSeal(app_, PLM_BUNDLE_ID, other.certSha1)) << "valid for its own signer";

    ASSERT_TRUE(Seal(app_, signer_));
    EXPECT_TRUE(Trusted());
    EXPECT_FALSE(BundleMatchesSeal(app_, "org.example.Other", signer_.certSha1));
    EXPECT_FALSE(BundleMatchesSeal(app_, PLM_BUNDLE_ID, std::string(40, '0')));
    EXPECT_FALSE(BundleMatchesSeal(app_, PLM_BUNDLE_ID, ""));

    // A seal signed with the pinned certificate for another identifier.
    const std::string plist = app_ + "/Contents/Info.plist";
    std::string text = ReadFile(plist);
    text.replace(text.find(PLM_BUNDLE_ID), std::string(PLM_BUNDLE_ID).size(), "org.example.Other");
    WriteFile(plist, text);
    ASSERT_TRUE(Seal(app_, signer_));
    EXPECT_FALSE(Trusted());
}

TEST_F(UpdateSealTest, AnUnsealedBundleOrALinkToOneFails) {
    EXPECT_FALSE(Trusted());
    ASSERT_TRUE(Seal(app_, signer_));
    const std::string link = dir_.path + "/Link.app";
    symlink(app_.c_str(), link.c_str());
    EXPECT_FALSE(BundleMatchesSeal(link, PLM_BUNDLE_ID, signer_.certSha1));
}

}  // namespace
