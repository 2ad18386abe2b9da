// Opened and dropped files: the queue before and after the handler is installed, the command
// line's paths and URIs, the drop target's extension rule, and what the handler does with each
// kind of file.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/CurrentTheme.h"
#include "app/OpenedFiles.h"
#include "app/PageBridge.h"
#include "engine/AppState.h"
#include "macro/MacroImport.h"
#include "panels/IpcDispatch.h"
#include "panels/Panels.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeOpenedFiles.h"
#include "platform/fake/FakePlatform.h"
#include "platform/mac/MacJson.h"
#include "support/PersistenceSupport.h"
#include "support/ThemeFixtures.h"
#include "themes/Themes.h"

using namespace themetest;

namespace {

using Paths = std::vector<std::string>;

// Shift+Delete: a danger finding.
const char kDangerEvents[] = "3,1.5,0,0,0,16,1,0\n3,1.5,0,0,0,46,1,0\n3,1.5,0,0,0,46,0,0\n3,1.5,0,0,0,16,0,0\n";

// MacInstallFileOpenHandlers keeps its first handler for the life of the process, and one
// process runs every case when the binary runs unfiltered: the handlers installed here hold no
// case's locals, they add to the running case's record. The drop target keeps the window.
std::vector<Paths>* g_Calls = nullptr;
FakeWindow g_DropWindow;

struct Calls {
    std::vector<Paths> list;
    Calls() { g_Calls = &list; }
    ~Calls() { g_Calls = nullptr; }
};

void RecordCall(const Paths& paths) {
    if (g_Calls) g_Calls->push_back(paths);
}

TEST(OpenedFilesQueue, PathsBeforeTheHandlerAreDeliveredOnceInOrderFromTheUiLoop) {
    FakePlatformReset();
    Calls record;
    const std::vector<Paths>& calls = record.list;
    MacPrepareFileOpenHandling({"/a.plmmacro", "/b.txt"});
    MacOpenFiles({"/c.plmtheme"});  // forwarded by a second start while this one starts
    FakeRunMainQueue();
    EXPECT_TRUE(calls.empty());

    MacInstallFileOpenHandlers(&g_DropWindow, RecordCall);
    EXPECT_TRUE(calls.empty()) << "nothing is delivered during start-up itself";
    MacOpenFiles({"/d.plmtheme"});
    FakeRunMainQueue();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (Paths{"/a.plmmacro", "/b.txt", "/c.plmtheme"})) << "the queue, in arrival order, in one call";
    EXPECT_EQ(calls[1], (Paths{"/d.plmtheme"}));

    MacInstallFileOpenHandlers(&g_DropWindow, [](const Paths&) { RecordCall({"second handler"}); });
    HandleIpcCommand(kOpenFileIpcCommand, "/e.plmmacro");  // a second start's request
    HandleIpcCommand(kOpenFileIpcCommand, "relative.plmmacro");
    FakeRunMainQueue();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], (Paths{"/e.plmmacro"})) << "a second install changes nothing; relative paths are dropped";
    EXPECT_EQ(FakeDropTargetWindow(), &g_DropWindow);
}

TEST(OpenedFilesQueue, DropsTakeOnlyOurTwoExtensionsInAnyCase) {
    FakePlatformReset();
    Calls record;
    const std::vector<Paths>& calls = record.list;
    MacInstallFileOpenHandlers(&g_DropWindow, RecordCall);
    FakeRunMainQueue();
    EXPECT_TRUE(FakeDropHoverAccepted({"/x/Theme.PLMMACRO"}));
    EXPECT_FALSE(FakeDropHoverAccepted({"/x/notes.txt"}));
    EXPECT_FALSE(FakeDropHoverAccepted({"/x/folder.plmtheme/inside"}));
    EXPECT_FALSE(FakeDropFiles({"/x/notes.txt"})) << "refused, and the web view never loads it";
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(FakeDropFiles({"/x/notes.txt", "/x/A.plmtheme", "/x/B.PlmMacro"}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Paths{"/x/A.plmtheme", "/x/B.PlmMacro"}));
}

TEST(OpenedFilesArguments, PathsAndFileUrisOfTheCommandLine) {
    EXPECT_EQ(OpenedPathsFromArguments({"/abs/a.plmtheme", "rel/b.plmmacro", "--update-manifest=https://x/m",
                                        "file:///tmp/My%20Theme.plmtheme", "FILE://localhost/tmp/c%2Bd.plmmacro",
                                        "https://example.com/e.plmtheme", "custom://thing", ""},
                                       "/home/u"),
              (Paths{"/abs/a.plmtheme", "/home/u/rel/b.plmmacro", "/tmp/My Theme.plmtheme", "/tmp/c+d.plmmacro"}));
    const struct {
        const char* uri;
        const char* path;
    } cases[] = {
        {"file:///a/b%C3%A9.plmtheme", "/a/b\xc3\xa9.plmtheme"},
        {"file:/a/b.plmtheme", "/a/b.plmtheme"},
        {"file:///a/b.plmtheme?x=1#frag", "/a/b.plmtheme"},
        {"file://otherhost/a/b.plmtheme", ""},
        {"file:///a/b%2", ""},
        {"file:///a/b%zz", ""},
        {"file:///a/b%00.plmtheme", ""},
        {"file://", ""},
        {"file:relative", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FileUriToPath(c.uri), c.path) << c.uri;
}

class OpenedFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        src_ = persisttest::ProcessHome().root + "/in";
        mkdir(src_.c_str(), 0700);
        FakePlatformReset();
        EnsureDefaultProfileExists();
        ScanCustomThemes();
        SetCurrentTheme("pelmora");
        g_MasterWindow = &window_;
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        g_MasterEvalFn = [this](const std::string& script) { scripts_.push_back(script); };
    }
    void TearDown() override {
        g_MasterWindow = nullptr;
        g_MainPageReady.store(false);
        std::lock_guard<std::mutex> lock(g_MasterEvalMutex);
        g_MasterEvalFn = nullptr;
    }
    std::string File(const std::string& name, const std::string& text) {
        const std::string path = src_ + "/" + name;
        EXPECT_TRUE(persisttest::WriteTextFile(path, text));
        return path;
    }
    static std::string Theme(const std::string& name) {
        ThemeText t;
        t.name = Quoted(name);
        return t.Json();
    }
    static size_t ProfileCount() {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles.size();
    }
    // The report text inside the last onThemeDropInstalled script (a JSON string literal).
    std::string LastReport() const {
        for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
            const std::string prefix = "if (window.onThemeDropInstalled) window.onThemeDropInstalled(";
            if (it->compare(0, prefix.size(), prefix) != 0) continue;
            // The field reader takes no \u escapes: undo the page-safe '<' first.
            std::string literal = it->substr(prefix.size(), it->size() - prefix.size() - 2);
            for (size_t at; (at = literal.find("\\u003c")) != std::string::npos;) literal.replace(at, 6, "<");
            return JsonParseField("[" + literal + "]", "");
        }
        return "";
    }
    // HandleOpenedFiles, then the theme installs and what they left for the UI queue.
    static void Open(const Paths& paths) {
        HandleOpenedFiles(paths);
        JoinThemeInstaller();
        FakeRunMainQueue();
    }
    FakeWindow window_;
    std::string src_;
    std::vector<std::string> scripts_;
};

TEST_F(OpenedFilesTest, ThemeFilesAreReadOffTheUiThreadAndAppliedFromTheUiQueue) {
    g_MainPageReady.store(true);
    persisttest::FileReadThreads reads;
    HandleOpenedFiles({File("Later.plmtheme", Theme("later"))});
    EXPECT_TRUE(window_.broughtToFront);
    JoinThemeInstaller();
    EXPECT_TRUE(scripts_.empty());
    EXPECT_EQ(CopyCurrentTheme(), "pelmora");
    FakeRunMainQueue();
    EXPECT_EQ(CopyCurrentTheme(), "Later");
    EXPECT_EQ(LastReport(), "{\"appliedKey\":\"Later\",\"rejects\":[]}");
    EXPECT_FALSE(reads.Readers().empty());
    EXPECT_EQ(reads.Readers().count(std::this_thread::get_id()), 0u) << "the theme was read on the UI thread";
}

TEST_F(OpenedFilesTest, TwoValidThemesInstallTheSecondBecomesCurrentAndThePanelsHearOnce) {
    g_MainPageReady.store(true);
    const int panel = 4711;  // the fake platform only records signals
    FakeChildrenReset();
    g_ActiveChildProcesses["panel-tracker"] = panel;

    Open({File("First.plmtheme", Theme("first")), File("Second.plmtheme", Theme("second"))});
    g_ActiveChildProcesses.clear();
    EXPECT_EQ(FakeSignalsSent(), (std::vector<std::pair<int, int>>{{panel, SIGUSR1}})) << "one SIGUSR1";
    EXPECT_EQ(CopyCurrentTheme(), "Second");
    EXPECT_EQ(LoadThemeFromFile(), "Second");
    EXPECT_EQ(g_CustomThemes.count("First"), 1u);
    EXPECT_EQ(LastReport(), "{\"appliedKey\":\"Second\",\"rejects\":[]}");
    EXPECT_TRUE(window_.broughtToFront);
}

TEST_F(OpenedFilesTest, ARejectedThemeIsNamedInTheReportAndItsTextCannotEndAScript) {
    g_MainPageReady.store(true);
    Open({File("Good.plmtheme", Theme("good")), File("Bad<b>x.plmtheme", Theme("bad")),
                       File("Broken.plmtheme", "{")});
    EXPECT_EQ(CopyCurrentTheme(), "Good");
    const std::string report = LastReport();
    EXPECT_NE(report.find("\"appliedKey\":\"Good\""), std::string::npos) << report;
    EXPECT_NE(report.find("{\"name\":\"Bad<b>x.plmtheme\",\"reason\":\"That theme file's name uses"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("{\"name\":\"Broken.plmtheme\",\"reason\":\"That theme file failed validation"),
              std::string::npos)
        << report;
    for (const std::string& script : scripts_) EXPECT_EQ(script.find('<'), std::string::npos) << script;
}

TEST_F(OpenedFilesTest, OnlyInvalidThemesWhileThePageIsNotReadyLeaveTheLastMessagePending) {
    g_MainPageReady.store(false);
    Open({File("a+b.plmtheme", Theme("x")), File("Broken.plmtheme", "nope")});
    EXPECT_EQ(CopyCurrentTheme(), "pelmora");
    EXPECT_TRUE(scripts_.empty());
    EXPECT_EQ(BindGetPendingThemeAlert(), JsonEscapeForBind(
        "That theme file failed validation and was not imported - it may be corrupted, too large, or contain a "
        "value outside what a theme file is allowed to carry."));
}

TEST_F(OpenedFilesTest, MacroFilesGoThroughTheImportScan) {
    g_MainPageReady.store(true);
    const size_t before = ProfileCount();
    HandleOpenedFiles({File("Clean.PLMMACRO", "Clean one\n3,0.5,0,0,0,79,1,0\n3,0.6,0,0,0,79,0,0\n")});
    EXPECT_EQ(ProfileCount(), before + 1) << "a clean macro is committed under its own name";
    ASSERT_FALSE(scripts_.empty());
    EXPECT_EQ(scripts_.back(), "if (window.onProfileImported) window.onProfileImported();");

    HandleOpenedFiles({File("Risky.plmmacro", std::string("Risky\n") + kDangerEvents)});
    EXPECT_EQ(ProfileCount(), before + 1) << "a dangerous macro is staged, not imported";
    const std::string pending = BindGetPendingMacroImport();
    EXPECT_EQ(JsonParseField(pending, "outcome"), "pending");
    EXPECT_EQ(JsonParseField(pending, "file"), "Risky.plmmacro");
    EXPECT_EQ(scripts_.back(),
              "if (window.onPendingMacroImport) window.onPendingMacroImport(" + pending + ");");
}

TEST_F(OpenedFilesTest, DamagedAndLegacyMacroFilesShowTheFixedMessages) {
    g_MainPageReady.store(true);
    HandleOpenedFiles({File("Empty.plmmacro", ""), File("Old.mcr", "x")});
    ASSERT_EQ(scripts_.size(), 2u);
    EXPECT_EQ(scripts_[0], "alert(" + JsonEscapeForBind(
        "That macro file could not be imported - it may be corrupted or from a version this build doesn't "
        "recognize. Since this is recorded work, it's worth checking the original file is intact before trying "
        "again.") + ");");
    EXPECT_EQ(scripts_[1], "alert(" + JsonEscapeForBind(
        ".mcr files are no longer supported. Re-export that profile as .plmmacro from whatever version of Pelmora "
        "created it, then import that instead.") + ");");

    g_MainPageReady.store(false);
    HandleOpenedFiles({File("Old2.MCR", "x")});
    EXPECT_EQ(scripts_.size(), 2u);
    EXPECT_NE(BindGetPendingThemeAlert().find(".mcr files are no longer supported"), std::string::npos);
}

TEST_F(OpenedFilesTest, OtherFilesAreIgnoredAndTheWindowStillComesToTheFront) {
    g_MainPageReady.store(true);
    const size_t before = ProfileCount();
    HandleOpenedFiles({File("notes.txt", "hello"), src_});
    EXPECT_TRUE(scripts_.empty());
    EXPECT_EQ(ProfileCount(), before);
    EXPECT_TRUE(window_.broughtToFront);
}

}  // namespace
