// The auto-clicker and key-spammer threads against the input recorder, and their setting
// operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "engine/AppState.h"
#include "engine/Signals.h"
#include "engine/Threads.h"
#include "engine/Tools.h"
#include "persistence/SettingsLines.h"
#include "platform/fake/FakeInput.h"

namespace {

using std::chrono::milliseconds;
using Log = std::vector<FakeInputEvent>;

template <class Pred>
bool Eventually(Pred pred, int timeoutMs = 5000) {
    for (int i = 0; i < timeoutMs && !pred(); ++i) std::this_thread::sleep_for(milliseconds(1));
    return pred();
}

// Posted input as words: "L1+" left press with click count 1, "R1-" its release, "M" middle,
// "k65+" key 65 down, "@300,400" a move to a point.
std::string Words(const Log& log) {
    std::string out;
    for (const FakeInputEvent& e : log) {
        if (!out.empty()) out += ' ';
        switch (e.kind) {
            case FakeInputKind::Button:
                out += e.button == 0 ? "L" : e.button == 1 ? "R" : "M";
                out += std::to_string(e.clickCount) + (e.down ? "+" : "-");
                break;
            case FakeInputKind::Key: out += "k" + std::to_string(e.vk) + (e.down ? "+" : "-"); break;
            case FakeInputKind::MoveTo: out += "@" + std::to_string(e.x) + "," + std::to_string(e.y); break;
            default: out += "?"; break;
        }
    }
    return out;
}

int Presses(const Log& log) {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [](const FakeInputEvent& e) {
        return (e.kind == FakeInputKind::Button || e.kind == FakeInputKind::Key) && e.down;
    }));
}

std::string Repeat(const std::string& word, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
    return out;
}

// The tool threads and the signal thread, stopped as the shut-down stops them.
class ToolThreads : public ::testing::Test {
protected:
    void SetUp() override {
        profiles = {MacroProfile{kDefaultProfileName, "", {}}};
        currentProfileIdx = 0;
        autoClickIntervalMs = 1;
        keySpamIntervalMs = 1;
        FakeInputReset();
        threads.emplace_back(AutoClickerThread);
        threads.emplace_back(KeySpammerThread);
        threads.emplace_back(SignalProcessorThread);
    }
    void TearDown() override {
        g_AppRunning = false;
        WakeAllEngineThreads();
        for (std::thread& t : threads) t.join();
    }
    static void Raise(std::atomic<bool>& flag) {
        flag = true;
        WakeSignalProcessor();
    }
    // Switches the auto-clicker on as the signal thread does and runs it until it turns itself
    // off; the log of that run.
    static Log RunAutoClickerToItsCount() {
        FakeInputReset();
        isAutoClicking = true;
        WakeAutoClickThread();
        EXPECT_TRUE(Eventually([] { return !isAutoClicking.load(); }));
        // The idle round resets the count; a restart before it would see the old count.
        EXPECT_TRUE(Eventually([] { return currentClickCount.load() == 0; }));
        return FakeInputEvents();
    }
    static Log RunKeySpammerToItsCount() {
        FakeInputReset();
        isKeySpamming = true;
        WakeKeySpamThread();
        EXPECT_TRUE(Eventually([] { return !isKeySpamming.load(); }));
        EXPECT_TRUE(Eventually([] { return currentKeySpamCount.load() == 0; }));
        return FakeInputEvents();
    }
    std::vector<std::thread> threads;
};

TEST_F(ToolThreads, AutoClickerStopsAfterExactlyTheRepeatTimes) {
    struct Case {
        int button, times;
        const char* want;
    } cases[] = {
        {0, 3, "L1+ L1- L1+ L1- L1+ L1-"},
        {1, 1, "R1+ R1-"},
        {0, 0, ""},
        {3, 5, ""},   // no such button: nothing clicked, still counted
        {-1, 2, ""},  // negative indexes are no button either
    };
    autoClickRepeatMode = 0;
    for (const Case& c : cases) {
        autoClickerButtonIdx = c.button;
        autoClickRepeatTimes = c.times;
        Log log = RunAutoClickerToItsCount();
        EXPECT_EQ(Words(log), c.want) << c.button << " x" << c.times;
    }
}

TEST_F(ToolThreads, ClickingNothingStillWaitsEachInterval) {
    autoClickRepeatMode = 0;
    autoClickerButtonIdx = 3;
    autoClickRepeatTimes = 5;
    autoClickIntervalMs = 10;
    auto t0 = std::chrono::steady_clock::now();
    RunAutoClickerToItsCount();
    // Five rounds, five waits; the start's wake-up may cut the first one short when the thread
    // had not reached its idle wait yet.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(40));
}

TEST_F(ToolThreads, DoubleClickCountsOneThenTwoAtLeast15msApart) {
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = 2;
    autoClickClickType = 1;
    Log log = RunAutoClickerToItsCount();
    ASSERT_EQ(Words(log), "L1+ L1- L2+ L2- L1+ L1- L2+ L2-");
    for (size_t pair : {0u, 4u}) {
        int64_t gapNs = log[pair + 2].timeNs - log[pair + 1].timeNs;
        EXPECT_GE(gapNs, 15000000) << "second press comes 15 ms after the first pair";
        EXPECT_LT(gapNs, 10000000000) << "15 ms taken for seconds; a held-up process stays below";
    }
}

TEST_F(ToolThreads, FixedPointMoveComesBeforeEveryClickOncePerDoubleClick) {
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = 2;
    autoClickLocationMode = 1;
    autoClickFixedX = 300;
    autoClickFixedY = -40;
    autoClickerButtonIdx = 2;
    EXPECT_EQ(Words(RunAutoClickerToItsCount()), "@300,-40 M1+ M1- @300,-40 M1+ M1-");
    autoClickClickType = 1;
    EXPECT_EQ(Words(RunAutoClickerToItsCount()), "@300,-40 M1+ M1- M2+ M2- @300,-40 M1+ M1- M2+ M2-");
}

TEST_F(ToolThreads, StoppingTheAutoClickerMidRunReleasesTheButtonsAndClicksNoMore) {
    autoClickRepeatMode = 1;
    autoClickIntervalMs = 2;
    Raise(triggerAutoClickStart);
    ASSERT_TRUE(FakeInputWaitUntil([](const Log& l) { return Presses(l) >= 5; }, milliseconds(5000)));
    const size_t atStop = FakeInputEventCount();
    Raise(triggerAutoClickStop);
    // The signal thread's releases of left, right and middle since the stop.
    auto releasedSinceStop = [atStop] {
        const Log log = FakeInputEvents();
        std::set<int> released;
        for (size_t i = atStop; i < log.size(); ++i)
            if (log[i].kind == FakeInputKind::Button && !log[i].down) released.insert(log[i].button);
        return released;
    };
    // Done when both posters are: the stop's releases are in the log, and the clicker thread has
    // parked (it zeroes its count only at the top of its loop, after a click that was under way
    // when the stop came; that click may follow the releases, with its own release).
    ASSERT_TRUE(Eventually([&] {
        return !isAutoClicking.load() && currentClickCount.load() == 0 &&
               releasedSinceStop() == std::set<int>{0, 1, 2};
    })) << Words(FakeInputEvents());
    const Log log = FakeInputEvents();
    for (int b : {0, 1, 2}) {
        auto last = std::find_if(log.rbegin(), log.rend(),
                                 [b](const FakeInputEvent& e) { return e.kind == FakeInputKind::Button && e.button == b; });
        ASSERT_NE(last, log.rend()) << b;
        EXPECT_FALSE(last->down) << "button " << b << " left down: " << Words(log);
    }
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(FakeInputEventCount(), log.size()) << "nothing posted after the stop: " << Words(FakeInputEvents());
}

TEST_F(ToolThreads, KeySpammerRotatesOrPressesAChordThenReleasesAtItsCount) {
    DeserializeKeySpamTargetList("65|66|67");
    keySpamRepeatMode = 0;
    keySpamRepeatTimes = 4;
    EXPECT_EQ(Words(RunKeySpammerToItsCount()), "k65+ k65- k66+ k66- k67+ k67- k65+ k65- k65- k66- k67-");
    keySpamChordMode = true;
    keySpamRepeatTimes = 2;
    EXPECT_EQ(Words(RunKeySpammerToItsCount()),
              Repeat("k65+ k66+ k67+ k65- k66- k67-", 2) + " k65- k66- k67-");
}

TEST_F(ToolThreads, KeySpammerGoesOnWithTheNextTargetAfterARestart) {
    DeserializeKeySpamTargetList("65|66|67");
    keySpamRepeatMode = 0;
    keySpamRepeatTimes = 2;
    EXPECT_EQ(Words(RunKeySpammerToItsCount()), "k65+ k65- k66+ k66- k65- k66- k67-");
    EXPECT_EQ(Words(RunKeySpammerToItsCount()), "k67+ k67- k65+ k65- k65- k66- k67-");
    RemoveKeySpamTarget(2);
    RemoveKeySpamTarget(1);
    keySpamRepeatTimes = 1;
    EXPECT_EQ(Words(RunKeySpammerToItsCount()), "k65+ k65- k65-");
}

TEST_F(ToolThreads, StoppingTheKeySpammerReleasesEveryTarget) {
    DeserializeKeySpamTargetList("65|66");
    keySpamIntervalMs = 2;
    Raise(triggerKeySpamStart);
    ASSERT_TRUE(FakeInputWaitUntil([](const Log& l) { return Presses(l) >= 4; }, milliseconds(5000)));
    Raise(triggerKeySpamStop);
    // Done when both posters are: the stop's release of every target (two releases in a row,
    // which a tick never posts) is in the log, and the spammer thread has parked (it zeroes its
    // count only at the top of its loop, after a tick that was under way when the stop came).
    ASSERT_TRUE(Eventually([] {
        return !isKeySpamming.load() && currentKeySpamCount.load() == 0 &&
               Words(FakeInputEvents()).find("k65- k66-") != std::string::npos;
    })) << Words(FakeInputEvents());
    const Log log = FakeInputEvents();
    for (int32_t vk : {65, 66}) {
        auto last = std::find_if(log.rbegin(), log.rend(), [vk](const FakeInputEvent& e) { return e.vk == vk; });
        ASSERT_NE(last, log.rend());
        EXPECT_FALSE(last->down) << "k" << vk << " left down: " << Words(log);
    }
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(FakeInputEventCount(), log.size()) << Words(FakeInputEvents());
}

TEST_F(ToolThreads, RemovingTheOnlyTargetStopsARunningKeySpammer) {
    DeserializeKeySpamTargetList("65");
    vkKeySpamTarget = 65;
    keySpamIntervalMs = 2;
    Raise(triggerKeySpamStart);
    ASSERT_TRUE(FakeInputWaitUntil([](const Log& l) { return Presses(l) >= 2; }, milliseconds(5000)));
    RemoveKeySpamTarget(0);
    EXPECT_TRUE(Eventually([] { return !isKeySpamming.load(); }));
    EXPECT_EQ(keySpamTargetCount.load(), 0);
    EXPECT_EQ(vkKeySpamTarget.load(), 65) << "the mirrored first target keeps its value";
}

TEST(KeySpammerThread, SurvivesTheOnlyTargetBeingRemovedAndAddedWhileItTicks) {
    // A tick must use the count it tested: a list that empties between the test and the press
    // would otherwise rotate modulo 0.
    profiles = {MacroProfile{kDefaultProfileName, "", {}}};
    DeserializeKeySpamTargetList("");
    keySpamIntervalMs = 1;
    std::thread spammer(KeySpammerThread);
    const auto until = std::chrono::steady_clock::now() + milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        AppendKeySpamTarget(65);
        if (!isKeySpamming.load()) {
            isKeySpamming = true;
            WakeKeySpamThread();
        }
        RemoveKeySpamTarget(0);
    }
    g_AppRunning = false;
    WakeKeySpamThread();
    spammer.join();
    for (const FakeInputEvent& e : FakeInputEvents()) EXPECT_EQ(e.vk, 65);
}

TEST(StartThreads, StartsEveryEngineThreadAndTheShutDownJoinsThem) {
    profiles = {MacroProfile{kDefaultProfileName, "", {}}};
    FakeInputReset();
    autoClickIntervalMs = 1;
    StartThreads();
    ASSERT_EQ(g_Threads.size(), 6u);
    triggerAutoClickStart = true;
    WakeSignalProcessor();
    EXPECT_TRUE(FakeInputWaitUntil([](const Log& l) { return Presses(l) >= 3; }, milliseconds(5000)));
    // The shut-down's order: stop the app, stop the tools in a pass of its own, wake, join.
    g_AppRunning = false;
    triggerAutoClickStop = true;
    triggerKeySpamStop = true;
    ProcessSignals();
    EXPECT_FALSE(isAutoClicking.load());
    WakeAllEngineThreads();
    JoinThreads();
    EXPECT_TRUE(g_Threads.empty());
}

TEST(ToolIntervals, AddTheFieldsAndRoundUpToAtLeastOneMillisecond) {
    struct Case {
        int32_t h, m, s, ms;
        double want;
    } cases[] = {
        {0, 0, 0, 0, 1}, {0, 0, 1, -500, 500}, {0, 0, 0, -7, 1}, {1, 2, 3, 4, 3723004},
        {2147483647, 0, 0, 0, 2147483647.0 * 3600000.0},
    };
    for (const Case& c : cases) {
        autoClickIntervalHours = c.h, autoClickIntervalMins = c.m, autoClickIntervalSecs = c.s, autoClickIntervalMs = c.ms;
        keySpamIntervalHours = c.h, keySpamIntervalMins = c.m, keySpamIntervalSecs = c.s, keySpamIntervalMs = c.ms;
        EXPECT_EQ(AutoClickIntervalMs(), c.want);
        EXPECT_EQ(KeySpamIntervalMs(), c.want);
    }
}

TEST(ApplySpammerUpdate, StoresFieldsUntilOneDoesNotParseAndSnapshotsOnlyWhenAllDid) {
    struct Case {
        const char* text;
        const char* settings;  // the auto-clicker part of the live ProfileSettingsLine after
        bool snapshot;
    } cases[] = {
        {"1,2,x,4,0,0,1,10,0", "1,2,0,5,0,0,1,10,0", false},
        {"1,2,3,4,0,0,1,10", "0,0,0,5,0,0,1,10,0", false},
        {"1,2,3,4,2,1,0,7,1,99", "1,2,3,4,2,1,0,7,1", true},
        {" -1,2,3,4,9,1,0,-7,1", "-1,2,3,4,9,1,0,-7,1", true},
    };
    for (const Case& c : cases) {
        profiles = {MacroProfile{kDefaultProfileName, "", {}}};
        currentProfileIdx = 0;
        ResetSpammerKeySpamDefaults();
        ApplySpammerUpdate(c.text);
        std::string live = SerializeProfileSettings();
        EXPECT_EQ(live.substr(0, std::string(c.settings).size()), c.settings) << c.text;
        EXPECT_EQ(profiles[0].settings, c.snapshot ? live : "") << c.text;
    }
    ResetSpammerKeySpamDefaults();
    ApplyKeySpamUpdate("1,2,3,4,0,7");
    EXPECT_EQ(SerializeProfileSettings(), "0,0,0,5,0,0,1,10,0,0,0,1,2,3,4,0,7,32,32,0");
    ApplyKeySpamUpdate("9,9,9,9,9");
    EXPECT_EQ(keySpamIntervalHours.load(), 1);
}

TEST(KeySpamTargets, RemoveAppendAndTheBindings) {
    profiles = {MacroProfile{kDefaultProfileName, "", {}}};
    currentProfileIdx = 0;
    DeserializeKeySpamTargetList("65|66|67");
    vkKeySpamTarget = 65;
    for (int bad : {5, 3, -1}) RemoveKeySpamTarget(bad);
    EXPECT_EQ(SerializeKeySpamTargetList(), "65|66|67");
    EXPECT_EQ(profiles[0].settings, "") << "nothing changed, nothing snapshotted";
    RemoveKeySpamTarget(0);
    EXPECT_EQ(SerializeKeySpamTargetList(), "66|67");
    EXPECT_EQ(vkKeySpamTarget.load(), 66);
    EXPECT_EQ(profiles[0].settings, SerializeProfileSettings());
    EXPECT_EQ(BindRemoveKeySpamTarget(R"(["x"])"), "");
    EXPECT_EQ(SerializeKeySpamTargetList(), "66|67");
    BindRemoveKeySpamTarget(R"(["1"])");
    EXPECT_EQ(SerializeKeySpamTargetList(), "66");
    AppendKeySpamTarget(70);
    EXPECT_EQ(SerializeKeySpamTargetList(), "66|70");
    EXPECT_EQ(vkKeySpamTarget.load(), 66);

    std::string full;
    for (int i = 0; i < 256; ++i) full += std::to_string(i + 1) + "|";
    DeserializeKeySpamTargetList(full);
    AppendKeySpamTarget(999);
    EXPECT_EQ(keySpamTargetCount.load(), 256);
    EXPECT_EQ(keySpamTargets[255].load(), 256);

    struct Case {
        const char* arg;
        bool on;
    } chords[] = {{R"(["1"])", true}, {R"(["true"])", false}, {R"(["0"])", false}, {R"([""])", false}, {"1", true}};
    for (const Case& c : chords) {
        EXPECT_EQ(BindSetKeySpamChordMode(c.arg), "");
        EXPECT_EQ(keySpamChordMode.load(), c.on) << c.arg;
        EXPECT_EQ(profiles[0].settings, SerializeProfileSettings()) << c.arg;
    }
}

TEST(KeySpamTargets, ConcurrentAppendsAndRemovesNeitherLoseNorDuplicate) {
    profiles = {MacroProfile{kDefaultProfileName, "", {}}};
    DeserializeKeySpamTargetList("");
    const int kThreads = 4, kEach = 60;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) AppendKeySpamTarget(1000 * (t + 1) + i);
        });
    for (std::thread& w : writers) w.join();
    ASSERT_EQ(keySpamTargetCount.load(), kThreads * kEach);
    std::set<int32_t> seen;
    for (int32_t i = 0; i < keySpamTargetCount.load(); ++i) seen.insert(keySpamTargets[i].load());
    EXPECT_EQ(seen.size(), size_t(kThreads * kEach)) << "every appended target once";

    writers.clear();
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < kEach - 10; ++i) RemoveKeySpamTarget(0);
        });
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(keySpamTargetCount.load(), kThreads * 10);
    seen.clear();
    for (int32_t i = 0; i < keySpamTargetCount.load(); ++i) seen.insert(keySpamTargets[i].load());
    EXPECT_EQ(seen.size(), size_t(kThreads * 10)) << "removes neither lose nor duplicate";
}

}  // namespace
