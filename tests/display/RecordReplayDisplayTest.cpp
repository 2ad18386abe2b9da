// Recording the user's input on a real X server and playing it back at a test window.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "TapDisplayHarness.h"
#include "engine/AppState.h"
#include "engine/Threads.h"
#include "support/TestWindows.h"
#include "support/XServer.h"

using namespace tapdisplay;

namespace {

class RecordReplayDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(server_));
        ASSERT_TRUE(window_.Create(100, 100, 500, 400));
        ASSERT_TRUE(user_.Open());
        user_.MoveTo(200, 200);
        StartEngine();
        engineRunning_ = true;
    }
    void TearDown() override {
        if (engineRunning_) StopEngine();
        window_.Close();
        user_.Close();
        StopTestXServer(server_);
    }

    TestXServer server_;
    TestWindow window_;
    User user_;
    bool engineRunning_ = false;
};

const UnifiedEvent* Find(const std::vector<UnifiedEvent>& events, size_t from,
                         bool (*match)(const UnifiedEvent&), size_t* at = nullptr) {
    for (size_t i = from; i < events.size(); ++i) {
        if (match(events[i])) {
            if (at) *at = i;
            return &events[i];
        }
    }
    return nullptr;
}

// Buttons 1 and 4 and the key "a": what the user gave the window.
std::vector<std::pair<int, int>> UserSequence(const std::vector<Seen>& seen) {
    std::vector<std::pair<int, int>> out;
    for (const Seen& s : seen) {
        bool button = (s.type == ButtonPress || s.type == ButtonRelease) && (s.detail == 1 || s.detail == 4);
        bool key = (s.type == KeyPress || s.type == KeyRelease) && s.detail == kXkA;
        if (button || key) out.emplace_back(s.type, s.detail);
    }
    return out;
}

TEST_F(RecordReplayDisplay, RecordsTheUsersInputOnlyAndReplaysItsButtonsAndKeys) {
    user_.Tap(kXkF8);
    ASSERT_TRUE(WaitUntil([] { return isRecording.load(); }, 10000ms));

    std::this_thread::sleep_for(50ms);
    user_.MoveTo(250, 220);
    std::this_thread::sleep_for(40ms);
    // Our own input while recording: never recorded.
    MacKeyVk(66, true);
    MacKeyVk(66, false);
    MacMouseButton(1, true, 1);
    MacMouseButton(1, false, 1);
    MacScroll(-120);
    std::this_thread::sleep_for(40ms);
    // The pauses are well above the bounds checked below: an event that the tap handled late,
    // before any handled at once, keeps the later time.
    user_.Click(1);
    std::this_thread::sleep_for(150ms);
    user_.Click(4);
    std::this_thread::sleep_for(75ms);
    user_.Click(8);  // the first side button
    std::this_thread::sleep_for(75ms);
    user_.Key(kXkA, true);
    std::this_thread::sleep_for(100ms);
    user_.Key(kXkA, false);
    std::this_thread::sleep_for(100ms);
    user_.MoveTo(300, 260);
    std::this_thread::sleep_for(50ms);
    user_.Tap(kXkF8);
    ASSERT_TRUE(WaitUntil([] { return !isRecording.load(); }, 10000ms));

    std::vector<UnifiedEvent> events = CurrentEvents();
    ASSERT_FALSE(events.empty());
    for (size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].time, events[i - 1].time) << i;
    for (const UnifiedEvent& e : events) {
        EXPECT_FALSE(e.type == kEventKeyboard && e.vk != 65) << "only the user's key, vk " << e.vk;
        EXPECT_FALSE(e.type == kEventMouseClick && (e.flags & (kMouseRightDown | kMouseRightUp))) << "our right click";
        EXPECT_FALSE(e.type == kEventScroll && e.wheel != 120) << "our wheel turn";
    }

    size_t i = 0;
    const UnifiedEvent* move = Find(events, 0, [](const UnifiedEvent& e) {
        return e.type == kEventAbsMove && e.x == 250 && e.y == 220;
    }, &i);
    ASSERT_NE(move, nullptr);
    const UnifiedEvent* down = Find(events, i, [](const UnifiedEvent& e) {
        return e.type == kEventMouseClick && e.flags == kMouseLeftDown;
    }, &i);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(down->x, 250);
    EXPECT_EQ(down->y, 220);
    const UnifiedEvent* up = Find(events, i, [](const UnifiedEvent& e) {
        return e.type == kEventMouseClick && e.flags == kMouseLeftUp;
    }, &i);
    ASSERT_NE(up, nullptr);
    const UnifiedEvent* wheel = Find(events, i, [](const UnifiedEvent& e) { return e.type == kEventScroll; }, &i);
    ASSERT_NE(wheel, nullptr);
    EXPECT_EQ(wheel->wheel, 120);
    const UnifiedEvent* side = Find(events, i, [](const UnifiedEvent& e) {
        return e.type == kEventMouseClick && e.flags == kMouseSideDown;
    }, &i);
    ASSERT_NE(side, nullptr) << "a side button press is recorded, its release is not";
    EXPECT_EQ(Find(events, i + 1, [](const UnifiedEvent& e) { return e.type == kEventMouseClick; }), nullptr);
    const UnifiedEvent* keyDown = Find(events, i, [](const UnifiedEvent& e) {
        return e.type == kEventKeyboard && e.down;
    }, &i);
    ASSERT_NE(keyDown, nullptr);
    const UnifiedEvent* keyUp = Find(events, i, [](const UnifiedEvent& e) {
        return e.type == kEventKeyboard && !e.down;
    }, &i);
    ASSERT_NE(keyUp, nullptr);
    const UnifiedEvent* lastMove = Find(events, i, [](const UnifiedEvent& e) {
        return e.type == kEventAbsMove && e.x == 300 && e.y == 260;
    }, &i);
    ASSERT_NE(lastMove, nullptr);
    // The pauses between the user's actions survive (lower bounds only).
    EXPECT_GE(wheel->time - up->time, 0.045);
    EXPECT_GE(keyDown->time - wheel->time, 0.045);
    EXPECT_GE(keyUp->time - keyDown->time, 0.03);
    EXPECT_GE(lastMove->time - keyUp->time, 0.03);

    // A round trip first: the server may still be writing the window its events.
    XSync(window_.display, False);
    window_.Pump();
    const std::vector<std::pair<int, int>> recordedAtWindow = UserSequence(window_.seen);
    window_.seen.clear();
    user_.MoveTo(120, 380);

    triggerPlay.exchange(true);
    WakeSignalProcessor();
    ASSERT_TRUE(WaitUntil([] { return isPlaying.load(); }, 10000ms));
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }, 10000ms));
    ASSERT_TRUE(WaitUntil([&] { window_.Pump(); return UserSequence(window_.seen).size() >= recordedAtWindow.size(); },
                          10000ms));
    EXPECT_EQ(UserSequence(window_.seen), recordedAtWindow);
    const std::vector<std::pair<int, int>> expected = {
        {ButtonPress, 1}, {ButtonRelease, 1}, {ButtonPress, 4}, {ButtonRelease, 4}, {KeyPress, kXkA}, {KeyRelease, kXkA}};
    EXPECT_EQ(recordedAtWindow, expected);
    auto press = std::find_if(window_.seen.begin(), window_.seen.end(),
                              [](const Seen& s) { return s.type == ButtonPress && s.detail == 1; });
    ASSERT_NE(press, window_.seen.end());
    EXPECT_EQ(press->x, 250);
    EXPECT_EQ(press->y, 220);
    EXPECT_TRUE(CurrentEvents().size() == events.size()) << "playback records nothing";
}

// ---- what playback holds when it is stopped ----

constexpr int kXkF7 = 73;
constexpr int kXkF10 = 76;
constexpr int kXkShiftL = 50;

using xtest::KeysDown;

unsigned ButtonsDown(Display* display) {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

// Shift, A and the middle button pressed early; released at 30 s unless the macro ends first.
void SetHoldingMacro(bool releasesLater) {
    std::vector<UnifiedEvent> events = {
        {kEventKeyboard, 0.0, 0, 0, 0, 16, true, 0},
        {kEventKeyboard, 0.05, 0, 0, 0, 65, true, 0},
        {kEventMouseClick, 0.1, 300, 300, kMouseMiddleDown, 0, false, 0},
    };
    if (releasesLater) {
        events.push_back({kEventKeyboard, 30.0, 0, 0, 0, 65, false, 0});
        events.push_back({kEventKeyboard, 30.0, 0, 0, 0, 16, false, 0});
        events.push_back({kEventMouseClick, 30.0, 300, 300, kMouseMiddleUp, 0, false, 0});
    }
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles[static_cast<size_t>(currentProfileIdx.load())].events = std::move(events);
}

bool MacroHolds(Display* display) {
    std::vector<int> keys = KeysDown(display);
    auto down = [&](int code) { return std::find(keys.begin(), keys.end(), code) != keys.end(); };
    return down(kXkShiftL) && down(kXkA) && (ButtonsDown(display) & Button2Mask);
}

TEST_F(RecordReplayDisplay, EveryStopOfPlaybackLeavesNoKeyOrButtonDownButTheUsers) {
    struct Case {
        const char* way;
        bool loop;  // the pass ends holding and the stop comes in the loop pause
        std::function<void(User&)> stop;
    };
    const Case cases[] = {
        {"the play hotkey", false, [](User& user) { user.Tap(kXkF7); }},
        {"the Stop button or a panel's Stop", false, [](User&) {
             triggerPlayStop.exchange(true);
             WakeSignalProcessor();
         }},
        {"locking the hotkeys", false, [](User& user) { user.Tap(kXkF10); }},
        {"a stop in the loop pause", true, [](User& user) { user.Tap(kXkF7); }},
    };
    iLoopIntervalMs.store(600'000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        bLoopSequence.store(c.loop);
        g_HotkeysUnlocked.store(true);
        SetHoldingMacro(!c.loop);
        user_.Tap(kXkF7);
        ASSERT_TRUE(WaitUntil([&] { return MacroHolds(user_.display); }, 10000ms));
        user_.Key(kXkB, true);  // the user holds a key of their own
        c.stop(user_);
        // The releases may reach the server in any order: the wait is for all of them.
        EXPECT_TRUE(WaitUntil([&] { return KeysDown(user_.display) == std::vector<int>{kXkB} && ButtonsDown(user_.display) == 0; },
                              10000ms))
            << "keys down: " << ::testing::PrintToString(KeysDown(user_.display));
        EXPECT_EQ(ButtonsDown(user_.display), 0u);
        ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }, 10000ms));
        user_.Key(kXkB, false);
    }
}

TEST_F(RecordReplayDisplay, TheShutDownOfTheEngineLeavesNoKeyOrButtonDown) {
    SetHoldingMacro(true);
    user_.Tap(kXkF7);
    ASSERT_TRUE(WaitUntil([&] { return MacroHolds(user_.display); }, 10000ms));
    // The engine's part of the shut-down: the threads end and are joined.
    g_AppRunning.store(false);
    WakeAllEngineThreads();
    JoinThreads();
    // The releases were flushed to the server, which takes them in its own time.
    EXPECT_TRUE(WaitUntil([&] { return KeysDown(user_.display).empty() && ButtonsDown(user_.display) == 0; }, 10000ms))
        << ::testing::PrintToString(KeysDown(user_.display));
    EXPECT_EQ(ButtonsDown(user_.display), 0u);
}

// F8, Shift held across a key and across the F8 that ends the recording, then let go: the
// recording gets Shift's release at its end, so its replay leaves no key down.
TEST_F(RecordReplayDisplay, ARecordingEndedWithAKeyHeldLeavesNoKeyDownAfterItsReplay) {
    user_.Tap(kXkF8);
    ASSERT_TRUE(WaitUntil([] { return isRecording.load(); }, 10000ms));
    user_.Key(kXkShiftL, true);
    std::this_thread::sleep_for(200ms);
    user_.Tap(kXkA);
    std::this_thread::sleep_for(200ms);
    user_.Tap(kXkF8);
    ASSERT_TRUE(WaitUntil([] { return !isRecording.load(); }, 10000ms));
    user_.Key(kXkShiftL, false);

    const std::vector<UnifiedEvent> events = CurrentEvents();
    std::vector<std::pair<int32_t, bool>> keys;
    for (const UnifiedEvent& e : events)
        if (e.type == kEventKeyboard) keys.emplace_back(e.vk, e.down);
    const std::vector<std::pair<int32_t, bool>> expected = {{160, true}, {65, true}, {65, false}, {160, false}};
    EXPECT_EQ(keys, expected);
    ASSERT_FALSE(events.empty());
    EXPECT_GE(events.back().time - events.front().time, 0.19) << "Shift is let go when the recording ends";

    XSync(window_.display, False);
    window_.Pump();
    window_.seen.clear();
    user_.Tap(kXkF7);
    ASSERT_TRUE(window_.WaitFor(KeyRelease, kXkA, 1, 10000ms)) << "the replay reached the window";
    ASSERT_TRUE(WaitUntil([] { return !isPlaying.load(); }, 10000ms));
    EXPECT_TRUE(WaitUntil([&] { return KeysDown(user_.display).empty(); }, 10000ms))
        << "keys down: " << ::testing::PrintToString(KeysDown(user_.display));
}

}  // namespace
