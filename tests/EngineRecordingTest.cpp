// Retiming, continue/undo, tool switches in a recording, tracker options and move thinning.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "engine/AppState.h"
#include "engine/Recording.h"
#include "engine/Signals.h"
#include "platform/fake/FakeKeys.h"

namespace {

UnifiedEvent Ev(int32_t type, double time, int64_t x = 0, int64_t y = 0, uint64_t flags = 0) {
    UnifiedEvent e{};
    e.type = type;
    e.time = time;
    e.x = x;
    e.y = y;
    e.flags = flags;
    return e;
}
UnifiedEvent Move(double t, int64_t x, int64_t y) { return Ev(kEventAbsMove, t, x, y); }
UnifiedEvent Click(double t, uint64_t flags) { return Ev(kEventMouseClick, t, 10, 10, flags); }
UnifiedEvent Key(double t) {
    UnifiedEvent e = Ev(kEventKeyboard, t);
    e.vk = 65;
    e.down = true;
    return e;
}

std::vector<double> Times(const std::vector<UnifiedEvent>& events) {
    std::vector<double> out;
    for (const UnifiedEvent& e : events) out.push_back(e.time);
    return out;
}

void ExpectTimes(const std::vector<UnifiedEvent>& events, const std::vector<double>& want, const char* name) {
    std::vector<double> got = Times(events);
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << name << " event " << i;
}

TEST(RetimeRecordedEvents, PlacesNewEventsAfterTheOldWithTheDoubleClickGuard) {
    struct Case {
        const char* name;
        std::vector<UnifiedEvent> events;
        size_t k;
        std::vector<double> want;
    } cases[] = {
        {"fresh recording starts at 0", {Key(2.5), Move(3.0, 1, 1), Key(4.0)}, 0, {0.0, 0.5, 1.5}},
        {"continued after the last old event", {Key(1.0), Key(4.0), Key(1.2), Key(2.0)}, 2, {1.0, 4.0, 4.1, 4.9}},
        {"latest old event need not be last", {Key(1.0), Key(5.0), Key(3.0), Key(0.5)}, 3, {1.0, 5.0, 3.0, 5.1}},
        {"same button within the window", {Key(1.0), Click(4.0, kMouseLeftDown), Click(0.0, kMouseLeftDown)}, 2,
         {1.0, 4.0, 4.55}},
        {"other button is not delayed", {Click(4.0, kMouseLeftDown), Click(0.0, kMouseRightDown)}, 1, {4.0, 4.1}},
        {"first new press need not be the first new event",
         {Click(4.0, kMouseLeftDown), Move(0.0, 5, 5), Click(0.2, kMouseLeftDown)}, 1, {4.0, 4.35, 4.55}},
        {"releases are not presses", {Click(3.8, kMouseLeftDown), Click(4.0, kMouseLeftUp), Click(0.0, kMouseLeftDown)},
         2, {3.8, 4.0, 4.35}},
        {"press far enough is left alone", {Click(3.0, kMouseLeftDown), Key(4.0), Click(0.0, kMouseLeftDown)}, 2,
         {3.0, 4.0, 4.1}},
        {"nothing new", {Key(1.0), Key(4.0)}, 2, {1.0, 4.0}},
    };
    for (Case& c : cases) {
        RetimeRecordedEvents(c.events, c.k, 0.1, 0.55);
        ExpectTimes(c.events, c.want, c.name);
    }
    std::vector<UnifiedEvent> noWindow = {Click(4.0, kMouseLeftDown), Click(0.0, kMouseLeftDown)};
    RetimeRecordedEvents(noWindow, 1, 0.1, 0.0);
    ExpectTimes(noWindow, {4.0, 4.1}, "no window, no guard");
}

class ContinueUndo : public ::testing::Test {
protected:
    void SetUp() override {
        profiles = {MacroProfile{kDefaultProfileName, "", {Key(0.0), Key(4.0)}}, MacroProfile{"other", "", {}}};
        currentProfileIdx = 0;
        old = profiles[0].events;
    }
    static void Pass(std::atomic<bool>& flag) {
        flag = true;
        ProcessSignals();
    }
    // What the event tap does for one captured input: by default the release of a key pressed
    // before the recording, which leaves nothing held for the stop to release.
    static void Capture(double stampedAt) {
        UnifiedEvent e = Key(stampedAt);
        e.down = false;
        Capture(e);
    }
    static void Capture(const UnifiedEvent& e) {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (isRecording) profiles[currentProfileIdx].events.push_back(e);
    }
    static bool CanUndo() {
        std::lock_guard<std::mutex> lock(profileMutex);
        return CanUndoContinueLocked();
    }
    std::vector<UnifiedEvent> old;
};

TEST_F(ContinueUndo, UndoRestoresTheEventsFromBeforeTheContinuedRecording) {
    Pass(triggerRecordContinue);
    ASSERT_TRUE(isRecording.load());
    Capture(1.2);
    Capture(1.5);
    Pass(triggerRecordStop);
    ASSERT_FALSE(isRecording.load());
    ExpectTimes(profiles[0].events, {0.0, 4.0, 4.1, 4.4}, "retimed");
    EXPECT_TRUE(CanUndo());
    Pass(triggerUndoContinue);
    ExpectTimes(profiles[0].events, Times(old), "restored");
    EXPECT_FALSE(CanUndo()) << "one undo only";
}

TEST_F(ContinueUndo, AnyChangeOrOtherProfileOrRunningStateDisarmsTheUndo) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> restore;
    } cases[] = {
        {"an event deleted", [] { profiles[0].events.pop_back(); }, [] {}},
        {"an event retimed", [] { profiles[0].events.back().time += 0.001; }, [] {}},
        {"another profile selected", [] { currentProfileIdx = 1; }, [] { currentProfileIdx = 0; }},
        {"playing", [] { isPlaying = true; }, [] { isPlaying = false; }},
    };
    for (const Case& c : cases) {
        SetUp();
        Pass(triggerRecordContinue);
        Capture(0.3);
        Pass(triggerRecordStop);
        c.change();
        std::vector<UnifiedEvent> changed = profiles[0].events;
        EXPECT_FALSE(CanUndo()) << c.name;
        Pass(triggerUndoContinue);
        c.restore();
        ExpectTimes(profiles[0].events, Times(changed), c.name);
    }
}

TEST_F(ContinueUndo, ContinuedRecordingThatCapturedNothingArmsTheUndoWithTheSameEvents) {
    Pass(triggerRecordContinue);
    Pass(triggerRecordStop);
    ExpectTimes(profiles[0].events, Times(old), "unchanged");
    EXPECT_TRUE(CanUndo());
}

TEST_F(ContinueUndo, FreshRecordingReplacesTheMacroAndDiscardsTheUndo) {
    Pass(triggerRecordContinue);
    Capture(0.3);
    Pass(triggerRecordStop);
    Pass(triggerRecordStart);
    EXPECT_TRUE(profiles[0].events.empty());
    Capture(2.5);
    Capture(3.0);
    Pass(triggerRecordStop);
    ExpectTimes(profiles[0].events, {0.0, 0.5}, "fresh");
    EXPECT_FALSE(CanUndo());
    EXPECT_EQ(g_ContinueUndoProfile, -1);
}

TEST_F(ContinueUndo, ToolToggleIsStampedNowAndRetimedWithTheRest) {
    Pass(triggerRecordStart);
    Capture(0.0);  // stamped at the start, so the retiming keeps times as they are
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Pass(triggerKeySpamStart);
    ASSERT_TRUE(isKeySpamming.load());
    isKeySpamming = false;  // keep the stop step from recording anything else
    Pass(triggerRecordStop);
    ASSERT_EQ(profiles[0].events.size(), 2u);
    const UnifiedEvent& t = profiles[0].events[1];
    EXPECT_EQ(t.type, kEventToolToggle);
    EXPECT_EQ(t.vk, kToolKeySpammer);
    EXPECT_TRUE(t.down);
    EXPECT_GE(t.time, 0.029);
    EXPECT_LT(t.time, 5.0);
}

TEST_F(ContinueUndo, ToolToggleAfterTheStopIsNotAppended) {
    Pass(triggerRecordStart);
    Pass(triggerRecordStop);
    RecordToolToggle(kToolAutoClicker, true);
    EXPECT_TRUE(profiles[0].events.empty());
}

// ---- what a recording leaves held when it ends ----

UnifiedEvent KeyEv(double t, int32_t vk, bool down) {
    UnifiedEvent e = Ev(kEventKeyboard, t);
    e.vk = vk;
    e.down = down;
    return e;
}
UnifiedEvent ClickAt(double t, int64_t x, int64_t y, uint64_t flags) { return Ev(kEventMouseClick, t, x, y, flags); }

constexpr int32_t kShift = 16, kCtrl = 162, kRightCtrl = 163, kA = 65, kQ = 81, kS = 83, kW = 87;

// Type, time, x, y, flags, vk and down of each event, to compare whole lists.
std::string Describe(const std::vector<UnifiedEvent>& events) {
    std::string out;
    for (const UnifiedEvent& e : events)
        out += std::to_string(e.type) + "@" + std::to_string(e.time) + "(" + std::to_string(e.x) + "," +
               std::to_string(e.y) + ") f" + std::to_string(e.flags) + " vk" + std::to_string(e.vk) +
               (e.down ? " down; " : " up; ");
    return out;
}

TEST(ReleaseHeldInput, ReleasesAtTheEndWhatTheRecordingPressedAndDidNotRelease) {
    struct Case {
        const char* name;
        std::vector<UnifiedEvent> events;
        size_t k;
        std::vector<UnifiedEvent> appended;
    } cases[] = {
        {"Shift held across a key", {KeyEv(0.1, kShift, true), KeyEv(0.2, kA, true), KeyEv(0.3, kA, false)}, 0,
         {KeyEv(2.0, kShift, false)}},
        {"the last pressed is released first", {KeyEv(0.1, kCtrl, true), KeyEv(0.2, kQ, true)}, 0,
         {KeyEv(2.0, kQ, false), KeyEv(2.0, kCtrl, false)}},
        {"a key pressed again (repeat) is released once", {KeyEv(0.1, kA, true), KeyEv(0.2, kA, true)}, 0,
         {KeyEv(2.0, kA, false)}},
        {"buttons where the pointer was last seen",
         {ClickAt(0.1, 10, 10, kMouseLeftDown), Move(0.2, 40, 50), ClickAt(0.3, 40, 50, kMouseMiddleDown),
          ClickAt(0.4, 40, 50, kMouseMiddleUp), ClickAt(0.5, 40, 50, kMouseRightDown), Move(0.6, 70, 80)},
         0, {ClickAt(2.0, 70, 80, kMouseRightUp), ClickAt(2.0, 70, 80, kMouseLeftUp)}},
        {"everything released, or only released, adds nothing",
         {KeyEv(0.1, kShift, false), KeyEv(0.2, kA, true), ClickAt(0.3, 1, 1, kMouseLeftDown), KeyEv(0.4, kA, false),
          ClickAt(0.5, 1, 1, kMouseLeftUp), ClickAt(0.6, 1, 1, kMouseRightUp)},
         0, {}},
        {"a side button has no release to add", {ClickAt(0.1, 1, 1, kMouseSideDown)}, 0, {}},
        {"what the old part holds is the macro's own",
         {KeyEv(0.0, kShift, true), ClickAt(0.1, 1, 1, kMouseLeftDown), KeyEv(0.2, kA, true)}, 2,
         {KeyEv(2.0, kA, false)}},
    };
    for (Case& c : cases) {
        std::vector<UnifiedEvent> want = c.events;
        want.insert(want.end(), c.appended.begin(), c.appended.end());
        ReleaseHeldInput(c.events, c.k, 2.0);
        EXPECT_EQ(Describe(c.events), Describe(want)) << c.name;
    }
}

TEST(DropEndingShortcut, DropsOnlyTheUnreleasedQuitOrCloseShortcutAtTheEnd) {
    struct Case {
        const char* name;
        std::vector<UnifiedEvent> events;
        size_t k;
        std::vector<size_t> kept;  // indexes into events
    } cases[] = {
        {"Ctrl+Q", {KeyEv(0, kA, true), KeyEv(1, kA, false), KeyEv(2, kCtrl, true), KeyEv(3, kQ, true)}, 0, {0, 1}},
        {"Ctrl+W with moves around it",
         {KeyEv(0, kRightCtrl, true), Move(1, 5, 5), KeyEv(2, kW, true), Move(3, 6, 6)}, 0, {1, 3}},
        {"the letter's repeats", {KeyEv(0, kCtrl, true), KeyEv(1, kQ, true), KeyEv(2, kQ, true)}, 0, {}},
        {"Control alone, its letter not seen yet", {KeyEv(0, kA, true), KeyEv(1, kA, false), KeyEv(2, kCtrl, true)}, 0,
         {0, 1}},
        {"Control held across another key keeps it",
         {KeyEv(0, kCtrl, true), KeyEv(1, kA, true), KeyEv(2, kA, false), KeyEv(3, kQ, true)}, 0, {0, 1, 2}},
        {"Q without Control", {KeyEv(0, kQ, true)}, 0, {0}},
        {"Control released before Q", {KeyEv(0, kCtrl, true), KeyEv(1, kCtrl, false), KeyEv(2, kQ, true)}, 0,
         {0, 1, 2}},
        {"released shortcut", {KeyEv(0, kCtrl, true), KeyEv(1, kQ, true), KeyEv(2, kQ, false), KeyEv(3, kCtrl, false)},
         0, {0, 1, 2, 3}},
        {"another letter", {KeyEv(0, kCtrl, true), KeyEv(1, kS, true)}, 0, {0, 1}},
        {"a later key after it", {KeyEv(0, kCtrl, true), KeyEv(1, kQ, true), KeyEv(2, kA, true)}, 0, {0, 1, 2}},
        {"the old part is not the recording's", {KeyEv(0, kCtrl, true), KeyEv(1, kQ, true), Move(2, 1, 1)}, 2,
         {0, 1, 2}},
    };
    for (Case& c : cases) {
        std::vector<UnifiedEvent> want;
        for (size_t i : c.kept) want.push_back(c.events[i]);
        DropEndingShortcut(c.events, c.k);
        EXPECT_EQ(Describe(c.events), Describe(want)) << c.name;
    }
    // On a layout that types q on the key at the place of A, that key is the shortcut letter too.
    FakeSetKeyboardLayout([](int keyCode) { return keyCode == 0 ? "q" : keyCode == 12 ? "a" : ""; });
    std::vector<UnifiedEvent> azerty = {KeyEv(0, kCtrl, true), KeyEv(1, kA, true)};
    DropEndingShortcut(azerty, 0);
    EXPECT_TRUE(azerty.empty()) << Describe(azerty);
}

// Every way a recording ends leaves nothing held; only the shut-down's end drops the shortcut.
TEST_F(ContinueUndo, EveryEndOfARecordingReleasesWhatItLeftHeld) {
    const struct {
        const char* name;
        std::function<void()> end;
        bool shortcutDropped;
    } ways[] = {
        {"the record hotkey", [] { Pass(triggerRecord); }, false},
        {"Stop", [] { Pass(triggerRecordStop); }, false},
        {"the shut-down", [] { FinishRunningRecording(); }, true},
    };
    for (const auto& way : ways) {
        SetUp();
        Pass(triggerRecordContinue);
        Capture(KeyEv(1.0, kShift, true));
        Capture(KeyEv(1.1, kA, true));
        Capture(KeyEv(1.2, kA, false));
        Capture(ClickAt(1.3, 30, 40, kMouseLeftDown));
        Capture(KeyEv(1.4, kCtrl, true));
        Capture(KeyEv(1.5, kQ, true));
        way.end();
        ASSERT_FALSE(isRecording.load()) << way.name;
        // The releases (time -1 here) come when the recording's clock ended: no earlier than
        // its last event.
        std::vector<UnifiedEvent> want = {KeyEv(1.0, kShift, true), KeyEv(1.1, kA, true), KeyEv(1.2, kA, false),
                                          ClickAt(1.3, 30, 40, kMouseLeftDown)};
        if (!way.shortcutDropped)
            for (UnifiedEvent e : {KeyEv(1.4, kCtrl, true), KeyEv(1.5, kQ, true), KeyEv(-1, kQ, false),
                                   KeyEv(-1, kCtrl, false)})
                want.push_back(e);
        for (UnifiedEvent e : {ClickAt(-1, 30, 40, kMouseLeftUp), KeyEv(-1, kShift, false)}) want.push_back(e);
        const std::vector<UnifiedEvent>& got = profiles[0].events;
        ASSERT_EQ(got.size(), old.size() + want.size()) << way.name << ": " << Describe(got);
        const double endAt = got.back().time;
        EXPECT_GE(endAt, (way.shortcutDropped ? 1.3 : 1.5) + 3.1 - 1e-9) << way.name;
        // Retimed with the rest: the new part starts 0.1 s after the old part's last event.
        for (UnifiedEvent& e : want) e.time = e.time < 0 ? endAt : e.time + 3.1;
        want.insert(want.begin(), old.begin(), old.end());
        EXPECT_EQ(Describe(got), Describe(want)) << way.name;
        EXPECT_TRUE(CanUndo()) << way.name << ": the undo copy is taken after the releases";
    }
}

TEST(ApplyTrackerUpdate, StoresFieldsInOrderUntilOneDoesNotParse) {
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text;
        bool moves, clicks, wheel, keys, relative;
        float speed;
        bool loop;
        int32_t loopMs;
    } cases[] = {
        {"true,false,true,true,false,1.5,true,250", true, false, true, true, false, 1.5f, true, 250},
        {"TRUE,true,true,true,true,2,false,100", false, true, true, true, true, 2.0f, false, 100},
        {"true,true,true,true,true, 0.25x,true,7ms,extra", true, true, true, true, true, 0.25f, true, 7},
        {"false,false,false,false,false,abc,true,9", false, false, false, false, false, 1.0f, false, 500},
        // Speeds playback cannot use are stored as they are, and the fields after them too.
        {"false,false,false,false,false,0,true,9", false, false, false, false, false, 0.0f, true, 9},
        {"false,false,false,false,false,-1,true,9", false, false, false, false, false, -1.0f, true, 9},
        {"false,false,false,false,false,inf,true,9", false, false, false, false, false, kInf, true, 9},
        {"false,false,false,false,false,1e39,true,9", false, false, false, false, false, 1.0f, false, 500},
        {"false,false,false,false,false,3,true,x", false, false, false, false, false, 3.0f, true, 500},
        {"false,false,false,false,false,3,true", true, true, true, true, false, 1.0f, false, 500},
    };
    for (const Case& c : cases) {
        bRecordMouseMovement = bRecordMouseClicks = bRecordMouseScroll = bRecordKeyboard = true;
        bUseRelativeMouse = false;
        fPlaybackSpeed = 1.0f;
        bLoopSequence = false;
        iLoopIntervalMs = 500;
        ApplyTrackerUpdate(c.text);
        EXPECT_EQ(bRecordMouseMovement.load(), c.moves) << c.text;
        EXPECT_EQ(bRecordMouseClicks.load(), c.clicks) << c.text;
        EXPECT_EQ(bRecordMouseScroll.load(), c.wheel) << c.text;
        EXPECT_EQ(bRecordKeyboard.load(), c.keys) << c.text;
        EXPECT_EQ(bUseRelativeMouse.load(), c.relative) << c.text;
        EXPECT_EQ(fPlaybackSpeed.load(), c.speed) << c.text;
        EXPECT_EQ(bLoopSequence.load(), c.loop) << c.text;
        EXPECT_EQ(iLoopIntervalMs.load(), c.loopMs) << c.text;
    }
    ApplyTrackerUpdate("false,false,false,false,false,nan,true,9");
    EXPECT_TRUE(std::isnan(fPlaybackSpeed.load()));
    EXPECT_EQ(iLoopIntervalMs.load(), 9);
}

struct Point {
    int64_t x, y;
    bool operator==(const Point&) const = default;
};

std::vector<Point> Points(const std::vector<UnifiedEvent>& events) {
    std::vector<Point> out;
    for (const UnifiedEvent& e : events) out.push_back({e.x, e.y});
    return out;
}

TEST(OptimizeMacro, DropsMovesNearTheLastKeptMoveButKeepsRunEnds) {
    const int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        std::vector<UnifiedEvent> events;
        std::vector<Point> kept;
    } cases[] = {
        {"slow run then a click",
         {Move(0, 0, 0), Move(1, 3, 4), Move(2, 6, 8), Move(3, 20, 20), Click(4, kMouseLeftDown)},
         {{0, 0}, {20, 20}, {10, 10}}},
        {"just over ten points is kept",
         {Move(0, 0, 0), Move(1, 3, 4), Move(2, 6, 9), Move(3, 20, 20), Click(4, kMouseLeftDown)},
         {{0, 0}, {6, 9}, {20, 20}, {10, 10}}},
        {"single move", {Move(0, 0, 0)}, {{0, 0}}},
        {"two moves", {Move(0, 0, 0), Move(1, 1, 1)}, {{0, 0}, {1, 1}}},
        {"last move of the macro", {Move(0, 0, 0), Move(1, 1, 1), Move(2, 2, 2)}, {{0, 0}, {2, 2}}},
        {"not after another kind", {Key(0), Move(1, 1, 1), Move(2, 2, 2), Move(3, 3, 3)}, {{0, 0}, {1, 1}, {3, 3}}},
        // Squared distances that wrap around 64 bits must not look small.
        {"distance whose square wraps", {Move(0, 0, 0), Move(1, int64_t(1) << 32, 0), Move(2, 0, 0), Move(3, 0, 0)},
         {{0, 0}, {int64_t(1) << 32, 0}, {0, 0}, {0, 0}}},
        {"extreme coordinates", {Move(0, kMin, kMin), Move(1, kMax, kMax), Move(2, kMin, kMax), Move(3, 0, 0)},
         {{kMin, kMin}, {kMax, kMax}, {kMin, kMax}, {0, 0}}},
    };
    for (const Case& c : cases) {
        profiles = {MacroProfile{kDefaultProfileName, "", c.events}};
        currentProfileIdx = 0;
        EXPECT_TRUE(OptimizeMacro()) << c.name;
        EXPECT_EQ(Points(profiles[0].events), c.kept) << c.name;
    }
    profiles = {MacroProfile{kDefaultProfileName, "", {Move(0.5, 0, 0), Move(1, 3, 4), Move(2.5, 20, 20)}}};
    OptimizeMacro();
    ExpectTimes(profiles[0].events, {0.5, 2.5}, "times unchanged");
}

TEST(OptimizeMacro, IsRefusedWhileRecording) {
    profiles = {MacroProfile{kDefaultProfileName, "", {Move(0, 0, 0), Move(1, 1, 1), Move(2, 2, 2)}}};
    currentProfileIdx = 0;
    isRecording = true;
    EXPECT_FALSE(OptimizeMacro());
    EXPECT_EQ(profiles[0].events.size(), 3u);
}

}  // namespace
