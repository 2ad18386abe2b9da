// The tap's decisions, fed through the scripted capture source.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "engine/AppState.h"
#include "engine/Signals.h"
#include "platform/fake/FakeInputTap.h"
#include "platform/fake/FakePlatform.h"
#include "platform/mac/MacInput.h"
#include "platform/mac/MacInputTap.h"

namespace {

constexpr int kMacF6 = 97;      // vk 117, the auto-clicker hotkey by default
constexpr int kMacA = 0;        // vk 65
constexpr int kMacShift = 56;   // vk 160 (left Shift)
constexpr int kMacCaps = 57;    // vk 20
constexpr int kMacFn = 63;      // no vk

TapEvent Mouse(uint32_t type, double x = 0, double y = 0, int64_t button = 0) {
    TapEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.buttonNumber = button;
    return e;
}

TapEvent Key(uint32_t type, int keyCode, uint64_t flags = 0) {
    TapEvent e;
    e.type = type;
    e.keyCode = keyCode;
    e.flags = flags;
    return e;
}

TapEvent Move(double x, double y, int64_t dx = 0, int64_t dy = 0) {
    TapEvent e = Mouse(kTapMouseMoved, x, y);
    e.deltaX = dx;
    e.deltaY = dy;
    return e;
}

TapEvent Wheel(int64_t lines) {
    TapEvent e;
    e.type = kTapScrollWheel;
    e.scrollLines = lines;
    return e;
}

TapEvent Own(TapEvent e) {
    e.userData = kInjectedEventTag;
    return e;
}

class InputTap : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureDefaultProfileExists();
        g_HotkeyLockEnabled.store(false);
        ASSERT_TRUE(MacStartInputTap());
    }

    void StartRecording() {
        MarkRecordStartTime();
        isRecording.store(true);
    }

    std::vector<UnifiedEvent> Recorded() {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles[static_cast<size_t>(currentProfileIdx.load())].events;
    }
};

TEST_F(InputTap, OwnEventsPassUntouchedWhateverWaits) {
    StartRecording();
    isPickingLocation.store(true);
    const std::vector<TapEvent> own = {
        Own(Mouse(kTapLeftMouseDown, 5, 5)), Own(Mouse(kTapLeftMouseUp, 5, 5)),
        Own(Key(kTapKeyDown, kMacF6)),       Own(Key(kTapKeyUp, kMacF6)),
        Own(Move(40, 40, 3, 3)),             Own(Wheel(2)),
        Own(Key(kTapFlagsChanged, kMacCaps)),
    };
    for (const TapEvent& e : own) EXPECT_FALSE(FakeTapFeed(e)) << "type " << e.type;
    EXPECT_TRUE(isPickingLocation.load());
    EXPECT_FALSE(triggerAutoClicker.load());
    EXPECT_TRUE(Recorded().empty());

    isPickingLocation.store(false);
    currentReassign.store(kReassignRecord);
    EXPECT_FALSE(FakeTapFeed(Own(Key(kTapKeyDown, kMacA))));
    EXPECT_FALSE(FakeTapFeed(Own(Mouse(kTapRightMouseDown))));
    EXPECT_EQ(capturedReassignKey.load(), 0);
}

TEST_F(InputTap, DisabledNoticeReenablesAndPasses) {
    EXPECT_FALSE(FakeTapFeed(Mouse(kTapDisabledByTimeout)));
    EXPECT_TRUE(FakeTapWasReenabled());
}

struct PickCase {
    const char* name;
    TapEvent press;
    bool swallowed;
    bool stillPicking;
    bool pointSet;
};

TEST_F(InputTap, LocationPickTakesTheLeftPressOnly) {
    const PickCase cases[] = {
        {"left sets the point", Mouse(kTapLeftMouseDown, 10.5, -3.5), true, false, true},
        {"right cancels", Mouse(kTapRightMouseDown, 10.5, -3.5), true, false, false},
        {"middle cancels", Mouse(kTapOtherMouseDown, 10.5, -3.5, 2), true, false, false},
        {"side button is ignored", Mouse(kTapOtherMouseDown, 10.5, -3.5, 3), false, true, false},
        {"other side button is ignored", Mouse(kTapOtherMouseDown, 10.5, -3.5, 4), false, true, false},
        {"key is ignored", Key(kTapKeyDown, kMacA), false, true, false},
    };
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        autoClickFixedX.store(-1);
        autoClickFixedY.store(-1);
        autoClickLocationMode.store(0);
        isPickingLocation.store(true);
        EXPECT_EQ(FakeTapFeed(c.press), c.swallowed);
        EXPECT_EQ(isPickingLocation.load(), c.stillPicking);
        if (c.pointSet) {
            EXPECT_EQ(autoClickFixedX.load(), 11);
            EXPECT_EQ(autoClickFixedY.load(), -4);
            EXPECT_EQ(autoClickLocationMode.load(), 1);
        } else {
            EXPECT_EQ(autoClickFixedX.load(), -1);
            EXPECT_EQ(autoClickLocationMode.load(), 0);
        }
    }
    // The release of the picking click passes.
    isPickingLocation.store(true);
    EXPECT_TRUE(FakeTapFeed(Mouse(kTapLeftMouseDown, 1, 1)));
    EXPECT_FALSE(FakeTapFeed(Mouse(kTapLeftMouseUp, 1, 1)));
}

TEST_F(InputTap, PickedPointIsStoredInTheCurrentProfile) {
    isPickingLocation.store(true);
    EXPECT_TRUE(FakeTapFeed(Mouse(kTapLeftMouseDown, 321, 654)));
    std::lock_guard<std::mutex> lock(profileMutex);
    const std::string& settings = profiles[static_cast<size_t>(currentProfileIdx.load())].settings;
    EXPECT_NE(settings.find("321"), std::string::npos) << settings;
    EXPECT_NE(settings.find("654"), std::string::npos) << settings;
}

struct ReassignCase {
    const char* name;
    int32_t target;
    TapEvent press;
    int captured;  // 0: not captured, passed on
};

TEST_F(InputTap, ReassignmentCapturesByTarget) {
    StartRecording();
    const ReassignCase cases[] = {
        {"left for a hotkey", kReassignRecord, Mouse(kTapLeftMouseDown), 1},
        {"right for a hotkey", kReassignAutoClicker, Mouse(kTapRightMouseDown), 2},
        {"side button for a hotkey", kReassignPlay, Mouse(kTapOtherMouseDown, 0, 0, 4), 6},
        {"left never unlocks", kReassignUnlock, Mouse(kTapLeftMouseDown), 0},
        {"middle may unlock", kReassignUnlock, Mouse(kTapOtherMouseDown, 0, 0, 2), 4},
        {"no button is a spam target", kReassignKeySpamTarget, Mouse(kTapRightMouseDown), 0},
        {"key for a spam target", kReassignKeySpamTarget, Key(kTapKeyDown, kMacA), 65},
        {"key for unlock", kReassignUnlock, Key(kTapKeyDown, kMacA), 65},
        {"hotkey key is captured, not fired", kReassignRecord, Key(kTapKeyDown, kMacF6), 117},
        {"Shift by its left code", kReassignKeySpamHotkey, Key(kTapFlagsChanged, kMacShift, 0x02), 160},
        {"Caps Lock", kReassignRecord, Key(kTapFlagsChanged, kMacCaps), 20},
        {"fn has no code", kReassignRecord, Key(kTapKeyDown, kMacFn), 0},
    };
    for (const ReassignCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_ResetTrackers.store(true);
        capturedReassignKey.store(0);
        triggerAutoClicker.store(false);
        currentReassign.store(c.target);
        EXPECT_EQ(FakeTapFeed(c.press), c.captured != 0);
        EXPECT_EQ(capturedReassignKey.load(), c.captured);
        EXPECT_FALSE(triggerAutoClicker.load());
        for (const UnifiedEvent& e : Recorded()) {
            bool capturedPress = e.type == kEventMouseClick || (e.type == kEventKeyboard && e.down && e.vk == c.captured);
            EXPECT_FALSE(c.captured != 0 && capturedPress) << "a captured press is never recorded";
        }
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[static_cast<size_t>(currentProfileIdx.load())].events.clear();
    }
}

// What a swallowed press holds back: a hotkey's release is consumed with it, a pick's or a
// capture's belongs to the application.
TEST_F(InputTap, OnlyAHotkeyConsumesItsRelease) {
    vkPlay.store(2);
    struct {
        const char* name;
        bool picking;
        int32_t reassign;
        TapEvent press;
        TapEvent release;
        bool consumed;
    } cases[] = {
        {"key hotkey", false, kReassignNone, Key(kTapKeyDown, kMacF6), Key(kTapKeyUp, kMacF6), true},
        {"button hotkey", false, kReassignNone, Mouse(kTapRightMouseDown), Mouse(kTapRightMouseUp), true},
        {"pick", true, kReassignNone, Mouse(kTapLeftMouseDown), Mouse(kTapLeftMouseUp), false},
        {"pick cancelled", true, kReassignNone, Mouse(kTapRightMouseDown), Mouse(kTapRightMouseUp), false},
        {"captured key", false, kReassignRecord, Key(kTapKeyDown, kMacF6), Key(kTapKeyUp, kMacF6), false},
        {"captured modifier", false, kReassignRecord, Key(kTapFlagsChanged, kMacShift, 0x02),
         Key(kTapFlagsChanged, kMacShift, 0), false},
        {"captured button", false, kReassignAutoClicker, Mouse(kTapOtherMouseDown, 0, 0, 2),
         Mouse(kTapOtherMouseUp, 0, 0, 2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_ResetTrackers.store(true);
        isPickingLocation.store(c.picking);
        currentReassign.store(c.reassign);
        ASSERT_TRUE(FakeTapFeed(c.press));
        EXPECT_EQ(TapConsumesUntilRelease(c.press), c.consumed);
        currentReassign.store(kReassignNone);
        EXPECT_EQ(FakeTapFeed(c.release), c.consumed);
    }
}

TEST_F(InputTap, HotkeyPressRepeatsAndReleaseAreSwallowed) {
    StartRecording();
    EXPECT_TRUE(FakeTapFeed(Key(kTapKeyDown, kMacF6)));
    EXPECT_TRUE(triggerAutoClicker.exchange(false));
    EXPECT_TRUE(FakeTapFeed(Key(kTapKeyDown, kMacF6)));  // auto-repeat
    EXPECT_FALSE(triggerAutoClicker.load()) << "a repeat is not offered again";
    EXPECT_TRUE(FakeTapFeed(Key(kTapKeyUp, kMacF6)));
    EXPECT_FALSE(FakeTapFeed(Key(kTapKeyDown, kMacA)));
    EXPECT_FALSE(FakeTapFeed(Key(kTapKeyUp, kMacA)));

    std::vector<UnifiedEvent> events = Recorded();
    ASSERT_EQ(events.size(), 2u) << "only the ordinary key";
    EXPECT_EQ(events[0].vk, 65);
    EXPECT_TRUE(events[0].down);
    EXPECT_FALSE(events[1].down);
}

TEST_F(InputTap, DisabledHotkeysMakeAnOrdinaryKey) {
    StartRecording();
    g_HotkeysEnabled.store(false);
    EXPECT_FALSE(FakeTapFeed(Key(kTapKeyDown, kMacF6)));
    EXPECT_FALSE(FakeTapFeed(Key(kTapKeyUp, kMacF6)));
    EXPECT_FALSE(triggerAutoClicker.load());
    std::vector<UnifiedEvent> events = Recorded();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, kEventKeyboard);
    EXPECT_EQ(events[0].vk, 117);
}

TEST_F(InputTap, MouseButtonHotkeySwallowsPressAndRelease) {
    vkAutoClicker.store(5);
    StartRecording();
    EXPECT_TRUE(FakeTapFeed(Mouse(kTapOtherMouseDown, 3, 3, 3)));
    EXPECT_TRUE(triggerAutoClicker.exchange(false));
    EXPECT_TRUE(FakeTapFeed(Mouse(kTapOtherMouseUp, 3, 3, 3)));
    // A second press while the tap still thinks the button down is not offered again.
    EXPECT_TRUE(FakeTapFeed(Mouse(kTapOtherMouseDown, 3, 3, 3)));
    EXPECT_FALSE(FakeTapFeed(Mouse(kTapOtherMouseDown, 3, 3, 3)));
    EXPECT_TRUE(Recorded().size() == 1u && Recorded()[0].flags == kMouseSideDown);
}

TEST_F(InputTap, HoldModeRunsWhileTheKeyIsHeld) {
    g_HoldModeAuto.store(true);
    EXPECT_TRUE(FakeTapFeed(Key(kTapKeyDown, kMacF6)));
    EXPECT_TRUE(triggerAutoClickStart.load());
    EXPECT_FALSE(triggerAutoClickStop.load());
    EXPECT_TRUE(FakeTapFeed(Key(kTapKeyUp, kMacF6)));
    EXPECT_TRUE(triggerAutoClickStop.load());
}

TEST_F(InputTap, SessionLockStopsHoldModesAndResetsTrackers) {
    g_HoldModeAuto.store(true);
    g_HoldModeKeySpam.store(true);
    EXPECT_TRUE(FakeTapFeed(Key(kTapKeyDown, kMacF6)));
    triggerAutoClickStart.store(false);

    MacInputTapOnSessionLocked();
    EXPECT_TRUE(triggerAutoClickStop.exchange(false));
    EXPECT_TRUE(triggerKeySpamStop.exchange(false));
    // Trackers start afresh: the held key's release is no longer a consumed hotkey, and its
    // next press is offered again.
    EXPECT_FALSE(FakeTapFeed(Key(kTapKeyUp, kMacF6)));
    EXPECT_FALSE(triggerAutoClickStop.load());
    EXPECT_TRUE(FakeTapFeed(Key(kTapKeyDown, kMacF6)));
    EXPECT_FALSE(triggerAutoClickStart.load()) << "offered as a hotkey, but behind the lock it starts nothing";
}

TEST_F(InputTap, NoKeyIsRecordedWhileTheSessionIsLocked) {
    StartRecording();
    MacInputTapOnSessionLocked();
    EXPECT_FALSE(FakeTapFeed(Key(kTapKeyDown, kMacA)));
    EXPECT_FALSE(FakeTapFeed(Key(kTapKeyUp, kMacA)));
    FakeTapFeed(Key(kTapFlagsChanged, kMacCaps));
    FakeTapFeed(Key(kTapFlagsChanged, kMacShift, 0x02));
    FakeTapFeed(Mouse(kTapLeftMouseDown, 7, 8));
    std::vector<UnifiedEvent> events = Recorded();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, kEventMouseClick);

    MacInputTapOnSessionUnlocked();
    FakeTapFeed(Key(kTapKeyDown, kMacA));
    events = Recorded();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].type, kEventKeyboard);
    EXPECT_EQ(events[1].vk, 65);
}

constexpr int kMacF7 = 98, kMacF8 = 100, kMacF9 = 101;  // play, record, key spammer

bool AnyToolRuns() { return isRecording.load() || isPlaying.load() || isAutoClicking.load() || isKeySpamming.load(); }

void Tap(int keyCode) {
    FakeTapFeed(Key(kTapKeyDown, keyCode));
    FakeTapFeed(Key(kTapKeyUp, keyCode));
}

TEST_F(InputTap, BehindTheLockScreenAHotkeyStopsButNeverStarts) {
    MacInputTapOnSessionLocked();
    FakeSetSessionLockedNow(true);
    for (int keyCode : {kMacF8, kMacF7, kMacF6, kMacF9}) {
        EXPECT_TRUE(FakeTapFeed(Key(kTapKeyDown, keyCode))) << keyCode;
        FakeTapFeed(Key(kTapKeyUp, keyCode));
        ProcessSignals();
        EXPECT_FALSE(AnyToolRuns()) << keyCode;
    }
    g_HoldModeKeySpam.store(true);
    Tap(kMacF9);
    ProcessSignals();
    EXPECT_FALSE(isKeySpamming.load()) << "a hold-mode press starts nothing either";

    // Tools left running behind the lock can still be stopped: toggles by their press, a
    // hold-mode tool by its release.
    isAutoClicking.store(true);
    isKeySpamming.store(true);
    Tap(kMacF6);
    Tap(kMacF9);
    ProcessSignals();
    EXPECT_FALSE(isAutoClicking.load());
    EXPECT_FALSE(isKeySpamming.load());
    StartRecording();
    Tap(kMacF8);
    ProcessSignals();
    EXPECT_FALSE(isRecording.load());
}

TEST_F(InputTap, AnUnlockNoticeThatNeverComesKeepsNeitherHotkeysNorKeyRecordingOff) {
    // A locker that only sends logind's Lock: the current state says unlocked.
    MacInputTapOnSessionLocked();
    FakeSetSessionLockedNow(false);
    EXPECT_TRUE(FakeTapFeed(Key(kTapKeyDown, kMacF8)));
    FakeTapFeed(Key(kTapKeyUp, kMacF8));
    ProcessSignals();
    ASSERT_TRUE(isRecording.load()) << "the held-back hotkey goes ahead once the state is read again";
    FakeTapFeed(Key(kTapKeyDown, kMacA));
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0].vk, 65);

    // A recording started from the page reads the state again as well.
    triggerRecordStop.store(true);
    ProcessSignals();
    MacInputTapOnSessionLocked();
    triggerRecordStart.store(true);
    ProcessSignals();
    ASSERT_TRUE(isRecording.load());
    FakeTapFeed(Key(kTapKeyUp, kMacA));
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_FALSE(Recorded()[0].down);

    // While the state says locked, a recording started anyway records no key.
    triggerRecordStop.store(true);
    ProcessSignals();
    FakeSetSessionLockedNow(true);
    triggerRecordStart.store(true);
    ProcessSignals();
    ASSERT_TRUE(isRecording.load());
    FakeTapFeed(Key(kTapKeyDown, kMacA));
    EXPECT_TRUE(Recorded().empty());
}

struct RecordCase {
    const char* name;
    bool moves, clicks, wheel, keys, relative;
    std::vector<TapEvent> input;
    std::vector<UnifiedEvent> expected;  // time is not compared
};

UnifiedEvent Rec(int32_t type, int64_t x, int64_t y, uint64_t flags = 0, int32_t vk = 0, bool down = false,
                 int32_t wheel = 0) {
    return UnifiedEvent{type, 0.0, x, y, flags, vk, down, wheel};
}

TEST_F(InputTap, RecordingFollowsItsOptions) {
    const RecordCase cases[] = {
        {"absolute moves drop repeats of a rounded point", true, false, false, false, false,
         {Move(10.2, 20.4), Move(10.4, 19.6), Move(11.6, 20.0)},
         {Rec(kEventAbsMove, 10, 20), Rec(kEventAbsMove, 12, 20)}},
        {"relative moves keep deltas, skip zero ones", true, false, false, false, true,
         {Move(10, 10, 3, -2), Move(10, 10, 0, 0), Move(9, 9, -1, 0)},
         {Rec(kEventRelMove, 3, -2), Rec(kEventRelMove, -1, 0)}},
        {"clicks carry the button flags at the rounded point", false, true, false, false, false,
         {Mouse(kTapLeftMouseDown, 1.5, 2.4), Mouse(kTapLeftMouseUp, 1.5, 2.4),
          Mouse(kTapRightMouseDown, 3, 4), Mouse(kTapRightMouseUp, 3, 4),
          Mouse(kTapOtherMouseDown, 5, 6, 2), Mouse(kTapOtherMouseUp, 5, 6, 2)},
         {Rec(kEventMouseClick, 2, 2, kMouseLeftDown), Rec(kEventMouseClick, 2, 2, kMouseLeftUp),
          Rec(kEventMouseClick, 3, 4, kMouseRightDown), Rec(kEventMouseClick, 3, 4, kMouseRightUp),
          Rec(kEventMouseClick, 5, 6, kMouseMiddleDown), Rec(kEventMouseClick, 5, 6, kMouseMiddleUp)}},
        {"side buttons record the press only", false, true, false, false, false,
         {Mouse(kTapOtherMouseDown, 7, 7, 3), Mouse(kTapOtherMouseUp, 7, 7, 3),
          Mouse(kTapOtherMouseDown, 8, 8, 4), Mouse(kTapOtherMouseUp, 8, 8, 4),
          Mouse(kTapOtherMouseDown, 9, 9, 5)},
         {Rec(kEventMouseClick, 7, 7, kMouseSideDown), Rec(kEventMouseClick, 8, 8, kMouseSideDown)}},
        {"wheel lines times 120, pixel-only scrolls dropped", false, false, true, false, false,
         {Wheel(1), Wheel(0), Wheel(-3)},
         {Rec(kEventScroll, 0, 0, 0, 0, false, 120), Rec(kEventScroll, 0, 0, 0, 0, false, -360)}},
        {"keys with repeats, modifiers by device bit, Caps Lock as a pair", false, false, false, true, false,
         {Key(kTapKeyDown, kMacA), Key(kTapKeyDown, kMacA), Key(kTapKeyUp, kMacA),
          Key(kTapFlagsChanged, kMacShift, 0x02 | 0x100), Key(kTapFlagsChanged, kMacShift, 0x100),
          Key(kTapFlagsChanged, kMacCaps), Key(kTapKeyDown, kMacFn)},
         {Rec(kEventKeyboard, 0, 0, 0, 65, true), Rec(kEventKeyboard, 0, 0, 0, 65, true),
          Rec(kEventKeyboard, 0, 0, 0, 65, false), Rec(kEventKeyboard, 0, 0, 0, 160, true),
          Rec(kEventKeyboard, 0, 0, 0, 160, false), Rec(kEventKeyboard, 0, 0, 0, 20, true),
          Rec(kEventKeyboard, 0, 0, 0, 20, false)}},
        {"everything off records nothing", false, false, false, false, false,
         {Move(50, 50, 1, 1), Mouse(kTapLeftMouseDown, 1, 1), Mouse(kTapLeftMouseUp, 1, 1), Wheel(1),
          Key(kTapKeyDown, kMacA)},
         {}},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles[static_cast<size_t>(currentProfileIdx.load())].events.clear();
        }
        g_ResetTrackers.store(true);
        bRecordMouseMovement.store(c.moves);
        bRecordMouseClicks.store(c.clicks);
        bRecordMouseScroll.store(c.wheel);
        bRecordKeyboard.store(c.keys);
        bUseRelativeMouse.store(c.relative);
        StartRecording();
        for (const TapEvent& e : c.input) EXPECT_FALSE(FakeTapFeed(e));
        isRecording.store(false);
        std::vector<UnifiedEvent> got = Recorded();
        ASSERT_EQ(got.size(), c.expected.size());
        double lastTime = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].type, c.expected[i].type);
            EXPECT_EQ(got[i].x, c.expected[i].x);
            EXPECT_EQ(got[i].y, c.expected[i].y);
            EXPECT_EQ(got[i].flags, c.expected[i].flags);
            EXPECT_EQ(got[i].vk, c.expected[i].vk);
            EXPECT_EQ(got[i].down, c.expected[i].down);
            EXPECT_EQ(got[i].wheel, c.expected[i].wheel);
            EXPECT_GE(got[i].time, lastTime);
            lastTime = got[i].time;
        }
    }
}

TEST_F(InputTap, NothingIsAppendedOnceTheRecordingStopped) {
    StartRecording();
    isRecording.store(false);
    RecordEvent(Rec(kEventKeyboard, 0, 0, 0, 65, true));
    EXPECT_TRUE(Recorded().empty());
}

// Input handled late (it waited behind the profile lock or a busy thread) keeps the time it
// happened; without a time of its own it is stamped when handled.
TEST_F(InputTap, EventsAreRecordedAtTheirOwnTime) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[static_cast<size_t>(currentProfileIdx.load())].events.clear();
    }
    bRecordKeyboard.store(true);
    bRecordMouseClicks.store(true);
    bRecordMouseMovement.store(true);
    bUseRelativeMouse.store(false);
    StartRecording();
    const int64_t start = g_RecordStart.load();
    auto at = [start](TapEvent e, int64_t msAfterStart) {
        e.timeNs = start + msAfterStart * 1000000;
        return e;
    };
    EXPECT_FALSE(FakeTapFeed(at(Key(kTapKeyDown, kMacA), 2500)));
    EXPECT_FALSE(FakeTapFeed(at(Key(kTapKeyUp, kMacA), 2750)));
    EXPECT_FALSE(FakeTapFeed(at(Mouse(kTapLeftMouseDown, 40, 40), 3000)));
    EXPECT_FALSE(FakeTapFeed(at(Move(41, 41), -5)));  // before the start: placed at the start
    EXPECT_FALSE(FakeTapFeed(Key(kTapKeyDown, kMacA)));
    isRecording.store(false);
    const std::vector<UnifiedEvent> got = Recorded();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_NEAR(got[0].time, 2.5, 1e-9);
    EXPECT_NEAR(got[1].time, 2.75, 1e-9);
    EXPECT_NEAR(got[2].time, 3.0, 1e-9);
    EXPECT_EQ(got[3].time, 0.0);
    EXPECT_GE(got[4].time, 0.0);
    EXPECT_LT(got[4].time, 2.0) << "an event without a time of its own is stamped when handled";
}

TEST_F(InputTap, CapsLockHotkeyFiresAndFreesAtOnce) {
    vkRecord.store(20);
    StartRecording();
    EXPECT_TRUE(FakeTapFeed(Key(kTapFlagsChanged, kMacCaps)));
    EXPECT_TRUE(triggerRecord.exchange(false));
    // Its press and release were handled together, so the next toggle fires again.
    EXPECT_TRUE(FakeTapFeed(Key(kTapFlagsChanged, kMacCaps)));
    EXPECT_TRUE(triggerRecord.load());
    EXPECT_TRUE(Recorded().empty());
}

TEST_F(InputTap, ClicksOnOwnWindowsAreNotRecordedButPass) {
    const int self = static_cast<int>(getpid());
    FakeTapSetExecutablePath(self, "/opt/pelmora/pelmora");
    FakeTapSetExecutablePath(self + 1, "/opt/pelmora/pelmora");  // a pop-out panel
    FakeTapSetExecutablePath(self + 2, "/usr/bin/editor");
    FakeTapSetWindowOwner(11, self);
    FakeTapSetWindowOwner(12, self + 1);
    FakeTapSetWindowOwner(13, self + 2);
    bRecordMouseMovement.store(false);
    StartRecording();

    struct { const char* name; int64_t window; bool recorded; } cases[] = {
        {"main window", 11, false},
        {"panel of the same executable", 12, false},
        {"other program", 13, true},
        {"window of an unknown owner", 14, true},
        {"desktop", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles[static_cast<size_t>(currentProfileIdx.load())].events.clear();
        }
        FakeSetWindowNumberAt(c.window);
        EXPECT_FALSE(FakeTapFeed(Mouse(kTapLeftMouseDown, 10, 10)));
        EXPECT_FALSE(FakeTapFeed(Mouse(kTapLeftMouseUp, 10, 10)));
        EXPECT_EQ(Recorded().size(), c.recorded ? 2u : 0u);
    }
}

TEST_F(InputTap, StoppedTapSeesNothing) {
    MacStopInputTap();
    EXPECT_FALSE(MacInputTapRunning());
    isPickingLocation.store(true);
    EXPECT_FALSE(FakeTapFeed(Mouse(kTapLeftMouseDown, 1, 1)));
    EXPECT_TRUE(isPickingLocation.load());
    EXPECT_TRUE(MacStartInputTap());
    EXPECT_TRUE(MacInputTapRunning());
}

TEST(InputTapStart, FailsWhenCaptureIsUnavailable) {
    FakeTapSetCaptureAvailable(false);
    EXPECT_FALSE(MacStartInputTap());
    EXPECT_FALSE(MacInputTapRunning());
}

}  // namespace
