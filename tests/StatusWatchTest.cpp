// The status watcher: when it asks the main page to fetch the status, and that a panel it
// found ended still reaches the page's next status exactly once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/PageBridge.h"
#include "app/StatusWatch.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "panels/Panels.h"
#include "persistence/StateFiles.h"
#include "platform/mac/MacPlatform.h"
#include "platform/fake/FakeChildren.h"
#include "support/PersistenceSupport.h"

namespace {

class StatusWatch : public ::testing::Test {
protected:
    void SetUp() override {
        persisttest::ProcessHome();
        EnsureDefaultProfileExists();
        FakeChildrenReset();
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        g_MasterEvalFn = [this](const std::string& script) { scripts_.push_back(script); };
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        g_MasterEvalFn = nullptr;
    }
    // How many times the page was asked to fetch the status by one look.
    size_t Look() {
        const size_t before = scripts_.size();
        StatusWatchLook();
        for (size_t i = before; i < scripts_.size(); ++i)
            EXPECT_EQ(scripts_[i], "if (window.onTrackerStatusChanged) window.onTrackerStatusChanged();");
        return scripts_.size() - before;
    }
    std::vector<std::string> scripts_;
};

TEST_F(StatusWatch, AsksOncePerChangeOnlyWhileThePageListens) {
    AnswerTrackerStatus();
    isAutoClicking.store(true);
    EXPECT_EQ(Look(), 0u) << "the page is not ready: it fetches the status itself";
    g_MainPageReady.store(true);
    EXPECT_EQ(Look(), 1u) << "a hotkey started a tool";
    EXPECT_EQ(Look(), 0u) << "asked already";
    AnswerTrackerStatus();
    EXPECT_EQ(Look(), 0u) << "the page has it";
    isAutoClicking.store(false);
    EXPECT_EQ(Look(), 1u);
    isAutoClicking.store(true);
    EXPECT_EQ(Look(), 0u) << "back to what the page has; its pending fetch gets the current status";
    isAutoClicking.store(false);
    AnswerTrackerStatus();
    isAutoClicking.store(true);
    EXPECT_EQ(Look(), 1u) << "changed after the page fetched";
}

// The pop-out panels learn the status from "status.txt": a change made anywhere reaches the file
// at the watcher's next look, whether or not the main page asks for the status.
TEST_F(StatusWatch, EachChangeReachesTheStatusFileWithoutThePageAsking) {
    g_MainPageReady.store(true);
    AnswerTrackerStatus();
    for (bool on : {true, false, true}) {
        isKeySpamming.store(on);
        Look();
        const std::string want = std::string("\"keySpamming\":") + (on ? "true" : "false");
        EXPECT_NE(LoadTrackerStatusFromFile().find(want), std::string::npos) << LoadTrackerStatusFromFile();
    }
    // So do the tool settings, for the panels' fields.
    autoClickIntervalMs.store(123);
    Look();
    EXPECT_EQ(ReadFile(GetPanelSettingsFilePath()), BuildSettingsJson());
    EXPECT_NE(BuildSettingsJson().find("123"), std::string::npos);
    // A write that failed is tried again at the next look (here a folder holds the file's name).
    const std::string blocker = GetPanelSettingsFilePath();
    ASSERT_EQ(unlink(blocker.c_str()), 0);
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    autoClickIntervalMs.store(456);
    Look();
    ASSERT_EQ(rmdir(blocker.c_str()), 0) << "the folder is left as it was";
    Look();
    EXPECT_EQ(ReadFile(GetPanelSettingsFilePath()), BuildSettingsJson()) << "the failed write was not tried again";
    // A removed file is written again although the status did not change.
    PlatformDeleteFile(GetTrackerStatusFilePath());
    Look();
    EXPECT_NE(LoadTrackerStatusFromFile().find("\"keySpamming\":true"), std::string::npos);
    isKeySpamming.store(false);
}

TEST_F(StatusWatch, APanelTheWatcherFoundEndedIsInTheNextStatusOnce) {
    g_MainPageReady.store(true);
    LaunchPopOutPanel("[\"A|panel-ui|1|1\"]");
    LaunchPopOutPanel("[\"B|panel-spammer|1|1\"]");
    AnswerTrackerStatus();
    FakeEndChild(1001);
    EXPECT_EQ(Look(), 1u);
    FakeEndChild(1002);
    EXPECT_EQ(Look(), 1u);
    EXPECT_EQ(FakeReapCount(1001), 1);
    EXPECT_NE(AnswerTrackerStatus().find(R"("restore":["panel-ui","panel-spammer"],)"), std::string::npos);
    EXPECT_NE(AnswerTrackerStatus().find(R"("restore":[],)"), std::string::npos);
}

}  // namespace
