// The busy-state publisher: which calls write a state line, under which number, and how long a
// caller waits for the editor's acknowledgement.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/AppState.h"
#include "engine/TimelineBusy.h"
#include "persistence/StateFiles.h"
#include "platform/fake/FakeChildren.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeTimelineWindow.h"
#include "support/PersistenceSupport.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineFiles.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A caller that waits for an acknowledgement here waits 20 s; one that returns sooner than this
// did not wait, however busy the machine.
constexpr long long kNoWait = 10000;

class TimelineBusy : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove(StatePath());
        std::filesystem::remove(TimelineDataFilePath("timeline.pid"));
        g_AppRunning.store(true);
        g_TimelineAckWait = std::chrono::seconds(20);
        // Two live processes of "this program" that count as editors: this one and its parent.
        for (int pid : {Self(), Other()}) {
            FakeTapSetExecutablePath(pid, "/opt/pelmora");
            FakeSetProcessAlive(pid, true);
            FakeSetTimelineEditorProcess(pid, true);
        }
    }
    static int Self() { return static_cast<int>(getpid()); }
    static int Other() { return static_cast<int>(getppid()); }
    static std::string StatePath() { return TimelineDataFilePath("timeline-state.txt"); }
    static std::string State() { return ReadFile(StatePath()); }
    static void EditorRuns(int pid) {
        ASSERT_TRUE(persisttest::WriteTextFile(TimelineDataFilePath("timeline.pid"), std::to_string(pid)));
    }
    // True once the state file holds text (at most 30 s).
    static bool AwaitState(const std::string& text) {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (State() != text) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return true;
    }
    // Milliseconds the call took.
    static long long Timed(bool waitForAck) {
        const auto start = Clock::now();
        NotifyTimelineAutomationState(waitForAck);
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    }
    const persisttest::TempDataHome& home = persisttest::ProcessHome();
};

TEST_F(TimelineBusy, WritesNothingAndNeverWaitsWithoutAnEditor) {
    isPlaying.store(true);
    EXPECT_LT(Timed(true), kNoWait);
    EXPECT_FALSE(std::filesystem::exists(StatePath()));
}

TEST_F(TimelineBusy, OneLinePerChangeAndAWaitForTheAcknowledgementOfBusy) {
    EditorRuns(Self());
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State(), "1 0");
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State(), "1 0") << "nothing changed";

    isPlaying.store(true);
    std::atomic<bool> acked{false};
    std::thread editor([&] {
        if (!AwaitState("2 1")) return;  // the line it answers
        acked.store(true);
        MacHandleTimelineAck("2");
    });
    NotifyTimelineAutomationState(true);
    EXPECT_TRUE(acked.load()) << "returned before the acknowledgement";
    editor.join();
    EXPECT_EQ(State(), "2 1");

    EXPECT_LT(Timed(true), kNoWait) << "a looping pass finds its line acknowledged";
    EXPECT_EQ(State(), "2 1");

    isPlaying.store(false);
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State(), "3 0");
}

TEST_F(TimelineBusy, AnEditorThatNeverAnswersCostsOneWaitPerChange) {
    EditorRuns(Self());
    NotifyTimelineAutomationState(false);
    isPlaying.store(true);
    g_TimelineAckWait = milliseconds(500);
    EXPECT_GE(Timed(true), 500);
    g_TimelineAckWait = std::chrono::seconds(20);
    EXPECT_EQ(State(), "2 1");
    EXPECT_LT(Timed(true), kNoWait) << "the same state is not waited for again";
    EXPECT_EQ(State(), "2 1");
}

TEST_F(TimelineBusy, AnUnacknowledgedLineIsSentAgainByAWaitingCaller) {
    EditorRuns(Self());
    isKeySpamming.store(true);
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State(), "1 1");
    // The key spammer starts: the line was never acknowledged, so it goes again under 2.
    std::thread editor([] {
        if (AwaitState("2 1")) MacHandleTimelineAck("2");
    });
    EXPECT_LT(Timed(true), kNoWait);
    editor.join();
    EXPECT_EQ(State(), "2 1");
    // Playback starting meanwhile changes nothing: still busy, already acknowledged.
    isPlaying.store(true);
    EXPECT_LT(Timed(true), kNoWait);
    EXPECT_EQ(State(), "2 1");
}

TEST_F(TimelineBusy, ANewEditorGetsAFreshLineUnderTheNextNumber) {
    isRecording.store(true);
    EditorRuns(Self());
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State(), "1 1");
    std::filesystem::remove(TimelineDataFilePath("timeline.pid"));
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State(), "1 1") << "no editor: nothing written";
    EditorRuns(Other());
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State(), "2 1");
}

TEST_F(TimelineBusy, AcknowledgementsOnlyRaiseTheSequenceAndNeedPlainDigits) {
    MacHandleTimelineAck("7");
    EXPECT_EQ(g_TimelineAckedSeq.load(), 7);
    MacHandleTimelineAck("5");
    EXPECT_EQ(g_TimelineAckedSeq.load(), 7);
    for (const char* ignored : {"00000000009", "", "+9", "-9", " 9", "9 ", "12a", "99999999999"}) {
        MacHandleTimelineAck(ignored);
        EXPECT_EQ(g_TimelineAckedSeq.load(), 7) << "'" << ignored << "'";
    }
    MacHandleTimelineAck("9999999999");
    EXPECT_EQ(g_TimelineAckedSeq.load(), 9999999999LL);
}

// With no editor the watcher sleeps until one is started: a spawn that did not wake it would
// leave the new editor without its first line.
TEST_F(TimelineBusy, AnIdleWatcherFollowsAnEditorStartedLater) {
    std::thread watcher(TimelineAutomationWatcherThread);
    // Time to find no editor and go idle; a slower start only lets the fault go unseen.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(OpenTimelineEditorWindow(Self()), "");
    ASSERT_EQ(FakeSpawnedEditorMainPids().size(), 1u);
    EditorRuns(Self());  // the started editor publishes its pid after a while
    EXPECT_TRUE(AwaitState("1 0"));
    isPlaying.store(true);
    EXPECT_TRUE(AwaitState("2 1"));
    isPlaying.store(false);
    g_AppRunning.store(false);
    WakeTimelineStateWatcher();
    watcher.join();
}

// An editor that another process started (a pop-out panel's "Timeline…") publishes its pid while
// the watcher sleeps; the watcher hears of it through the data folder, or through the first line
// that playback writes for it, and follows the busy state from then on.
TEST_F(TimelineBusy, AnIdleWatcherFollowsAnEditorThatAnotherProcessStarted) {
    std::thread watcher(TimelineAutomationWatcherThread);
    std::this_thread::sleep_for(milliseconds(300));
    const std::string pidFile = TimelineDataFilePath("timeline.pid");
    const std::string folder = pidFile.substr(0, pidFile.find_last_of('/'));
    const std::vector<std::string> watched = FakeWatchedFolderFiles(folder);
    EXPECT_NE(std::find(watched.begin(), watched.end(), "timeline.pid"), watched.end()) << "the data folder is not watched";

    EditorRuns(Other());
    FakeFireFolderFileChange(folder, "timeline.pid");
    EXPECT_TRUE(AwaitState("1 0")) << State();
    isRecording.store(true);
    EXPECT_TRUE(AwaitState("2 1")) << State();
    isRecording.store(false);
    EXPECT_TRUE(AwaitState("3 0")) << State();

    // The editor closes; the watcher goes idle. A new one appears unannounced and playback's
    // own call tells it first: the end of playback still reaches it.
    std::filesystem::remove(pidFile);
    std::this_thread::sleep_for(milliseconds(300));
    EditorRuns(Other());
    isPlaying.store(true);
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State(), "4 1");
    isPlaying.store(false);
    EXPECT_TRUE(AwaitState("5 0")) << State();

    g_AppRunning.store(false);
    WakeTimelineStateWatcher();
    watcher.join();
}

TEST_F(TimelineBusy, TheWatcherEndsSoonAfterTheApp) {
    EditorRuns(Self());
    std::thread watcher(TimelineAutomationWatcherThread);
    EXPECT_TRUE(AwaitState("1 0"));
    isRecording.store(true);
    EXPECT_TRUE(AwaitState("2 1"));
    const auto stopped = Clock::now();
    g_AppRunning.store(false);
    watcher.join();
    // It polls every 15 ms while an editor runs; the bound leaves room for a held-up process.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(Clock::now() - stopped).count(), kNoWait);
}

}  // namespace
