#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/AppState.h"
#include "engine/Playback.h"
#include "engine/Signals.h"
#include "platform/fake/FakeClock.h"
#include "platform/fake/FakeInput.h"
#include "platform/mac/MacKeys.h"

namespace {

using namespace std::chrono_literals;
using Log = std::vector<FakeInputEvent>;

constexpr int64_t kStartNs = 1'000'000'000'000;

UnifiedEvent Key(double time, int vk, bool down = true) { return {kEventKeyboard, time, 0, 0, 0, vk, down, 0}; }
UnifiedEvent AbsMove(double time, int64_t x, int64_t y) { return {kEventAbsMove, time, x, y, 0, 0, false, 0}; }
UnifiedEvent Click(double time, int64_t x, int64_t y, uint64_t flags) {
    return {kEventMouseClick, time, x, y, flags, 0, false, 0};
}
UnifiedEvent Toggle(double time, int tool, bool on) { return {kEventToolToggle, time, 0, 0, 0, tool, on, 0}; }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool WaitForLog(const std::function<bool(const Log&)>& done) { return FakeInputWaitUntil(done, 5s); }

// True while the thread named "PLM playback" sleeps. Idle, it sleeps only in its wait for a
// wake-up (a thread ready to run but not running shows 'R'), so a start's wake-up is taken
// there and not kept to cut the first loop pause short.
bool PlaybackThreadAsleep() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool asleep = false;
    while (dirent* task = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        if (name != "PLM playback") continue;
        std::string stat;
        std::getline(std::ifstream(dir + "/stat"), stat);
        const size_t close = stat.rfind(") ");
        asleep = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
        break;
    }
    closedir(tasks);
    return asleep;
}

std::vector<int> KeysPosted() {
    std::vector<int> keys;
    for (const FakeInputEvent& e : FakeInputEvents())
        if (e.kind == FakeInputKind::Key) keys.push_back(e.vk);
    return keys;
}

std::function<bool(const Log&)> HasKeys(size_t n) {
    return [n](const Log& log) {
        size_t keys = 0;
        for (const FakeInputEvent& e : log) keys += e.kind == FakeInputKind::Key;
        return keys >= n;
    };
}

// The playback thread against the input recorder with the clock frozen: an event can only be
// posted once the test has moved the clock to its target.
class Playback : public ::testing::Test {
protected:
    void SetUp() override {
        FakeInputReset();
        FakeClockFreeze(kStartNs);
        g_AppRunning.store(true);
        profiles = {MacroProfile{kDefaultProfileName, "", {}}};
        currentProfileIdx.store(0);
        fPlaybackSpeed.store(1.0f);
        bLoopSequence.store(false);
        iLoopIntervalMs.store(0);
        g_StopToolsWithMacro.store(false);
        isPlaying.store(false);
        thread_ = std::thread(PlaybackThread);
        ASSERT_TRUE(WaitUntil(PlaybackThreadAsleep, 30s)) << "the playback thread never reached its idle wait";
    }

    void TearDown() override {
        g_AppRunning.store(false);
        WakePlaybackThread();
        thread_.join();
        FakeClockFollowSteady();
    }

    void Play(std::vector<UnifiedEvent> events) {
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles[0].events = std::move(events);
        }
        isPlaying.store(true);
        WakePlaybackThread();
    }

    // Moves the clock to ms after the start of the pass (the pass starts at the frozen time).
    void ClockAt(double ms) {
        FakeClockFreeze(kStartNs);
        FakeClockAdvanceMs(ms);
    }

    static void Stop() {
        isPlaying.exchange(false);
        WakePlaybackThread();
    }

    // A fresh playback thread after one that the shut-down ended.
    void RestartThread() {
        thread_.join();
        isPlaying.store(false);
        g_AppRunning.store(true);
        thread_ = std::thread(PlaybackThread);
        ASSERT_TRUE(WaitUntil(PlaybackThreadAsleep, 30s)) << "the playback thread never reached its idle wait";
    }

    std::thread thread_;
};

// What the posted input leaves down: keys by key code (several codes name one key), buttons
// 0, 1 and 2 (every other index is the middle one).
struct HeldAfter {
    std::map<int, int> keys;  // key code -> the code it was pressed with
    uint32_t buttons = 0;
    std::vector<int> strayKeyReleases;  // releases of keys that were not down
};

HeldAfter Replay(const Log& log) {
    HeldAfter held;
    for (const FakeInputEvent& e : log) {
        if (e.kind == FakeInputKind::Key) {
            const int keyCode = VkToMacKeyCode(e.vk);
            if (e.down) {
                held.keys.emplace(keyCode, e.vk);
            } else if (held.keys.erase(keyCode) == 0) {
                held.strayKeyReleases.push_back(e.vk);
            }
        } else if (e.kind == FakeInputKind::Button) {
            const uint32_t bit = e.button == 0 ? 1u : e.button == 1 ? 2u : 4u;
            held.buttons = e.down ? held.buttons | bit : held.buttons & ~bit;
        }
    }
    return held;
}

bool NothingHeld(const Log& log) {
    HeldAfter held = Replay(log);
    return held.keys.empty() && held.buttons == 0;
}

TEST_F(Playback, EventTimesAreDividedByTheSpeed) {
    struct Case {
        float speed;
        double postedAtMs;
    };
    for (Case c : {Case{2.0f, 1500}, {0.5f, 6000}, {1.0f, 3000}, {0.0f, 3000}, {-2.0f, 3000},
                   {std::numeric_limits<float>::quiet_NaN(), 3000}, {std::numeric_limits<float>::infinity(), 3000}}) {
        SCOPED_TRACE(c.speed);
        FakeInputReset();
        ClockAt(0);
        fPlaybackSpeed.store(c.speed);
        Play({Key(0, 65), Key(3.0, 66)});
        ASSERT_TRUE(WaitForLog(HasKeys(1)));
        ClockAt(c.postedAtMs - 1);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(KeysPosted(), std::vector<int>{65}) << "posted before its time";
        ClockAt(c.postedAtMs);
        ASSERT_TRUE(WaitForLog(HasKeys(2)));
        ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
    }
}

TEST_F(Playback, ASpeedChangedDuringAPassAppliesToTheNextEvents) {
    Play({Key(0, 65), Key(1.0, 66), Key(3.0, 67)});
    ASSERT_TRUE(WaitForLog(HasKeys(1)));
    fPlaybackSpeed.store(2.0f);
    ClockAt(1000);
    ASSERT_TRUE(WaitForLog(HasKeys(2))) << "its target was taken before the change";
    ClockAt(1500);
    EXPECT_TRUE(WaitForLog(HasKeys(3))) << "3.0 s at speed 2 is due 1.5 s into the pass";
    ClockAt(3000);
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
}

// Sleeping while far and spinning when near: a sleep that ended inside the last 2 ms (or past
// the event) would make the event late by the sleep's own lateness.
TEST_F(Playback, NoSleepEndsInsideTheLastTwoMillisecondsBeforeAnEvent) {
    Play({Key(0, 65), Key(0.010, 66)});
    ASSERT_TRUE(WaitForLog(HasKeys(1)));
    FakeClockClearSleepDeadlines();
    for (double ms = 0.25; ms < 10; ms += 0.25) {
        ClockAt(ms);
        std::this_thread::sleep_for(3ms);
    }
    EXPECT_EQ(KeysPosted(), std::vector<int>{65}) << "posted before its time";
    ClockAt(10);
    ASSERT_TRUE(WaitForLog(HasKeys(2)));
    const std::vector<int64_t> deadlines = FakeClockSleepDeadlines();
    EXPECT_FALSE(deadlines.empty()) << "it sleeps while the event is far";
    for (int64_t ns : deadlines) EXPECT_LE(ns, kStartNs + 8'000'000) << "a sleep ends in the spin before 10 ms";
}

TEST_F(Playback, TiesPostBackToBackAndEarlierTimesAtOnce) {
    Play({Key(0, 90), Key(1.0, 65), Key(1.0, 66), Key(0.5, 67), Key(2.0, 68)});
    ASSERT_TRUE(WaitForLog(HasKeys(1)));
    ClockAt(999);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(KeysPosted(), std::vector<int>{90});
    ClockAt(1000);
    ASSERT_TRUE(WaitForLog(HasKeys(4)));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(KeysPosted(), (std::vector<int>{90, 65, 66, 67}));
    ClockAt(2000);
    ASSERT_TRUE(WaitForLog(HasKeys(5)));
    EXPECT_EQ(KeysPosted(), (std::vector<int>{90, 65, 66, 67, 68}));
}

TEST_F(Playback, TimesThatAreNotNumbersPostAtOnceAndKeepTheClock) {
    Play({Key(std::nan(""), 65), Key(std::numeric_limits<double>::infinity(), 66), Key(0.5, 67)});
    ASSERT_TRUE(WaitForLog(HasKeys(2)));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(KeysPosted(), (std::vector<int>{65, 66}));
    ClockAt(500);
    ASSERT_TRUE(WaitForLog(HasKeys(3)));
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
}

TEST_F(Playback, GlidesFromTheStartingPointToTheNextAbsMove) {
    Play({AbsMove(0, 100, 100), AbsMove(1.0, 200, 100)});
    auto lastMove = [](const Log& log, int x, int y) {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->kind == FakeInputKind::MoveTo) return it->x == x && it->y == y;
        return false;
    };
    // The start jump, then the first AbsMove itself, which is played on the pass's clock.
    ASSERT_TRUE(WaitForLog([](const Log& log) { return log.size() >= 2; }));
    ClockAt(500);
    ASSERT_TRUE(WaitForLog([&](const Log& log) { return lastMove(log, 150, 100); }));
    ClockAt(750);
    ASSERT_TRUE(WaitForLog([&](const Log& log) { return lastMove(log, 175, 100); }));
    ClockAt(1000);
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
    Log log = FakeInputEvents();
    ASSERT_TRUE(lastMove(log, 200, 100));
    for (size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].x, log[i - 1].x) << "the glide runs along the line";
    for (size_t i = 2; i < log.size(); ++i) {
        EXPECT_FALSE(log[i].x == log[i - 1].x && log[i].y == log[i - 1].y) << "a glide step posted the same point";
    }
}

TEST_F(Playback, StartingPointIsTheFirstRecordedPoint) {
    Play({Key(0, 65), AbsMove(2.0, 300, 300)});
    ASSERT_TRUE(WaitForLog(HasKeys(1)));
    Log log = FakeInputEvents();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].kind, FakeInputKind::MoveTo);
    EXPECT_EQ(log[0].x, 300);
    EXPECT_EQ(log[1].kind, FakeInputKind::Key);
}

TEST_F(Playback, KeysAloneNeverMoveThePointer) {
    FakeInputSetCursor(7, 7);
    Play({Key(0, 65), Key(0.001, 66)});
    ASSERT_TRUE(WaitForLog(HasKeys(1)));
    ClockAt(1);
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
    for (const FakeInputEvent& e : FakeInputEvents()) {
        EXPECT_NE(e.kind, FakeInputKind::MoveTo);
        EXPECT_NE(e.kind, FakeInputKind::MoveBy);
    }
}

TEST_F(Playback, PointsOutsideThe32BitRangeAreClamped) {
    Play({AbsMove(0, 1'000'000'000'000, -1'000'000'000'000), {kEventRelMove, 0, 5'000'000'000, -7, 0, 0, false, 0},
          Click(0, -3'000'000'000, 5, 0x80)});
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
    Log log = FakeInputEvents();
    ASSERT_EQ(log.size(), 4u) << "start, AbsMove, RelMove, the click's move; 0x80 presses nothing";
    EXPECT_EQ(log[1].x, INT_MAX);
    EXPECT_EQ(log[1].y, INT_MIN);
    EXPECT_EQ(log[2].kind, FakeInputKind::MoveBy);
    EXPECT_EQ(log[2].x, INT_MAX);
    EXPECT_EQ(log[2].y, -7);
    EXPECT_EQ(log[3].x, INT_MIN);
    EXPECT_EQ(log[3].y, 5);
}

TEST_F(Playback, LoopPausesBetweenPassesAndRestartsTheClock) {
    bLoopSequence.store(true);
    iLoopIntervalMs.store(300);
    Play({AbsMove(0, 10, 10), Key(0, 65)});
    ASSERT_TRUE(WaitForLog(HasKeys(2)));
    Stop();
    Log log = FakeInputEvents();
    int64_t firstPassEnd = 0, secondPassStart = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == FakeInputKind::Key && firstPassEnd == 0) {
            firstPassEnd = log[i].timeNs;
            secondPassStart = log[i + 1].timeNs;
            EXPECT_EQ(log[i + 1].kind, FakeInputKind::MoveTo) << "the pointer jumps back to the first point";
        }
    }
    EXPECT_GE(secondPassStart - firstPassEnd, 300'000'000);
}

TEST_F(Playback, LoopWithoutAPauseStartsTheNextPassAtOnce) {
    bLoopSequence.store(true);
    Play({Key(0, 65)});
    ASSERT_TRUE(WaitForLog(HasKeys(9)));
    Stop();
    // The loop pause runs on the real clock. The middle of the gaps between passes, so that a
    // pass held up by a loaded machine does not decide.
    std::vector<int64_t> keyTimes;
    for (const FakeInputEvent& e : FakeInputEvents())
        if (e.kind == FakeInputKind::Key) keyTimes.push_back(e.timeNs);
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < 9; ++i) gaps.push_back(keyTimes[i] - keyTimes[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + 4, gaps.end());
    EXPECT_LT(gaps[4], 100'000'000) << "passes wait between them";
}

TEST_F(Playback, StopDuringTheLoopPauseEndsItAtOnce) {
    bLoopSequence.store(true);
    iLoopIntervalMs.store(600'000);
    Play({Key(0, 65), Key(0, 65, false)});
    ASSERT_TRUE(WaitForLog(HasKeys(2)));
    std::this_thread::sleep_for(30ms);
    Stop();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(KeysPosted().size(), 2u) << "a stopped loop must not start another pass";
    isPlaying.store(true);
    WakePlaybackThread();
    EXPECT_TRUE(WaitForLog(HasKeys(3))) << "the thread should be idle, not still pausing";
}

TEST_F(Playback, StopDuringAPassReleasesTheButtonsFromThePlaybackThread) {
    g_StopToolsWithMacro.store(true);
    Play({Click(0, 5, 5, 0x2), Key(10.0, 65)});
    ASSERT_TRUE(WaitForLog([](const Log& log) { return !log.empty() && log.back().kind == FakeInputKind::Button; }));
    std::this_thread::sleep_for(20ms);
    isPlaying.exchange(false);
    ASSERT_TRUE(WaitForLog([](const Log& log) {
        bool leftUp = false, rightUp = false;
        for (const FakeInputEvent& e : log) {
            leftUp |= e.kind == FakeInputKind::Button && e.button == 0 && !e.down;
            rightUp |= e.kind == FakeInputKind::Button && e.button == 1 && !e.down;
        }
        return leftUp && rightUp;
    }));
    ASSERT_TRUE(WaitUntil([] { return triggerKeySpamStop.load(); }));
    EXPECT_TRUE(triggerAutoClickStop.load());
    EXPECT_TRUE(KeysPosted().empty());
    EXPECT_FALSE(isPlaying.load());
}

// Control pressed as 17 and released as 162 (one key, two codes); then Shift, A, the middle
// and the left button pressed, to be released 30 s into the pass unless the macro ends first.
std::vector<UnifiedEvent> HoldingMacro(bool releasesLater) {
    std::vector<UnifiedEvent> events = {Key(0, 17), Key(0, 162, false), Key(0, 16), Key(0, 65),
                                        Click(0, 5, 5, 0x20), Click(0, 5, 5, 0x2)};
    if (releasesLater) {
        for (UnifiedEvent e : {Key(30, 65, false), Key(30, 16, false), Click(30, 5, 5, 0x40 | 0x4)})
            events.push_back(e);
    }
    return events;
}

TEST_F(Playback, EveryEarlyEndReleasesWhatThePlaybackHolds) {
    struct Case {
        const char* way;
        bool loop;
        bool releasesLater;  // false: the pass ends holding, and the stop comes in the loop pause
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"the play hotkey", false, true, [] { triggerPlay.exchange(true); ProcessSignals(); }},
        {"the Stop button or a panel's Stop", false, true, [] { triggerPlayStop.exchange(true); ProcessSignals(); }},
        {"locking the hotkeys", false, true, [] {
             g_HotkeyLockEnabled.store(true);
             g_HotkeysUnlocked.store(true);
             ASSERT_TRUE(HandleHotkeyDown(vkUnlock.load()));
             ProcessSignals();
         }},
        {"a looping pass cut short", true, true, [] { triggerPlayStop.exchange(true); ProcessSignals(); }},
        {"a stop in the loop pause", true, false, [] { triggerPlayStop.exchange(true); ProcessSignals(); }},
        {"the shut-down", false, true, [] { g_AppRunning.store(false); WakePlaybackThread(); }},
    };
    iLoopIntervalMs.store(600'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        FakeInputReset();
        ClockAt(0);
        bLoopSequence.store(c.loop);
        Play(HoldingMacro(c.releasesLater));
        ASSERT_TRUE(WaitForLog([](const Log& log) { return Replay(log).keys.size() == 2 && Replay(log).buttons == 5; }));
        std::this_thread::sleep_for(30ms);
        ASSERT_TRUE(isPlaying.load());
        c.stop();
        EXPECT_TRUE(WaitForLog(NothingHeld)) << "keys or buttons left down";
        ASSERT_TRUE(WaitUntil([] { return !isPlaying.load() || !g_AppRunning.load(); }));
        std::this_thread::sleep_for(30ms);
        HeldAfter after = Replay(FakeInputEvents());
        EXPECT_TRUE(after.keys.empty());
        EXPECT_EQ(after.buttons, 0u);
        EXPECT_TRUE(after.strayKeyReleases.empty()) << "released a key it did not hold: " << after.strayKeyReleases[0];
        if (!g_AppRunning.load()) RestartThread();
    }
}

TEST_F(Playback, AMacroThatEndsByItselfLeavesItsKeysDown) {
    Play(HoldingMacro(false));
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
    std::this_thread::sleep_for(30ms);
    HeldAfter after = Replay(FakeInputEvents());
    EXPECT_EQ(after.keys, (std::map<int, int>{{VkToMacKeyCode(16), 16}, {VkToMacKeyCode(65), 65}}));
    EXPECT_EQ(after.buttons, 5u);
}

TEST_F(Playback, ToolTogglesRaiseTheTriggerFlags) {
    Play({Toggle(0, kToolAutoClicker, true), Toggle(0, kToolKeySpammer, true), Toggle(0, 3, true), Key(0, 65)});
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
    EXPECT_TRUE(triggerAutoClickStart.exchange(false));
    EXPECT_TRUE(triggerKeySpamStart.exchange(false));
    EXPECT_TRUE(g_SignalWake.signaled.exchange(false));
    EXPECT_FALSE(triggerAutoClickStop.load()) << "tools keep running after the macro by default";
    EXPECT_FALSE(triggerKeySpamStop.load());

    g_StopToolsWithMacro.store(true);
    Play({Toggle(0, kToolAutoClicker, true), Toggle(0, kToolKeySpammer, false)});
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
    EXPECT_TRUE(triggerAutoClickStart.load());
    EXPECT_TRUE(triggerAutoClickStop.load()) << "stopped with the macro";
    EXPECT_TRUE(triggerKeySpamStop.load());
}

TEST_F(Playback, AnEmptyMacroTurnsPlaybackOffAndNothingElse) {
    g_StopToolsWithMacro.store(true);
    Play({});
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(FakeInputEventCount(), 0u);
    EXPECT_FALSE(triggerAutoClickStop.load());
}

TEST_F(Playback, EditsDuringAPassTakeEffectAtTheNextPass) {
    bLoopSequence.store(true);
    Play({Key(0, 65), Key(1.0, 66)});
    ASSERT_TRUE(WaitForLog(HasKeys(1)));
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].events = {Key(0, 67)};
    }
    ClockAt(1000);
    ASSERT_TRUE(WaitForLog(HasKeys(3)));
    Stop();
    std::vector<int> keys = KeysPosted();
    EXPECT_EQ(std::vector<int>(keys.begin(), keys.begin() + 3), (std::vector<int>{65, 66, 67}));
}

}  // namespace
