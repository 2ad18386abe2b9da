// The editor process against the doubles: single start, its files, window size, bindings, the
// state poll, the close guard and the end of the main process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/PageProcess.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakeTimelineWindow.h"
#include "platform/fake/FakeWebview.h"
#include "support/PersistenceSupport.h"
#include "timeline/TimelineEditor.h"
#include "timeline/TimelineFiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using persisttest::WriteTextFile;

std::string PathOf(const char* name) { return TimelineDataFilePath(name); }
std::string Own() { return std::to_string(static_cast<int>(getpid())); }

class TimelineEditor : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"timeline.pid", "timeline-window.txt", "timeline-load.txt", "timeline-result.txt",
                                 "timeline-save.json", "timeline-state.txt"})
            fs::remove(PathOf(name));
        // The main process: our parent, a live process of "this program".
        FakeTapSetExecutablePath(static_cast<int>(getpid()), "/opt/pelmora");
        FakeTapSetExecutablePath(Master(), "/opt/pelmora");
        FakeSetProcessAlive(Master(), true);
    }
    void TearDown() override {
        if (w_) FinishTimelineEditor(w_);
    }
    static int Master() { return static_cast<int>(getppid()); }
    Webview* Start(int master = Master()) { return w_ = StartTimelineEditor(master); }
    std::string Call(const std::string& name, const std::string& args) {
        return FakeWebviewCall(w_, name, args).value_or("<unbound>");
    }
    // Runs what the poll thread posted until an evaluated script contains text (at most 30 s).
    bool AwaitEval(const std::string& text, size_t& seen) {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < end) {
            FakeWebviewRunPending(w_);
            const std::vector<std::string> evals = FakeWebviewEvaluated(w_);
            for (; seen < evals.size(); ++seen)
                if (evals[seen].find(text) != std::string::npos) return ++seen, true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    Webview* w_ = nullptr;
    const persisttest::TempDataHome& home = persisttest::ProcessHome();
};

TEST_F(TimelineEditor, ASecondEditorBringsTheFirstForwardAndEnds) {
    int held = open(PathOf("timeline.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    FakeSetTimelineEditorProcess(Master(), true);
    ASSERT_TRUE(WriteTextFile(PathOf("timeline.pid"), std::to_string(Master())));
    EXPECT_EQ(Start(), nullptr);
    EXPECT_EQ(FakeActivatedProcesses(), std::vector<int>{Master()});
    EXPECT_EQ(ReadFile(PathOf("timeline.pid")), std::to_string(Master()));
    EXPECT_EQ(FakeWebviewLast(), nullptr);
    close(held);
}

TEST_F(TimelineEditor, StartClearsOldAnswersAndNamesItselfUntilItEnds) {
    ASSERT_TRUE(WriteTextFile(PathOf("timeline-load.txt"), "old\n{}"));
    ASSERT_TRUE(WriteTextFile(PathOf("timeline-state.txt.tmp"), "9 1"));
    ASSERT_NE(Start(), nullptr);
    EXPECT_FALSE(fs::exists(PathOf("timeline-load.txt")));
    EXPECT_FALSE(fs::exists(PathOf("timeline-state.txt.tmp")));
    EXPECT_EQ(ReadFile(PathOf("timeline.pid")), Own());
    EXPECT_EQ(FakeWebviewTitle(w_), "Pelmora - Timeline Editor");
    EXPECT_EQ(FakeWebviewBindingNames(w_),
              (std::vector<std::string>{"getSharedTheme", "getCustomThemes", "plmMacAlert", "tlGetStatus", "tlRequestLoad",
                                        "tlReadLoad", "tlSave", "tlReadResult", "tlAckAutomation", "tlGetAutomation",
                                        "tlSetDirty", "tlCloseWindow", "tlKeepEdits", "tlKeepEditsPart", "tlRecoverEdits"}));
    FinishTimelineEditor(w_);
    w_ = nullptr;
    EXPECT_FALSE(fs::exists(PathOf("timeline.pid")));
    int again = open(PathOf("timeline.lock").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "the lock is released";
    close(again);
}

TEST_F(TimelineEditor, LeavesAPidFileThatANewerEditorWrote) {
    ASSERT_NE(Start(), nullptr);
    ASSERT_TRUE(WriteTextFile(PathOf("timeline.pid"), "12345"));
    FinishTimelineEditor(w_);
    w_ = nullptr;
    EXPECT_EQ(ReadFile(PathOf("timeline.pid")), "12345");
}

TEST_F(TimelineEditor, OpensAtTheSavedSizeOrTheDefault) {
    struct Case {
        std::string file;
        int w, h;
        bool zoomed;
    } cases[] = {
        {"1200 800 max", 1200, 800, true}, {"900 500", 900, 500, false}, {"0 800", 1000, 680, false},
        {"1200", 1000, 680, false},        {"1200 800" + std::string(60, ' '), 1000, 680, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteTextFile(PathOf("timeline-window.txt"), c.file));
        ASSERT_NE(Start(), nullptr);
        int w = 0, h = 0;
        bool zoomed = false;
        MacGetWindowContentSize(WebviewWindow(w_), w, h, zoomed);
        EXPECT_EQ(w, c.w) << c.file;
        EXPECT_EQ(h, c.h) << c.file;
        EXPECT_EQ(zoomed, c.zoomed) << c.file;
        // Closing without edits stores the size; the next start opens at it.
        EXPECT_TRUE(FakeRequestWindowClose(WebviewWindow(w_)));
        EXPECT_EQ(ReadFile(PathOf("timeline-window.txt")), std::to_string(c.w) + " " + std::to_string(c.h) + (c.zoomed ? " max" : ""));
        FinishTimelineEditor(w_);
        w_ = nullptr;
    }
}

TEST_F(TimelineEditor, ShowsTheMissingPageHeadingOrThePageWithItsScriptInline) {
    FakeSetBundle("", "/nonexistent", "");
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(FakeWebviewHtml(w_).back(), "<h2>Error loading the Timeline Editor (ui/timeline.html is missing)</h2>");
    FinishTimelineEditor(w_);
    FakeSetBundle("", PLM_SOURCE_DIR, "");
    ASSERT_NE(Start(), nullptr);
    const std::string page = FakeWebviewHtml(w_).back();
    EXPECT_NE(page.find("<title>Pelmora - Timeline Editor</title>"), std::string::npos);
    EXPECT_EQ(page.find("<script src=\"timeline.js\">"), std::string::npos) << "timeline.js is inlined";
    EXPECT_NE(page.find("tlRequestLoad"), std::string::npos);
}

TEST_F(TimelineEditor, TakesOnlyTheAnswerToItsOwnRequest) {
    ASSERT_NE(Start(), nullptr);
    ASSERT_TRUE(WriteTextFile(PathOf("timeline-load.txt"), "a1\n{\"profile\":\"</script>\"}"));
    EXPECT_EQ(Call("tlReadLoad", "[\"b2\"]"), "null");
    EXPECT_EQ(Call("tlReadLoad", "[\"a1 \"]"), "null");
    EXPECT_TRUE(fs::exists(PathOf("timeline-load.txt"))) << "left for the right caller";
    EXPECT_EQ(Call("tlReadLoad", "[\"a1\"]"), R"("{\"profile\":\"\u003c/script>\"}")");
    EXPECT_FALSE(fs::exists(PathOf("timeline-load.txt")));

    ASSERT_TRUE(WriteTextFile(PathOf("timeline-result.txt"), "c3\nerror\nNot saved: <b>\nsecond line"));
    EXPECT_EQ(Call("tlReadResult", "[\"c4\"]"), "null");
    EXPECT_EQ(Call("tlReadResult", "[\"c3\"]"), R"({"ok":false,"message":"Not saved: \u003cb>\nsecond line"})");
    ASSERT_TRUE(WriteTextFile(PathOf("timeline-result.txt"), "d4\nok"));
    EXPECT_EQ(Call("tlReadResult", "[\"d4\"]"), R"({"ok":true,"message":""})");
    EXPECT_EQ(Call("tlReadResult", "[\"d4\"]"), "null");
}

TEST_F(TimelineEditor, SaveChecksTheDocumentBeforeWritingIt) {
    ASSERT_NE(Start(), nullptr);
    const std::string doc = R"({"nonce":"5e","loadNonce":"a1","events":[[0,1,2,3,0,0,0,0]]})";
    struct Case {
        std::string args, reply;
    } cases[] = {
        {"[]", R"({"ok":false,"message":"Not saved: The edited macro is not in the expected format."})"},
        {"{}", R"({"ok":false,"message":"Malformed save request."})"},
        {"  ", R"({"ok":false,"message":"Malformed save request."})"},
        {"][", R"({"ok":false,"message":"Malformed save request."})"},
        {"[" + std::string(R"({"nonce":"5e","loadNonce":"a1","events":[[0,-1,0,0,0,0,0,0]]})") + "]",
         R"({"ok":false,"message":"Not saved: Event 1: time is out of range."})"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call("tlSave", c.args), c.reply) << c.args;
    EXPECT_FALSE(fs::exists(PathOf("timeline-save.json")));
    EXPECT_EQ(Call("tlSave", " [" + doc + "]\n"), R"({"ok":true,"message":""})");
    EXPECT_EQ(ReadFile(PathOf("timeline-save.json")), doc);
}

TEST_F(TimelineEditor, KeepsTheDirtyAndBusyFlagsThePageAsks) {
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(Call("tlGetAutomation", "[]"), "false");
    Call("tlSetDirty", "[\"1\"]");
    EXPECT_FALSE(FakeRequestWindowClose(WebviewWindow(w_))) << "unsaved edits keep the window open";
    EXPECT_EQ(FakeWebviewEvaluated(w_).back(), "if (window.onTimelineCloseRequested) window.onTimelineCloseRequested();");
    Call("tlSetDirty", "[\"true\"]");
    EXPECT_TRUE(FakeRequestWindowClose(WebviewWindow(w_))) << "only \"1\" marks edits";
    ASSERT_TRUE(WriteTextFile(GetThemeFilePath(), "</script>"));
    EXPECT_EQ(Call("getSharedTheme", "[]"), R"("\u003c/script>")");
}

TEST_F(TimelineEditor, TellsThePageEachNewStateOnce) {
    ASSERT_NE(Start(), nullptr);
    size_t seen = 0;
    ASSERT_TRUE(WriteTimelineFileAtomic(PathOf("timeline-state.txt"), "12 1"));
    ASSERT_TRUE(AwaitEval("onTimelineAutomation(true, '12'); else if (window.tlAckAutomation) window.tlAckAutomation('12');", seen));
    EXPECT_EQ(Call("tlGetAutomation", "[]"), "true");
    ASSERT_TRUE(WriteTimelineFileAtomic(PathOf("timeline-state.txt"), "not a state"));
    ASSERT_TRUE(WriteTimelineFileAtomic(PathOf("timeline-state.txt"), "13 1"));
    ASSERT_TRUE(AwaitEval("onTimelineAutomation(true, '13')", seen)) << "a new number with the same value goes again";
    ASSERT_TRUE(WriteTimelineFileAtomic(PathOf("timeline-state.txt"), "14 0"));
    ASSERT_TRUE(AwaitEval("onTimelineAutomation(false, '14')", seen));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    FakeWebviewRunPending(w_);
    const std::vector<std::string> evals = FakeWebviewEvaluated(w_);
    EXPECT_EQ(evals.size(), seen) << "an unchanged line is delivered once: " << evals.back();
    EXPECT_EQ(Call("tlGetAutomation", "[]"), "false");
}

// After its web process ended the page loads again as at the start and gets back the edits it
// kept, or hears that they were lost; a page that keeps ending leaves a plain page that closes.
TEST_F(TimelineEditor, APageLoadedAgainAfterItsProcessEndedGetsItsUnsavedEditsBack) {
    FakeSetBundle("", PLM_SOURCE_DIR, "");
    FakeClockFreeze(1000'000'000'000);
    ASSERT_NE(Start(), nullptr);
    const std::string page = FakeWebviewHtml(w_).back();
    auto endPage = [&] {
        FakeWebviewEndPageProcess(w_, "crashed");
        FakeWebviewRunPending(w_);
    };
    EXPECT_EQ(Call("tlRecoverEdits", "[]"), "null") << "a first load";

    const std::string doc = R"({"loadNonce":"a1","profile":"</script>","keys":{},"events":[[3,2.5,0,0,0,65,1,0]]})";
    const std::string kept = "{\"kept\":" + JsonEscapeForScript(doc);
    Call("tlSetDirty", "[\"1\"]");
    Call("tlKeepEdits", "[" + doc + "]");
    endPage();
    EXPECT_EQ(FakeWebviewHtml(w_), std::vector<std::string>(2, page));
    EXPECT_EQ(Call("tlRecoverEdits", "[]"), kept + ",\"latest\":true}");
    EXPECT_EQ(Call("tlRecoverEdits", "[]"), "null") << "told once";
    EXPECT_FALSE(FakeRequestWindowClose(WebviewWindow(w_))) << "the kept edits are still unsaved";

    // Edits newer than the kept document, which the page had not handed over yet.
    Call("tlKeepEdits", "[null]");
    endPage();
    EXPECT_EQ(Call("tlRecoverEdits", "[]"), kept + ",\"latest\":false}");

    // Saved, then edited again and ended before the page kept the new edits: they are lost.
    FakeClockAdvanceMs(61000);
    Call("tlSetDirty", "[\"0\"]");
    Call("tlSetDirty", "[\"1\"]");
    endPage();
    EXPECT_EQ(Call("tlRecoverEdits", "[]"), "{\"lost\":true}");
    EXPECT_TRUE(FakeRequestWindowClose(WebviewWindow(w_))) << "nothing is left to ask about";

    // The third end within a minute.
    Call("tlSetDirty", "[\"1\"]");
    Call("tlKeepEdits", "[" + doc + "]");
    endPage();
    endPage();
    EXPECT_EQ(FakeWebviewHtml(w_).size(), 6u);
    EXPECT_EQ(FakeWebviewHtml(w_).back(), kEditorPageStoppedHtml);
    EXPECT_EQ(Call("tlRecoverEdits", "[]"), "null");
    EXPECT_TRUE(FakeRequestWindowClose(WebviewWindow(w_))) << "the plain page closes without asking";
    FakeClockFollowSteady();
}

// A long macro comes over in pieces of events and then the document without them: a reload gets
// the pieces joined into that document; a hand-over cut short by newer edits, by a malformed piece
// or by too many events leaves no document of its own. Pieces left over from an unfinished
// hand-over, by the same page or by a page that ended, join no later document.
TEST_F(TimelineEditor, APageLoadedAgainGetsTheEditsItKeptInPieces) {
    FakeSetBundle("", PLM_SOURCE_DIR, "");
    FakeClockFreeze(1000'000'000'000);
    ASSERT_NE(Start(), nullptr);
    const std::string head = R"({"loadNonce":"a1","profile":"P","keys":{}})";
    const std::string doc = R"({"loadNonce":"a1","profile":"P","keys":{},"events":[[3,0,0,0,0,65,1,0],[3,1,0,0,0,65,0,0],[3,2,0,0,0,66,1,0]]})";
    const std::string older = R"({"loadNonce":"a1","profile":"P","keys":{},"events":[]})";
    const std::string tooMany(kTimelineDocCap, '1');
    const char* const kEndPage = nullptr;  // in place of a binding: the page's process ends
    struct Case {
        std::vector<std::pair<const char*, std::string>> calls;  // binding, arguments
        std::string recovered;
    };
    const Case cases[] = {
        {{{"tlKeepEditsPart", "[[[3,0,0,0,0,65,1,0],[3,1,0,0,0,65,0,0]]]"}, {"tlKeepEditsPart", "[[[3,2,0,0,0,66,1,0]]]"},
          {"tlKeepEdits", "[" + head + "]"}},
         "{\"kept\":" + JsonEscapeForScript(doc) + ",\"latest\":true}"},
        {{{"tlKeepEditsPart", "[[[3,0,0,0,0,65,1,0]]]"}, {"tlKeepEdits", "[null]"}},
         "{\"kept\":" + JsonEscapeForScript(older) + ",\"latest\":false}"},
        {{{"tlKeepEditsPart", "[[[3,0,0,0,0,65,1,0]]]"}, {"tlKeepEdits", "[null]"}, {"tlKeepEdits", "[" + head + "]"}},
         "{\"kept\":" + JsonEscapeForScript(head) + ",\"latest\":true}"},
        {{{"tlKeepEditsPart", "[[[3,9,0,0,0,90,1,0]]]"}, {"tlKeepEdits", "[" + doc + "]"}},
         "{\"kept\":" + JsonEscapeForScript(doc) + ",\"latest\":true}"},
        {{{"tlKeepEditsPart", "[[[3,9,0,0,0,90,1,0]]]"}, {kEndPage, ""}, {"tlKeepEditsPart", "[[[3,0,0,0,0,65,1,0],[3,1,0,0,0,65,0,0]]]"},
          {"tlKeepEditsPart", "[[[3,2,0,0,0,66,1,0]]]"}, {"tlKeepEdits", "[" + head + "]"}},
         "{\"kept\":" + JsonEscapeForScript(doc) + ",\"latest\":true}"},
        {{{"tlKeepEditsPart", "[3]"}, {"tlKeepEdits", "[" + head + "]"}}, "{\"lost\":true}"},
        {{{"tlKeepEditsPart", "[[" + tooMany + "]]"}, {"tlKeepEdits", "[" + head + "]"}}, "{\"lost\":true}"},
    };
    for (const Case& c : cases) {
        Call("tlSetDirty", "[\"1\"]");
        Call("tlKeepEdits", "[" + older + "]");
        auto endPage = [&] {
            FakeWebviewEndPageProcess(w_, "crashed");
            FakeWebviewRunPending(w_);
        };
        for (const auto& [name, args] : c.calls) name == kEndPage ? endPage() : void(Call(name, args));
        endPage();
        EXPECT_EQ(Call("tlRecoverEdits", "[]"), c.recovered) << &c - cases << ": " << c.calls.front().second.substr(0, 60);
        Call("tlSetDirty", "[\"0\"]");
        FakeClockAdvanceMs(61000);  // not a page that keeps ending
    }
    FakeClockFollowSteady();
}

TEST_F(TimelineEditor, AsksOrClosesOnceTheMainProcessIsGone) {
    ASSERT_NE(Start(0), nullptr);  // no main-process id: gone at the first check
    const auto start = Clock::now();
    while (!FakeWebviewTerminated(w_) && Clock::now() - start < std::chrono::seconds(30)) {
        FakeWebviewRunPending(w_);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(FakeWebviewTerminated(w_)) << "no unsaved edits: the editor ends by itself";
    // The check comes about 2 s after the poll thread started, which was before start.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
    FinishTimelineEditor(w_);

    ASSERT_NE(Start(0), nullptr);
    Call("tlSetDirty", "[\"1\"]");
    size_t seen = 0;
    ASSERT_TRUE(AwaitEval("if (window.onTimelineMasterGone) window.onTimelineMasterGone(); else window.tlCloseWindow('');", seen));
    EXPECT_FALSE(FakeWebviewTerminated(w_)) << "the page asks first";
}

}  // namespace

namespace {

TEST(TimelineWindow, IsCutToTheVisibleAreaNeverBelowItsMinimumAndCentred) {
    FakePlatformReset();  // one 1440 x 900 screen, visible 1440 x 875 below a 25-point bar
    struct Case {
        int w, h, contentW, contentH;
    } cases[] = {{5000, 5000, 1440, 847}, {300, 200, 640, 420}, {1000, 680, 1000, 680}};
    for (const Case& c : cases) {
        FakeWindow window;  // a 28-point title bar
        MacSetUpTimelineWindow(&window, c.w, c.h, false, 640, 420);
        int w = 0, h = 0;
        bool zoomed = true;
        MacGetWindowContentSize(&window, w, h, zoomed);
        EXPECT_EQ(w, c.contentW) << c.w;
        EXPECT_EQ(h, c.contentH) << c.h;
        EXPECT_FALSE(zoomed);
        EXPECT_EQ(window.frame.x, (1440 - window.frame.w) / 2);
        EXPECT_EQ(window.frame.y, 25 + (875 - window.frame.h) / 2);
        EXPECT_TRUE(window.broughtToFront);
    }
}

}  // namespace
