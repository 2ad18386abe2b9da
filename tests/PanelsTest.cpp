// Pop-out panels on the fake platform: the launch and its start argument, the child table with
// its restore list and reaping, the signals, and the panel process's page and bindings.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/CurrentTheme.h"
#include "app/PageLoad.h"
#include "app/PageProcess.h"
#include "app/Webview.h"
#include "engine/AppState.h"
#include "engine/EngineJson.h"
#include "panels/ChildPanel.h"
#include "panels/Panels.h"
#include "persistence/AppSettings.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeInput.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeTimelineWindow.h"
#include "platform/fake/FakeWebview.h"
#include "platform/mac/MacJson.h"
#include "support/PersistenceSupport.h"

namespace {

using Signals = std::vector<std::pair<int, int>>;

// ---- The start argument ----

struct SpawnArgsCase {
    const char* argument;
    const char* title;
    const char* panelId;
    int x, y;
    const char* theme;
};

TEST(PanelSpawnArgs, ReadsEveryFieldAndFallsBackOnShortOrMalformedOnes) {
    const SpawnArgsCase cases[] = {
        {"Clicker|panel-spammer|800|300|midnight", "Clicker", "panel-spammer", 650, 280, "midnight"},
        {"", "Panel", "", INT_MIN, INT_MIN, "pelmora"},
        {"|panel-ui", "", "panel-ui", INT_MIN, INT_MIN, "pelmora"},
        {"Clicker|panel-spammer", "Clicker", "panel-spammer", INT_MIN, INT_MIN, "pelmora"},
        {"Clicker", "Clicker", "", INT_MIN, INT_MIN, "pelmora"},
        {"Clicker|panel-spammer|pelmora", "Clicker", "panel-spammer", INT_MIN, INT_MIN, "pelmora"},
        {"Clicker|panel-spammer|left|300|light", "Clicker", "panel-spammer", INT_MIN, INT_MIN, "light"},
        {"Clicker|panel-spammer|800|top|light", "Clicker", "panel-spammer", 650, INT_MIN, "light"},
        {" C\"lick\"er|\"panel-spammer\"| 800px|+300|light", " Clicker", "panel-spammer", 650, 280, "light"},
        {"Clicker|panel-spammer|99999999999|300|light", "Clicker", "panel-spammer", INT_MIN, INT_MIN, "light"},
        {"Clicker|panel-spammer|-2147483600|300|light", "Clicker", "panel-spammer", INT_MIN, INT_MIN, "light"},
        {"Clicker|panel-spammer|800|300|", "Clicker", "panel-spammer", 650, 280, "pelmora"},
        {"Clicker|panel-spammer|800|300||extra", "Clicker", "panel-spammer", 650, 280, "pelmora"},
        {"Clicker|panel spammer|800|300|light", "Clicker", "", 650, 280, "light"},
        {"Clicker|<b>|800|300|light", "Clicker", "", 650, 280, "light"},
    };
    for (const SpawnArgsCase& c : cases) {
        const PanelSpawnArgs a = ParsePanelSpawnArgs(c.argument);
        EXPECT_EQ(a.title, c.title) << c.argument;
        EXPECT_EQ(a.panelId, c.panelId) << c.argument;
        EXPECT_EQ(a.x, c.x) << c.argument;
        EXPECT_EQ(a.y, c.y) << c.argument;
        EXPECT_EQ(a.theme, c.theme) << c.argument;
    }
}

TEST(PanelInjectionScript, KeepsItsValuesInsideTheScriptElement) {
    const std::string script = ChildPanelInjectionScript("x</script><img src=1>\"", "panel-</script>");
    // One script element, closed once, right before the body's end tag.
    EXPECT_EQ(script.find("<script>"), 0u);
    EXPECT_EQ(script.find("</script>"), script.size() - std::string("</script></body>").size());
    EXPECT_NE(script.find("var theme=\"x\\u003c/script>\\u003cimg src=1>\\\"\";"), std::string::npos) << script;
    EXPECT_NE(script.find("var panelId=\"panel-\\u003c/script>\";"), std::string::npos) << script;
}

TEST(PanelInjectionScript, JsonForScriptEscapesOnlyTheLessThanSign) {
    EXPECT_EQ(JsonForScript("{\"name\":\"</script>\",\"n\":1}"), "{\"name\":\"\\u003c/script>\",\"n\":1}");
    EXPECT_EQ(JsonForScript("[\"a>b\"]"), "[\"a>b\"]");
    EXPECT_TRUE(persisttest::ParsesAsJson(JsonForScript(JsonEscapeForBind("<</script>"))));
}

TEST(PanelIds, OnlyPlainWordsAreAccepted) {
    for (const char* id : {"panel-ui", "panel_2", "A9"}) EXPECT_TRUE(IsPlainPanelId(id)) << id;
    for (const char* id : {"", "panel ui", "a\"b", "a\\b", "a,b", "a<b", "pan\xC3\xA9l"}) EXPECT_FALSE(IsPlainPanelId(id)) << id;
}

// ---- The launch and the child table ----

class PanelTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        persisttest::ProcessHome();
        FakeChildrenReset();
        FakeInputSetCursor(700, 420);
        SetCurrentTheme("midnight");
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses.clear();
        g_ReapOnlyChildren.clear();
        PlatformDeleteFile(GetPanelSettingsFilePath());
    }
    void TearDown() override { EndAllPanels(); }

    static int PidOf(const std::string& id) {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        auto it = g_ActiveChildProcesses.find(id);
        return it == g_ActiveChildProcesses.end() ? 0 : it->second;
    }
    static std::vector<int> ReapOnly() {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        return g_ReapOnlyChildren;
    }
};

TEST_F(PanelTableTest, WithoutTheIpcServerNothingStartsAndNothingIsWritten) {
    EXPECT_EQ(BindPopOutPanel("[\"Clicker|panel-spammer|1|2\"]"), JsonEscapeForBind(kPanelsUnavailableMessage));
    EXPECT_TRUE(FakeSpawnedPanelArgs().empty());
    EXPECT_FALSE(PlatformFileExists(GetPanelSettingsFilePath()));
}

struct LaunchCase {
    const char* argument;
    const char* spawned;   // the start argument the panel gets
    const char* recorded;  // the id in the table, "" for none
};

TEST_F(PanelTableTest, TheLaunchRebuildsTheArgumentAroundThePointer) {
    const LaunchCase cases[] = {
        {"[\"Clicker|panel-spammer|5|6\"]", "Clicker|panel-spammer|700|420|midnight", "panel-spammer"},
        {"[\"Clicker|panel-keyspam|5|6|junk|more\"]", "Clicker|panel-keyspam|700|420|midnight", "panel-keyspam"},
        {"[\"Keys|panel-ui\"]", "Keys|panel-ui|midnight", "panel-ui"},
        {"[\"Keys|panel-tracker|5\"]", "Keys|panel-tracker|5|midnight", "panel-tracker"},
        {"[\"Title only\"]", "Title only|midnight", ""},
        {"[]", "|midnight", ""},
    };
    for (const LaunchCase& c : cases) {
        FakeChildrenReset();
        EXPECT_EQ(LaunchPopOutPanel(c.argument), "") << c.argument;
        ASSERT_EQ(FakeSpawnedPanelArgs(), std::vector<std::string>{c.spawned}) << c.argument;
        if (*c.recorded) EXPECT_EQ(PidOf(c.recorded), 1001) << c.argument;
        else EXPECT_EQ(ReapOnly(), std::vector<int>{1001}) << c.argument;
        EndAllPanels();
    }
    EXPECT_EQ(ReadFile(GetPanelSettingsFilePath()), BuildSettingsJson());
}

TEST_F(PanelTableTest, AnIdThatIsNotAPlainWordStartsNothingAndWritesNothing) {
    for (const char* arg : {"[\"T|panel,x|1|2\"]", "[\"T|\\u003c/script>|1|2\"]", "[\"T||1|2\"]", "[\"T|a b\"]"}) {
        EXPECT_EQ(LaunchPopOutPanel(arg), "") << arg;
    }
    EXPECT_TRUE(FakeSpawnedPanelArgs().empty());
    EXPECT_FALSE(PlatformFileExists(GetPanelSettingsFilePath()));
}

TEST_F(PanelTableTest, AnEndedPanelIsListedByOnePollAndReapedOnce) {
    LaunchPopOutPanel("[\"A|panel-ui|1|1\"]");
    LaunchPopOutPanel("[\"B|panel-spammer|1|1\"]");
    LaunchPopOutPanel("[\"C|panel-keyspam|1|1\"]");
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[]");
    g_PanelHoverActive.store(true);
    FakeEndChild(PidOf("panel-ui"));
    FakeEndChild(PidOf("panel-spammer"));
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[\"panel-spammer\",\"panel-ui\"]") << "key order";
    EXPECT_FALSE(g_PanelHoverActive.load());
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[]");
    EXPECT_EQ(FakeReapCount(1001), 1);
    EXPECT_EQ(FakeReapCount(1002), 1);
    EXPECT_EQ(PidOf("panel-keyspam"), 1003);
}

TEST_F(PanelTableTest, APidThatIsNotAChildAnyMoreCountsAsEnded) {
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses["panel-ui"] = 4242;
    }
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[\"panel-ui\"]");
    EXPECT_EQ(PidOf("panel-ui"), 0);
}

TEST_F(PanelTableTest, UnrecordedPanelsAreReapedButNeverListed) {
    LaunchPopOutPanel("[\"A|panel-ui|1|1\"]");   // 1001
    LaunchPopOutPanel("[\"Title only\"]");       // 1002, no id
    EXPECT_EQ(PidOf("panel-ui"), 1001);
    EXPECT_EQ(ReapOnly(), (std::vector<int>{1002}));

    SignalAllPanels(SIGUSR1);
    EXPECT_EQ(FakeSignalsSent(), (Signals{{1001, SIGUSR1}})) << "theme signals go to the table only";

    FakeEndChild(1002);
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[]");
    EXPECT_EQ(ReapOnly(), std::vector<int>{});
    FakeEndChild(1001);
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[\"panel-ui\"]");
    for (int pid : {1001, 1002}) EXPECT_EQ(FakeReapCount(pid), 1) << pid;
}

// A page loaded again while a panel ran shows it docked until its first status; popping it out
// from there must not give the id a second process.
TEST_F(PanelTableTest, APopOutOfARunningPanelBringsItToTheFrontAndOneThatEndedStartsAnew) {
    LaunchPopOutPanel("[\"A|panel-ui|1|1\"]");
    LaunchPopOutPanel("[\"B|panel-spammer|1|1\"]");
    const size_t activated = FakeActivatedProcesses().size();
    PlatformDeleteFile(GetPanelSettingsFilePath());
    EXPECT_EQ(LaunchPopOutPanel("[\"A|panel-ui|9|9\"]"), "");
    EXPECT_EQ(FakeSpawnedPanelArgs().size(), 2u) << "no second process";
    const std::vector<int> broughtForward = FakeActivatedProcesses();
    EXPECT_EQ(std::vector<int>(broughtForward.begin() + activated, broughtForward.end()), std::vector<int>{1001});
    EXPECT_FALSE(PlatformFileExists(GetPanelSettingsFilePath())) << "the running panel keeps its settings";
    EXPECT_EQ(PidOf("panel-ui"), 1001);
    EXPECT_TRUE(ReapOnly().empty());
    EXPECT_EQ(RunningPanelsList(), "[\"panel-spammer\",\"panel-ui\"]");

    // Ended but not yet polled: reaped by the launch, which starts a new panel; the old one is
    // never handed back, as that would dock the new one.
    g_PanelHoverActive.store(true);
    FakeEndChild(1001);
    EXPECT_EQ(LaunchPopOutPanel("[\"A|panel-ui|9|9\"]"), "");
    EXPECT_EQ(FakeSpawnedPanelArgs().size(), 3u);
    EXPECT_EQ(FakeReapCount(1001), 1);
    EXPECT_EQ(PidOf("panel-ui"), 1003);
    EXPECT_FALSE(g_PanelHoverActive.load()) << "the ended panel was not dragged any more";
    EXPECT_EQ(FakeActivatedProcesses().size(), activated + 1);
    EXPECT_TRUE(ReapOnly().empty());
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[]");
    EXPECT_EQ(RunningPanelsList(), "[\"panel-spammer\",\"panel-ui\"]");

    // An ended panel leaves the list with the poll that hands it back.
    FakeEndChild(1002);
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[\"panel-spammer\"]");
    EXPECT_EQ(RunningPanelsList(), "[\"panel-ui\"]");
    EndAllPanels();
    EXPECT_EQ(RunningPanelsList(), "[]");
}

TEST_F(PanelTableTest, AFailedSpawnRecordsNothingAndHandsThePanelBack) {
    FakeChildrenFailSpawns(true);
    EXPECT_EQ(LaunchPopOutPanel("[\"A|panel-tracker|1|1\"]"), "");
    EXPECT_EQ(PidOf("panel-tracker"), 0);
    EXPECT_TRUE(ReapOnly().empty());
    EXPECT_TRUE(PlatformFileExists(GetPanelSettingsFilePath())) << "written before the spawn";
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[\"panel-tracker\"]") << "the page shows it again";
    EXPECT_EQ(TakeEndedPanelsRestoreList(), "[]");
}

TEST_F(PanelTableTest, ShutDownEndsAndReapsEveryPanelProcess) {
    LaunchPopOutPanel("[\"A|panel-ui|1|1\"]");
    LaunchPopOutPanel("[\"B|panel-spammer|1|1\"]");
    LaunchPopOutPanel("[\"Title only\"]");
    EndAllPanels();
    EXPECT_EQ(FakeSignalsSent(), (Signals{{1002, SIGTERM}, {1001, SIGTERM}, {1003, SIGTERM}}));
    for (int pid : {1001, 1002, 1003}) {
        EXPECT_EQ(FakeReapCount(pid), 1) << pid;
        EXPECT_FALSE(FakeChildUnreaped(pid)) << pid;
    }
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    EXPECT_TRUE(g_ActiveChildProcesses.empty());
    EXPECT_TRUE(g_ReapOnlyChildren.empty());
}

// A panel that does not end within the shut-down's grace (a busy machine) is killed and reaped:
// none outlives the main process unreaped.
TEST_F(PanelTableTest, ShutDownKillsAndReapsAPanelThatOutlastsTheGrace) {
    LaunchPopOutPanel("[\"A|panel-ui|1|1\"]");
    LaunchPopOutPanel("[\"B|panel-spammer|1|1\"]");
    FakeChildKeepsRunningOnTerm(1002);
    EndAllPanels();
    EXPECT_EQ(FakeSignalsSent(), (Signals{{1002, SIGTERM}, {1001, SIGTERM}, {1002, SIGKILL}}));
    for (int pid : {1001, 1002}) EXPECT_FALSE(FakeChildUnreaped(pid)) << pid;
}

// ---- The panel process ----

class ChildPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = persisttest::ProcessHome().root;
        FakePlatformReset();
        FakeChildrenReset();
        resources_ = home_ + "/Resources";
        std::system(("mkdir -p '" + resources_ + "/ui'").c_str());
        FakeSetBundle("org.pelmora.Test", resources_, home_ + "/pelmora");
        PlatformDeleteFile(GetAppSettingsFilePath());
        g_HasSavedWindowPos = false;
    }
    void WritePage(const std::string& html) { ASSERT_TRUE(persisttest::WriteTextFile(resources_ + "/ui/index.html", html)); }
    std::string Call(const std::string& name, const std::string& args = "[]") {
        return FakeWebviewCall(w_, name, args).value_or("<not bound>");
    }
    FakeWindow& Window() { return *static_cast<FakeWindow*>(WebviewWindow(w_)); }

    std::string home_, resources_;
    Webview* w_ = nullptr;
};

TEST_F(ChildPanelTest, OpensTheOnePanelInItsOwnWindowAtThePointer) {
    WritePage("<html><body><div class=panel id=panel-spammer></div></body></html>");
    w_ = OpenChildPanel(ParsePanelSpawnArgs("Clicker|panel-spammer|800|300|midnight"));
    ASSERT_NE(w_, nullptr);
    EXPECT_EQ(FakeWebviewTitle(w_), "Pelmora - Clicker");
    EXPECT_EQ(FakeWebviewInitScripts(w_), std::vector<std::string>{kPageInitScript});
    const std::vector<FakeChildWindowSetUp> setUps = FakeChildWindowSetUps();
    ASSERT_EQ(setUps.size(), 1u);
    EXPECT_EQ(setUps[0].window, WebviewWindow(w_));
    EXPECT_EQ(std::vector<int>({setUps[0].x, setUps[0].y, setUps[0].w, setUps[0].h}), std::vector<int>({650, 280, 450, 400}));
    ASSERT_EQ(FakeWebviewHtml(w_).size(), 1u);
    EXPECT_EQ(FakeWebviewHtml(w_)[0],
              "<html><body><div class=panel id=panel-spammer></div>" +
                  ChildPanelInjectionScript("midnight", "panel-spammer") + "</html>");
    const std::vector<std::string> names = FakeWebviewBindingNames(w_);
    ASSERT_EQ(names.size(), 34u);
    EXPECT_EQ(names.front(), "updateSpammer");
    EXPECT_EQ(names[11], "getSharedTheme");
    EXPECT_EQ(names[21], "getTrackerStatus");
    EXPECT_EQ(names[32], "openTimelineEditor");
    EXPECT_EQ(names.back(), "getAppSettings");
}

TEST_F(ChildPanelTest, APageWithoutABodyEndOrNoPageAtAllIsShownAsItIs) {
    WritePage("<html>no end tag");
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-ui"));
    EXPECT_EQ(FakeWebviewHtml(w_).back(), "<html>no end tag");
    PlatformDeleteFile(resources_ + "/ui/index.html");
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-ui"));
    EXPECT_EQ(FakeWebviewHtml(w_).back(), "<h2>Error loading UI in child process</h2>");
    EXPECT_EQ(Call("getSettings"), "{}") << "the bindings work without a page";
}

// Loaded again as at its start, it reads its settings and status afresh; one that keeps ending
// ends its process, so the main window takes the panel back.
TEST_F(ChildPanelTest, APanelWhosePageProcessEndsLoadsAgainOrDocks) {
    WritePage("<html><body><div class=panel id=panel-spammer></div></body></html>");
    w_ = OpenChildPanel(ParsePanelSpawnArgs("Clicker|panel-spammer|800|300|midnight"));
    ASSERT_NE(w_, nullptr);
    const std::string first = FakeWebviewHtml(w_).at(0);
    for (int end = 0; end < 2; ++end) {
        FakeWebviewEndPageProcess(w_, "crashed");
        FakeWebviewRunPending(w_);
    }
    EXPECT_EQ(FakeWebviewHtml(w_), std::vector<std::string>(3, first));
    EXPECT_FALSE(FakeWebviewTerminated(w_));
    FakeWebviewEndPageProcess(w_, "crashed");
    FakeWebviewRunPending(w_);
    EXPECT_TRUE(FakeWebviewTerminated(w_)) << "the panel docks";
    EXPECT_EQ(FakeWebviewHtml(w_).size(), 3u);
}

TEST_F(ChildPanelTest, ReadsTheMainProcessStateFiles) {
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-ui"));
    ASSERT_TRUE(persisttest::WriteTextFile(GetPanelSettingsFilePath(), "{\"a\":1}\r\n\n"));
    EXPECT_EQ(Call("getSettings"), "{\"a\":1}");
    SaveThemeToFile("light\nrest");
    EXPECT_EQ(Call("getSharedTheme"), "\"light\"");
    SaveTrackerStatusToFile("{\"state\":\"Playing\"}");
    EXPECT_EQ(Call("getTrackerStatus"), "{\"state\":\"Playing\"}");
}

// The page hears of each change of a state file the main process rewrites (a hotkey, the main
// window, another panel or the engine itself), on its UI thread, with no poll.
TEST_F(ChildPanelTest, TheStateFilesThePageShowsAreWatched) {
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-tracker"));
    const struct {
        const char* file;
        const char* script;
    } cases[] = {
        {"status.txt", "if (window.onTrackerStatusChanged) window.onTrackerStatusChanged();"},
        {"macroevents.txt", "if (window.refreshExpertList) window.refreshExpertList();"},
        {"appsettings.txt", "if (window.onAppSettingsChanged) window.onAppSettingsChanged();"},
        {"panelsettings.txt", "if (window.onPanelSettingsChanged) window.onPanelSettingsChanged();"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const size_t before = FakeWebviewEvaluated(w_).size();
        FakeFireFolderFileChange(MacDataDir(), c.file);
        EXPECT_EQ(FakeWebviewEvaluated(w_).size(), before) << "not on the watch's thread";
        FakeWebviewRunPending(w_);
        const std::vector<std::string> evaluated = FakeWebviewEvaluated(w_);
        ASSERT_EQ(evaluated.size(), before + 1);
        EXPECT_EQ(evaluated.back(), c.script);
    }
    const std::vector<std::string> before = FakeWebviewEvaluated(w_);
    FakeFireFolderFileChange(MacDataDir(), "session.dat");
    FakeWebviewRunPending(w_);
    EXPECT_EQ(FakeWebviewEvaluated(w_), before) << "other files are none of the page's business";
}

// Tips and hotkey hints follow the main window's settings, read from their file at each call.
TEST_F(ChildPanelTest, GetAppSettingsAnswersTheMainWindowsSettings) {
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-spammer"));
    ASSERT_TRUE(persisttest::WriteTextFile(GetAppSettingsFilePath(), "hotkeysEnabled=0\nshowWarnings=1\nseenWarnings=fast-interval\n"));
    std::string answer = Call("getAppSettings");
    EXPECT_NE(answer.find("\"hotkeysEnabled\":false"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"showWarnings\":true"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"seenWarnings\":[\"fast-interval\"]"), std::string::npos) << answer;
    ASSERT_TRUE(persisttest::WriteTextFile(GetAppSettingsFilePath(), "hotkeysEnabled=1\nshowWarnings=0\nseenWarnings=\n"));
    answer = Call("getAppSettings");
    EXPECT_NE(answer.find("\"hotkeysEnabled\":true"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"showWarnings\":false"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"seenWarnings\":[]"), std::string::npos) << answer;
}

TEST_F(ChildPanelTest, ResizeNeedsTwoNumbers) {
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-ui"));
    const ScreenRect before = Window().frame;
    for (const char* args : {"[\"450\"]", "[\"wide,300\"]", "[\"450,tall\"]"}) {
        EXPECT_EQ(Call("resizeWindow", args), "");
        EXPECT_EQ(Window().frame.h, before.h) << args;
    }
    EXPECT_EQ(Call("resizeWindow", "[\"450,300,9\"]"), "");
    EXPECT_EQ(Window().frame.h, 300);
}

TEST_F(ChildPanelTest, ADropOnTheSavedMainWindowDocksAndOneElsewhereDoesNot) {
    ASSERT_TRUE(persisttest::WriteTextFile(GetAppSettingsFilePath(), "windowX=100\nwindowY=100\nwindowWidth=420\nwindowHeight=560\n"));
    const std::string settingsBefore = ReadFile(GetAppSettingsFilePath());
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-ui|1000|300"));
    const int startX = Window().frame.x;

    // Across the main window and out again, released outside: the window stays where it went.
    FakeScriptChildDrag(true, 1000, 300, {{900, 300}, {300, 300}, {1100, 320}, {1100, 320, true}});
    EXPECT_EQ(Call("beginWindowDrag", "[\"\"]"), "");
    EXPECT_FALSE(FakeWebviewTerminated(w_));
    EXPECT_EQ(Window().frame.x, startX + 100);

    // Released inside: the panel's run loop ends.
    FakeScriptChildDrag(true, 1100, 320, {{600, 320}, {300, 320, true}});
    EXPECT_EQ(Call("beginWindowDrag", "[\"\"]"), "");
    EXPECT_TRUE(FakeWebviewTerminated(w_));
    EXPECT_EQ(ReadFile(GetAppSettingsFilePath()), settingsBefore) << "reading the placement writes nothing";
}

// At the pointer near the right edge of a two-monitor desktop, the panel opens wholly on the
// monitor of the main window as it last saved its placement, wherever that is.
TEST_F(ChildPanelTest, OpensWhollyOnTheMonitorOfTheSavedMainWindow) {
    FakeScreens() = {{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}}, {{1280, 0, 1280, 1024}, {1280, 0, 1280, 1024}}};
    const struct {
        const char* settings;
        ScreenRect want;
    } cases[] = {
        {"windowX=1500\nwindowY=100\nwindowWidth=420\nwindowHeight=560\n", {2110, 300, 450, 400}},
        {"windowX=100\nwindowY=100\nwindowWidth=420\nwindowHeight=560\n", {830, 300, 450, 400}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(persisttest::WriteTextFile(GetAppSettingsFilePath(), c.settings));
        w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-ui|2525|320"));
        ASSERT_NE(w_, nullptr);
        const ScreenRect f = Window().frame;
        EXPECT_EQ(std::vector<int>({f.x, f.y, f.w, f.h}), std::vector<int>({c.want.x, c.want.y, c.want.w, c.want.h}))
            << c.settings;
    }
}

TEST_F(ChildPanelTest, WithoutASavedPlacementADropNeverDocks) {
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-ui|1000|300"));
    FakeScriptChildDrag(true, 1000, 300, {{200, 200}, {0, 0, true}});
    Call("beginWindowDrag");
    EXPECT_FALSE(FakeWebviewTerminated(w_));
    EXPECT_FALSE(PlatformFileExists(GetAppSettingsFilePath()));
}

TEST_F(ChildPanelTest, SigusrOneRescansAndTellsThePage) {
    w_ = OpenChildPanel(ParsePanelSpawnArgs("T|panel-ui"));
    ASSERT_TRUE(FakeDeliverThemesChangedSignal());
    EXPECT_EQ(FakeWebviewEvaluated(w_), std::vector<std::string>{"if (window.onThemeFolderChanged) window.onThemeFolderChanged();"});
}

TEST_F(ChildPanelTest, APanelWhoseParentIsGoneOpensNothing) {
    FakeSetParentIsMainProcess(false);
    Webview* before = FakeWebviewLast();
    RunChildMode("T|panel-ui|1|1");
    EXPECT_TRUE(FakePanelProcessPrepared());
    EXPECT_EQ(FakeWebviewLast(), before);
}

TEST(ChildWindowFrame, OpensWhollyOnTheScreenThatHoldsTheMainWindow) {
    const std::vector<ScreenArea> laptop = {{{0, 0, 1440, 900}, {0, 25, 1440, 875}}};
    // A 2560-point desktop of two monitors; the right one has a bar along its top.
    const std::vector<ScreenArea> desktop = {{{0, 0, 1280, 1024}, {0, 0, 1280, 1024}},
                                             {{1280, 0, 1280, 1024}, {1280, 30, 1280, 994}}};
    // One 1280x800 screen without a window manager: nothing is reserved.
    const std::vector<ScreenArea> bare = {{{0, 0, 1280, 800}, {0, 0, 1280, 800}}};
    const std::vector<ScreenArea> tiny = {{{0, 0, 400, 300}, {0, 0, 400, 300}}};
    const ScreenRect onLeft{100, 100, 420, 560}, onRight{1500, 100, 420, 560}, across{1000, 100, 420, 560},
        nowhere{5000, 5000, 420, 560};
    struct FrameCase {
        const char* name;
        const std::vector<ScreenArea>* screens;
        std::optional<ScreenRect> mainWindow;
        int x, y;
        int wantX, wantY;
    };
    const std::vector<ScreenArea> none;
    const FrameCase cases[] = {
        {"inside: as asked", &laptop, std::nullopt, 100, 50, 100, 50},
        {"no position: centred", &laptop, std::nullopt, INT_MIN, 300, 495, 262},
        {"no y: centred", &laptop, std::nullopt, 300, INT_MIN, 495, 262},
        {"past the top-left: moved in below the menu bar", &laptop, std::nullopt, -20, -5, 0, 25},
        {"past the desktop's right edge", &desktop, onRight, 2375, 300, 2110, 300},
        {"on the other monitor than the main window", &desktop, onRight, 1200, 10, 1280, 30},
        {"past the left monitor's right and bottom", &desktop, onLeft, 1250, 900, 830, 624},
        {"main window across both: the one with more of it", &desktop, across, 1100, 100, 830, 100},
        {"main window off every screen: the primary", &desktop, nowhere, 2375, 300, 830, 300},
        {"main window unknown: the monitor with most of the panel", &desktop, std::nullopt, 2375, 300, 2110, 300},
        {"no position: centred on the main window's monitor", &desktop, onRight, INT_MIN, 0, 1695, 327},
        {"no window manager: past the bottom right", &bare, onLeft, 1000, 600, 830, 400},
        {"no window manager: past the top left", &bare, onLeft, -150, -20, 0, 0},
        {"larger than the screen: at its top-left corner", &tiny, std::nullopt, 50, 50, 0, 0},
        {"no screens: as asked", &none, std::nullopt, 100, 50, 100, 50},
        {"no screens, no position: around the origin", &none, std::nullopt, INT_MIN, 0, -225, -200},
    };
    for (const FrameCase& c : cases) {
        const ScreenRect f = ChildWindowFrame(*c.screens, c.mainWindow, c.x, c.y, 450, 400);
        EXPECT_EQ(std::vector<int>({f.x, f.y, f.w, f.h}), std::vector<int>({c.wantX, c.wantY, 450, 400})) << c.name;
    }
}

// The drag rule itself: hover notices pair up and a drag that never crosses the target is quiet.
TEST(WindowDragLoop, HoverNoticesPairUpAndTheReleaseDecides) {
    struct DragCase {
        std::vector<DragSample> path;
        std::vector<bool> hovers;
        bool dropped;
    };
    // The target is x < 100.
    const DragCase cases[] = {
        {{{150, 0}, {50, 0}, {40, 0, true}}, {true, false}, true},
        {{{50, 0}, {150, 0}, {160, 0, true}}, {true, false}, false},
        {{{150, 0}, {160, 0, true}}, {}, false},
        {{{150, 0}, {50, 0, true}}, {true, false}, true},
    };
    for (const DragCase& c : cases) {
        size_t next = 0;
        std::vector<bool> hovers;
        std::vector<std::pair<int, int>> moves;
        const bool dropped = RunWindowDragLoop(
            200, 0, [&] { return c.path[next++]; }, [&](int dx, int dy) { moves.emplace_back(dx, dy); },
            [](int x, int) { return x < 100; }, [&](bool on) { hovers.push_back(on); });
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(hovers, c.hovers);
        EXPECT_EQ(moves.size(), c.path.size());
        EXPECT_EQ(moves.back().first, c.path.back().x - 200);
    }
}

}  // namespace
