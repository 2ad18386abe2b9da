// Input readiness, the permissions file, the first-page choice and the boot page's bindings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "BuildConfig.h"
#include "app/MainProcess.h"
#include "app/PageBridge.h"
#include "app/Permissions.h"
#include "app/Webview.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeWebview.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacPlatform.h"
#include "support/PersistenceSupport.h"

namespace {

const char kBundleId[] = "org.pelmora.Test";

class PermissionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = persisttest::ProcessHome().root;
        FakePlatformReset();
        resources_ = home_ + "/Resources";
        std::system(("mkdir -p '" + resources_ + "/ui'").c_str());
        std::ofstream(resources_ + "/ui/index.html") << "<html>main page</html>";
        FakeSetBundle(kBundleId, resources_, home_ + "/pelmora");
        permissionsFile_ = MacDataDir() + "/macpermissions.txt";
        PlatformDeleteFile(permissionsFile_);
        FakeTapSetCaptureAvailable(true);
    }
    void TearDown() override {
        MacStopInputTap();
        PlatformDeleteFile(permissionsFile_);
    }

    std::string home_, resources_, permissionsFile_;
};

TEST_F(PermissionsTest, FirstPageFollowsWebEngineGrantAndTap) {
    const std::string grantLine = std::string("accessibilityGranted=") + kBundleId + "\n";
    struct Case {
        const char* name;
        int webKit;
        bool accessibility, tapAvailable;
        const char* bundleId;
        std::string fileBefore;  // "-" for no file
        const char* page;
        std::string fileAfter;   // "-" for no file
        bool tapRunning;
    };
    const Case cases[] = {
        {"old web engine", 605, true, true, kBundleId, "-", "update", "-", false},
        {"oldest version counted", 1, true, true, kBundleId, "-", "update", "-", false},
        {"newest old version", 610, true, true, kBundleId, "-", "update", "-", false},
        {"unreadable version, ready", 0, true, true, kBundleId, "-", "", grantLine, true},
        {"ready, grant already recorded", 611, true, true, kBundleId, grantLine, "", grantLine, true},
        {"granted but tap fails: grant is recorded", 0, true, false, kBundleId, "-", "reset", grantLine, false},
        {"grant lost", 0, false, true, kBundleId, grantLine, "reset", grantLine, false},
        {"never granted", 0, false, true, kBundleId, "-", "permissions", "-", false},
        {"CR LF lines do not match", 0, false, true, kBundleId, "accessibilityGranted=org.pelmora.Test\r\n",
         "permissions", "accessibilityGranted=org.pelmora.Test\r\n", false},
        {"another application's grant", 0, false, true, kBundleId, "accessibilityGranted=org.other\n", "permissions",
         "accessibilityGranted=org.other\n", false},
        {"no bundle: nothing recorded", 0, true, false, "", "-", "permissions", "-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacStopInputTap();
        PlatformDeleteFile(permissionsFile_);
        if (c.fileBefore != "-") std::ofstream(permissionsFile_, std::ios::binary) << c.fileBefore;
        FakeSetBundle(c.bundleId, resources_, home_ + "/pelmora");
        FakeSetPermissions(c.accessibility, c.tapAvailable);
        FakeTapSetCaptureAvailable(c.tapAvailable);

        EXPECT_EQ(ChooseFirstPage(c.webKit), c.page);
        EXPECT_EQ(PlatformFileExists(permissionsFile_), c.fileAfter != "-");
        if (c.fileAfter != "-") EXPECT_EQ(ReadFile(permissionsFile_), c.fileAfter);
        EXPECT_EQ(MacInputTapRunning(), c.tapRunning);
    }
}

TEST_F(PermissionsTest, AGrantIsAppendedOncePerBundleAndCrLfLinesCountAsNew) {
    std::ofstream(permissionsFile_, std::ios::binary) << "accessibilityGranted=org.pelmora.Test\r\n";
    FakeSetPermissions(true, true);
    EXPECT_TRUE(InputReady());
    EXPECT_TRUE(InputReady());
    EXPECT_EQ(ReadFile(permissionsFile_),
              "accessibilityGranted=org.pelmora.Test\r\naccessibilityGranted=org.pelmora.Test\n");
    EXPECT_TRUE(AccessibilityWasGrantedBefore());
}

TEST_F(PermissionsTest, StatusReportsEachPermissionAndStartsTheTap) {
    struct Case {
        bool accessibility, listen, tapAvailable;
        const char* reply;
    };
    const Case cases[] = {
        {true, true, true, "{\"accessibility\":true,\"input\":true,\"ready\":true}"},
        {true, false, false, "{\"accessibility\":true,\"input\":false,\"ready\":false}"},
        {false, true, true, "{\"accessibility\":false,\"input\":true,\"ready\":false}"},
        {false, false, true, "{\"accessibility\":false,\"input\":false,\"ready\":false}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        MacStopInputTap();
        FakeSetPermissions(c.accessibility, c.listen);
        FakeTapSetCaptureAvailable(c.tapAvailable);
        EXPECT_EQ(BindPlmMacPermissionStatus(), c.reply);
        EXPECT_EQ(MacInputTapRunning(), c.accessibility && c.tapAvailable);
    }
}

TEST_F(PermissionsTest, RequestsAndLinksTakeOnlyTheirExactWords) {
    BindPlmMacRequestPermission("[\"accessibility\"]");
    BindPlmMacRequestPermission("[\"input\"]");
    BindPlmMacRequestPermission("[\"Accessibility\"]");
    BindPlmMacRequestPermission("[]");
    EXPECT_EQ(FakePermissionRequests(),
              (std::vector<std::string>{"promptAccessibility", "pane:accessibility", "requestListenEvent", "pane:input"}));
    EXPECT_EQ(BindPlmMacOpenSoftwareUpdate(), "");
    EXPECT_EQ(FakePermissionRequests().back(), "softwareUpdate");

    EXPECT_EQ(BindOpenLink("[\"docs\"]"), "");
    EXPECT_EQ(BindOpenLink("[\"discord\"]"), "");
    EXPECT_EQ(BindOpenLink("[\"Docs\"]"), "");
    EXPECT_EQ(BindOpenLink("[\"https://example.com\"]"), "");
    EXPECT_EQ(FakeOpenedUrls(), (std::vector<std::string>{PLM_DOCS_URL, PLM_COMMUNITY_URL}));
}

TEST_F(PermissionsTest, AlertAndContinueRunAfterTheBindingHasAnswered) {
    Webview* w = WebviewCreate();
    ASSERT_NE(w, nullptr);
    FakeWindow window;
    g_MasterWindow = &window;

    EXPECT_EQ(BindPlmMacAlert(w, "[\"Say \\\"hi\\\" [now]\"]"), "");
    EXPECT_TRUE(FakeAlerts().empty());
    FakeWebviewRunPending(w);
    EXPECT_EQ(FakeAlerts(), std::vector<std::string>{"Say \\hi\\ now"});

    FakeSetPermissions(false, false);
    EXPECT_EQ(BindPlmMacContinue(w), "");
    EXPECT_EQ(FakeWebviewPendingCount(w), 0u);
    EXPECT_TRUE(FakeWebviewHtml(w).empty());

    FakeSetPermissions(true, true);
    FakeTapSetCaptureAvailable(true);
    g_MainPageReady = true;
    EXPECT_EQ(BindPlmMacContinue(w), "");
    EXPECT_TRUE(FakeWebviewHtml(w).empty());
    EXPECT_FALSE(window.broughtToFront);
    FakeWebviewRunPending(w);
    ASSERT_EQ(FakeWebviewHtml(w).size(), 1u);
    EXPECT_EQ(FakeWebviewHtml(w)[0], "<html>main page</html>");
    EXPECT_FALSE(g_MainPageReady.load());
    EXPECT_TRUE(window.broughtToFront);
    g_MasterWindow = nullptr;
}

}  // namespace
