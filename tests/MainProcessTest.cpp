// The main process from start-up to shut-down, on the fake platform and the fake web view.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Bindings.h"
#include "app/CurrentTheme.h"
#include "app/MainProcess.h"
#include "app/PageBridge.h"
#include "app/PageLoad.h"
#include "app/PageProcess.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "engine/Threads.h"
#include "persistence/AppSettings.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeTimelineWindow.h"
#include "platform/fake/FakeWebview.h"
#include "panels/MacIpc.h"
#include "platform/mac/MacInputTap.h"
#include "platform/mac/MacPlatform.h"
#include "support/PersistenceSupport.h"
#include "support/SessionText.h"

namespace {

class MainProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A death test's child starts afresh from the test binary rather than as a fork of this
        // process, whose threads of an earlier run may still be ending.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        home_ = persisttest::ProcessHome().root;
        FakePlatformReset();
        resources_ = home_ + "/Resources";
        std::system(("mkdir -p '" + resources_ + "/ui' '" + resources_ + "/mac-ui'").c_str());
        std::ofstream(resources_ + "/ui/index.html") << "<html>main page</html>";
        std::ofstream(resources_ + "/mac-ui/boot.html") << "<html>mode=__PLM_BOOT_MODE__</html>";
        FakeSetBundle("org.pelmora.Test", resources_, home_ + "/pelmora");
        FakeTapSetCaptureAvailable(true);
    }

    // Runs the main process; onRunning runs on the UI thread once the run loop has started.
    // No helper thread: one that ends the process through _exit would outlive it unjoined.
    int Run(std::function<void(Webview*)> onRunning) {
        FakeWebviewOnNextRun(std::move(onRunning));
        return RunMainProcess();
    }

    std::string home_, resources_;
};

TEST_F(MainProcessTest, StartsWithTheMainWindowAndShutsDownWhenTheLoopEnds) {
    std::string html;
    bool threadsRan = false, channelOpen = false;
    const int status = Run([&](Webview* w) {
        html = FakeWebviewHtml(w).empty() ? "" : FakeWebviewHtml(w).back();
        threadsRan = g_AppRunning.load() && g_Threads.size() == 6;
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        channelOpen = static_cast<bool>(g_MasterEvalFn);
        static_cast<FakeWindow*>(WebviewWindow(w))->frame = {10, 20, 420, 588};  // the user moved it
        WebviewTerminate(w);
    });
    Webview* w = FakeWebviewLast();
    EXPECT_EQ(status, 0);

    EXPECT_EQ(html, "<html>main page</html>");
    EXPECT_TRUE(threadsRan);
    EXPECT_TRUE(channelOpen);
    EXPECT_EQ(FakeWebviewTitle(w), "Pelmora (Amber Version 1.0.1)");
    EXPECT_EQ(FakeMainMenuName(), "Pelmora Amber");
    EXPECT_EQ(FakeWebviewLastSize(w).width, 420);
    EXPECT_EQ(FakeWebviewLastSize(w).height, 560);
    EXPECT_EQ(FakeWebviewLastSize(w).hint, WebviewHint::None);
    EXPECT_EQ(FakeWebviewInitScripts(w), std::vector<std::string>{kPageInitScript});
    EXPECT_EQ(FakeWebviewBindingNames(w), MainBindingNames());
    EXPECT_TRUE(FakeLatencyActivityBegun());
    ASSERT_EQ(FakeWatchedDirectories().size(), 1u);
    EXPECT_EQ(FakeWatchedDirectories()[0], MacDataDir() + "/themes");
    EXPECT_NE(FakeLifecycleWindow(), nullptr);

    // Shut down: the window and channel are gone, every thread joined, the state saved.
    EXPECT_TRUE(FakeWebviewDestroyed(w));
    EXPECT_EQ(g_MasterWindow, nullptr);
    EXPECT_FALSE(g_AppRunning.load());
    EXPECT_TRUE(g_Threads.empty());
    EXPECT_FALSE(MacInputTapRunning());
    EXPECT_NE(ReadFile(MacDataDir() + "/session.dat").find("Default Tracking Profile"), std::string::npos);
    EXPECT_NE(ReadFile(MacDataDir() + "/appsettings.txt").find("windowX=10\nwindowY=20\nwindowWidth=420\n"),
              std::string::npos);
    {
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        EXPECT_FALSE(static_cast<bool>(g_MasterEvalFn));
    }

    // A script posted after the close is never evaluated; a second shut-down does nothing.
    const size_t evaluated = FakeWebviewEvaluated(w).size();
    PostScriptToMainPage("window.late = 1;");
    FakeWebviewRunPending(w);
    EXPECT_EQ(FakeWebviewEvaluated(w).size(), evaluated);
    PlatformDeleteFile(MacDataDir() + "/session.dat");
    ShutDown();
    EXPECT_FALSE(PlatformFileExists(MacDataDir() + "/session.dat"));
}

// The saved key reaches the panels' "|"-separated start argument and the pages: one that breaks
// the key rule starts the default theme instead.
TEST_F(MainProcessTest, ASavedThemeKeyIsUsedOnlyWhenItKeepsTheKeyRule) {
    const struct {
        std::string saved, started;
    } cases[] = {
        {"Dusk", "Dusk"}, {"my-theme (2)", "my-theme (2)"}, {"a|b", "pelmora"}, {"../night", "pelmora"},
        {"<script>", "pelmora"},
    };
    for (const auto& c : cases) {
        SaveThemeToFile(c.saved);
        std::string started;
        Run([&](Webview* w) {
            started = CopyCurrentTheme();
            WebviewTerminate(w);
        });
        EXPECT_EQ(started, c.started) << c.saved;
    }
}

TEST_F(MainProcessTest, ScriptsQueuedBeforeTheCloseAreDroppedAfterIt) {
    Run([](Webview* w) {
        PostScriptToMainPage("window.queued = 1;");  // queued behind this task
        WebviewTerminate(w);
    });
    Webview* w = FakeWebviewLast();
    FakeWebviewRunPending(w);
    for (const std::string& script : FakeWebviewEvaluated(w)) EXPECT_NE(script, "window.queued = 1;");
}

// The window would otherwise keep its last frame and take no input; a page that keeps ending
// gives way to a plain page.
TEST_F(MainProcessTest, AMainPageWhosePageProcessEndsLoadsAgainUntilItEndsTooOften) {
    std::vector<std::string> pages;
    std::vector<bool> ready;
    Run([&](Webview* w) {
        for (int end = 0; end < 3; ++end) {
            g_MainPageReady.store(true);  // the page had asked for its settings
            FakeWebviewEndPageProcess(w, "crashed");
            FakeWebviewRunPending(w);
            ready.push_back(g_MainPageReady.load());
        }
        pages = FakeWebviewHtml(w);
        WebviewTerminate(w);
    });
    EXPECT_EQ(pages, (std::vector<std::string>{"<html>main page</html>", "<html>main page</html>",
                                               "<html>main page</html>", kMainPageStoppedHtml}));
    EXPECT_EQ(ready, (std::vector<bool>{false, false, false})) << "no script is aimed at a page that is not listening";
}

// Which panels are out lives in the page: one loaded again learns it from every status, and a
// pop-out of a panel that still runs brings its window to the front rather than a second one.
TEST_F(MainProcessTest, APageLoadedAgainShowsTheRunningPanelOutAndPopsOutNoSecondProcess) {
    for (const char* id : {"panel-spammer", "panel-keyspam", "panel-tracker"}) {
        SCOPED_TRACE(id);
        FakeChildrenReset();
        const size_t activatedBefore = FakeActivatedProcesses().size();
        const std::string out = std::string("\"out\":[\"") + id + "\"]";
        const std::string pop = std::string("[\"Tool|") + id + "|5|6\"]";
        std::vector<std::string> replies, statuses, spawned;
        size_t pages = 0;
        Run([&](Webview* w) {
            replies.push_back(FakeWebviewCall(w, "popOutPanel", pop).value_or("unbound"));
            g_MainPageReady.store(true);
            FakeWebviewEndPageProcess(w, "crashed");
            FakeWebviewRunPending(w);
            pages = FakeWebviewHtml(w).size();
            for (int poll = 0; poll < 2; ++poll) statuses.push_back(FakeWebviewCall(w, "getTrackerStatus").value_or(""));
            replies.push_back(FakeWebviewCall(w, "popOutPanel", pop).value_or("unbound"));
            statuses.push_back(FakeWebviewCall(w, "getTrackerStatus").value_or(""));
            spawned = FakeSpawnedPanelArgs();
            WebviewTerminate(w);
        });
        EXPECT_EQ(pages, 2u) << "the page was loaded again";
        EXPECT_EQ(replies, (std::vector<std::string>{"", ""}));
        ASSERT_EQ(spawned.size(), 1u) << "no second process for the id";
        const std::vector<int> activated = FakeActivatedProcesses();
        EXPECT_EQ(std::vector<int>(activated.begin() + activatedBefore, activated.end()), std::vector<int>{1001});
        for (const std::string& status : statuses) {
            EXPECT_NE(status.find(out), std::string::npos) << status;
            EXPECT_NE(status.find("\"restore\":[]"), std::string::npos) << status;
        }
    }
}

TEST_F(MainProcessTest, WithoutAccessibilityTheBootPageAsksForPermissions) {
    FakeSetPermissions(false, false);
    std::string html;
    Run([&](Webview* w) {
        html = FakeWebviewHtml(w).back();
        WebviewTerminate(w);
    });
    EXPECT_EQ(html, "<html>mode=permissions</html>");
}

TEST_F(MainProcessTest, SavedPlacementIsRestoredWithoutZoomWhenStartingMinimised) {
    std::ofstream(MacDataDir() + "/appsettings.txt")
        << "startMinimized=1\nalwaysOnTop=1\nwindowX=40\nwindowY=60\nwindowWidth=500\nwindowHeight=600\nwindowMaximized=1\n";
    FakeWindow seen;
    Run([&](Webview* w) {
        seen = *static_cast<FakeWindow*>(WebviewWindow(w));
        WebviewTerminate(w);
    });
    EXPECT_EQ(seen.frame.x, 40);
    EXPECT_EQ(seen.frame.y, 60);
    EXPECT_EQ(seen.frame.w, 500);
    EXPECT_EQ(seen.frame.h, 600);
    EXPECT_FALSE(seen.zoomed);
    EXPECT_TRUE(seen.onTop);
    EXPECT_TRUE(seen.miniaturized);
    EXPECT_FALSE(seen.broughtToFront);
}

// A kill between a state file's temporary and its rename leaves the temporary: start-up removes
// those, in the data folder only, and nothing of another name or kind.
TEST_F(MainProcessTest, StartUpRemovesTheTemporariesAKillLeftInTheDataFolder) {
    const std::string data = MacDataDir(), outside = home_ + "/outside.txt";
    std::system(("mkdir -p '" + data + "/themes' '" + data + "/status.txt.tmp-Dir123'").c_str());
    std::ofstream(outside) << "kept";
    ASSERT_EQ(symlink(outside.c_str(), (data + "/macroevents.txt.tmp-Lnk123").c_str()), 0);
    const struct {
        std::string name;
        bool removed;
    } files[] = {
        {"theme.txt.tmp-a1B2c3", true},       {"appsettings.txt.tmp-XyZ789", true},
        {"notes.txt.tmp-abc12", false},       {"notes.txt.tmp-abc1234", false},
        {"notes.txt.tmp_abc123", false},      {"notes.txt.tmp-ab_123", false},
        {"notes.txt.tmp-abc123.txt", false},  {".tmp-abc123", false},
        {"themes/dark.txt.tmp-abc123", false},
    };
    for (const auto& f : files) std::ofstream(data + "/" + f.name) << "x";
    std::vector<bool> present;
    Run([&](Webview* w) {
        for (const auto& f : files) present.push_back(PlatformFileExists(data + "/" + f.name));
        WebviewTerminate(w);
    });
    ASSERT_EQ(present.size(), std::size(files));
    for (size_t i = 0; i < present.size(); ++i) EXPECT_EQ(present[i], !files[i].removed) << files[i].name;
    struct stat st{};
    EXPECT_EQ(lstat((data + "/status.txt.tmp-Dir123").c_str(), &st), 0) << "a folder was removed";
    EXPECT_EQ(lstat((data + "/macroevents.txt.tmp-Lnk123").c_str(), &st), 0) << "a link was removed";
    EXPECT_EQ(ReadFile(outside), "kept");
    for (const auto& f : files) std::filesystem::remove(data + "/" + f.name);
    std::filesystem::remove(data + "/status.txt.tmp-Dir123");
    std::filesystem::remove(data + "/macroevents.txt.tmp-Lnk123");
    std::filesystem::remove(outside);
}

TEST_F(MainProcessTest, TheTerminateNoticeShutsDownOnceAndEndsTheProcessWithZero) {
    EXPECT_EXIT(
        {
            Run([](Webview*) { FakeFireTerminate(); });
            std::exit(3);  // not reached: the notice ends the process
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(ReadFile(MacDataDir() + "/session.dat").find("Default Tracking Profile"), std::string::npos);
}


// Every way out of the main process ends a running recording as its stop would, before the
// session is saved: a continued recording lands 0.1 s after the old macro's end, a fresh one
// starts at 0. The display going away ends the process with 1 and removes the socket as well.
// Each way runs in a process of its own.
enum class WayOut { LoopEnds, TerminateNotice, DisplayLost };
struct WayOutCase {
    const char* name;
    WayOut way;
    bool continued;
    int status;
};

void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }

class MainProcessWayOutTest : public MainProcessTest, public ::testing::WithParamInterface<WayOutCase> {};

TEST_P(MainProcessWayOutTest, EveryWayOutFinishesARunningRecordingBeforeTheSessionIsSaved) {
    const WayOutCase& c = GetParam();
    const std::string sessionPath = MacDataDir() + "/session.dat";
    std::ofstream(sessionPath, std::ios::trunc)
        << "SETTINGS:0,0,0,5,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,5,1,10,120,32,32,0,0,0,121\n"
           "CURRENT:0\nPROFILE:Old Macro\n3,0,0,0,0,65,1,0\n3,4,0,0,0,65,0,0\n";
    auto run = [&] {
        return Run([&](Webview* w) {
            (c.continued ? triggerRecordContinue : triggerRecordStart).exchange(true);
            WakeSignalProcessor();
            for (int i = 0; i < 500 && !isRecording.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // idle time before the first key
            RecordEvent(UnifiedEvent{3, RecordElapsedSeconds(), 0, 0, 0, 0, true, 0});
            RecordEvent(UnifiedEvent{3, RecordElapsedSeconds(), 0, 0, 0, 0, false, 0});
            switch (c.way) {
                case WayOut::LoopEnds: break;
                case WayOut::TerminateNotice: FakeFireTerminate(); break;
                case WayOut::DisplayLost: FakeFireDisplayLost(); break;
            }
            WebviewTerminate(w);  // the other ways never get here: they end the process
        });
    };
    if (c.way == WayOut::LoopEnds) {
        EXPECT_EQ(run(), c.status);
    } else {
        EXPECT_EXIT(
            {
                run();
                std::exit(3);  // not reached: these ways end the process
            },
            ::testing::ExitedWithCode(c.status), "");
    }
    const std::vector<double> times = sessiontest::SavedEventTimes(ReadFile(sessionPath), "Old Macro");
    const size_t firstNew = c.continued ? 2 : 0;
    ASSERT_GT(times.size(), firstNew) << ReadFile(sessionPath);
    if (c.continued) {
        EXPECT_EQ(times[0], 0);
        EXPECT_EQ(times[1], 4);
    }
    EXPECT_NEAR(times[firstNew], c.continued ? 4.1 : 0.0, 1e-9) << ReadFile(sessionPath);
    for (size_t i = firstNew + 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
    sockaddr_un address;
    ASSERT_TRUE(FillAddress(address));
    EXPECT_NE(access(address.sun_path, F_OK), 0) << "the socket is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, MainProcessWayOutTest,
    ::testing::Values(WayOutCase{"WindowClosedContinued", WayOut::LoopEnds, true, 0},
                      WayOutCase{"TerminateNoticeContinued", WayOut::TerminateNotice, true, 0},
                      WayOutCase{"DisplayLostContinued", WayOut::DisplayLost, true, 1},
                      WayOutCase{"DisplayLostFresh", WayOut::DisplayLost, false, 1}),
    [](const ::testing::TestParamInfo<WayOutCase>& info) { return std::string(info.param.name); });

}  // namespace
