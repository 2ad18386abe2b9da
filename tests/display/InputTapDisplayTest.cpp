// Capture on a real X server: hotkeys, swallowing, the location pick, grabs held by others,
// nothing left down at the end, and the record of our own posts.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <thread>

#include "TapDisplayHarness.h"
#include "engine/Signals.h"
#include "platform/linux/LinuxOwnEvents.h"
#include "support/XServer.h"

using namespace tapdisplay;

namespace {

class InputTapDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(server_));
        ASSERT_TRUE(window_.Create(100, 100, 400, 300));
        ASSERT_TRUE(user_.Open());
        user_.MoveTo(300, 250);
    }
    void TearDown() override {
        if (engineRunning_) StopEngine();
        window_.Close();
        user_.Close();
        StopTestXServer(server_);
    }
    void Start() {
        StartEngine();
        engineRunning_ = true;
    }

    TestXServer server_;
    TestWindow window_;
    User user_;
    bool engineRunning_ = false;
};

TEST_F(InputTapDisplay, UsersF6StartsAndStopsTheAutoClickerAndNeverReachesTheWindow) {
    autoClickIntervalMs.store(20);
    Start();

    user_.Tap(kXkF6);
    ASSERT_TRUE(window_.WaitFor(ButtonPress, 1, 3, 5000ms)) << "the auto-clicker's clicks reach the window";
    EXPECT_TRUE(isAutoClicking.load());

    user_.Tap(kXkF6);
    ASSERT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }, 5000ms));
    // A click on its way when the flag fell still arrives; then no more come.
    size_t clicks = 0;
    EXPECT_TRUE(WaitUntilSteady([&] { return window_.Count(ButtonPress, 1); }, clicks)) << "clicking stopped";
    EXPECT_TRUE(WaitUntil([&] { return window_.Count(ButtonRelease, 1) == clicks; }, 5000ms))
        << "every click was released";

    user_.Tap(kXkA);
    ASSERT_TRUE(window_.WaitFor(KeyRelease, kXkA, 1, 3000ms)) << "an ordinary key reaches the window";
    EXPECT_EQ(window_.Count(KeyPress, kXkA), 1u);
    EXPECT_EQ(window_.Count(KeyPress, kXkF6), 0u) << "the hotkey's press never reaches the window";
}

TEST_F(InputTapDisplay, HoldModeKeySpamReachesTheWindowWhileTheHotkeyIsHeld) {
    keySpamIntervalMs.store(20);
    g_HoldModeKeySpam.store(true);
    Start();

    user_.Key(kXkF9, true);
    ASSERT_TRUE(window_.WaitFor(KeyPress, kXkSpace, 3, 5000ms)) << "the spammed keys reach the window";
    EXPECT_TRUE(isKeySpamming.load());
    user_.Key(kXkF9, false);
    ASSERT_TRUE(WaitUntil([] { return !isKeySpamming.load(); }, 3000ms)) << "releasing the hotkey stops it";
    size_t presses = 0;
    EXPECT_TRUE(WaitUntilSteady([&] { return window_.Count(KeyPress, kXkSpace); }, presses)) << "spamming stopped";
    EXPECT_EQ(window_.Count(KeyPress, kXkF9), 0u) << "the hotkey and its repeats never reach the window";
}

TEST_F(InputTapDisplay, HeldKeysNeverFreezeTheKeyboard) {
    Start();
    // A held hotkey: its repeats are swallowed with it.
    user_.Key(kXkF6, true);
    std::this_thread::sleep_for(1200ms);
    user_.Key(kXkF6, false);
    ASSERT_TRUE(WaitUntil([] { return isAutoClicking.load(); }, 3000ms));
    user_.Tap(kXkF6);
    ASSERT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }, 3000ms));
    user_.Tap(kXkA);
    ASSERT_TRUE(window_.WaitFor(KeyRelease, kXkA, 1, 3000ms));
    EXPECT_EQ(window_.Count(KeyPress, kXkF6), 0u);

    // A grabbed key that is passed on (the hotkeys are locked): held, it repeats at the window.
    g_HotkeyLockEnabled.store(true);
    g_HotkeysUnlocked.store(false);
    user_.Key(kXkF6, true);
    std::this_thread::sleep_for(1200ms);
    user_.Key(kXkF6, false);
    ASSERT_TRUE(window_.WaitFor(KeyRelease, kXkF6, 1, 3000ms));
    EXPECT_GE(window_.Count(KeyPress, kXkF6), 1u);
    EXPECT_FALSE(isAutoClicking.load());
    user_.Tap(kXkA);
    EXPECT_TRUE(window_.WaitFor(KeyRelease, kXkA, 2, 3000ms)) << "the keyboard still works";
}

TEST_F(InputTapDisplay, HotkeyGrabbedByAnotherClientStillWorks) {
    // Another program already holds F6 on the root window.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {0};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
    XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
    ASSERT_EQ(XIGrabKeycode(other, XIAllMasterDevices, kXkF6, DefaultRootWindow(other), XIGrabModeAsync,
                            XIGrabModeAsync, False, &mask, 1, &any),
              0);
    XSync(other, False);
    autoClickIntervalMs.store(20);
    Start();

    user_.Tap(kXkF6);
    EXPECT_TRUE(WaitUntil([] { return isAutoClicking.load(); }, 5000ms));
    user_.Tap(kXkF6);
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }, 5000ms));
    XCloseDisplay(other);
}

TEST_F(InputTapDisplay, LocationPickTakesTheUsersNextLeftPressNotOurs) {
    Start();
    isPickingLocation.store(true);
    MacInputTapHotkeySettingsChanged();  // as "pickLocation" does
    ASSERT_TRUE(WaitUntilTapWaits()) << "the tap follows the flag with its grabs";

    user_.MoveTo(150, 150);
    MacMouseButton(0, true, 1);
    MacMouseButton(0, false, 1);
    ASSERT_TRUE(window_.WaitFor(ButtonRelease, 1, 1, 3000ms)) << "our own click is replayed to the window";
    EXPECT_TRUE(isPickingLocation.load()) << "our own click never completes a pick";

    user_.MoveTo(250, 200);
    user_.Click(1);
    ASSERT_TRUE(WaitUntil([] { return !isPickingLocation.load(); }, 3000ms));
    EXPECT_EQ(autoClickFixedX.load(), 250);
    EXPECT_EQ(autoClickFixedY.load(), 200);
    EXPECT_EQ(autoClickLocationMode.load(), 1);
    EXPECT_TRUE(window_.WaitFor(ButtonRelease, 1, 2, 3000ms)) << "the picking click's release reaches the window";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(window_.Count(ButtonPress, 1), 1u) << "the picking press is swallowed";

    user_.Click(1);
    EXPECT_TRUE(window_.WaitFor(ButtonPress, 1, 2, 3000ms)) << "after the pick, clicks pass again";
}

TEST_F(InputTapDisplay, ReassignmentTakesTheNextKeyAndTheGrabsFollow) {
    autoClickIntervalMs.store(20);
    Start();
    BindReassignKey("auto");
    ASSERT_TRUE(WaitUntilTapWaits()) << "the tap follows the flag with its grabs";

    user_.Tap(kXkB);
    // The capture ends with the flag cleared and the tap told, which it follows with its grabs.
    ASSERT_TRUE(WaitUntil([] { return vkAutoClicker.load() == 66 && currentReassign.load() == 0; }, 3000ms));
    ASSERT_TRUE(WaitUntilTapWaits());
    user_.Tap(kXkF6);  // no longer a hotkey: it reaches the window
    ASSERT_TRUE(window_.WaitFor(KeyRelease, kXkF6, 1, 3000ms));
    EXPECT_FALSE(isAutoClicking.load());
    EXPECT_EQ(window_.Count(KeyPress, kXkB), 0u) << "the captured key is swallowed";
    EXPECT_EQ(window_.Count(KeyRelease, kXkB), 1u) << "only its press: the release reaches the window";

    user_.Tap(kXkB);
    EXPECT_TRUE(WaitUntil([] { return isAutoClicking.load(); }, 5000ms));
    user_.Tap(kXkB);
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }, 5000ms));
    EXPECT_EQ(window_.Count(KeyPress, kXkB), 0u) << "the new hotkey is swallowed";
}

TEST_F(InputTapDisplay, ClicksOnOurOwnWindowsAreNotRecorded) {
    TestWindow own;
    ASSERT_TRUE(own.Create(600, 100, 200, 200));
    long pid = static_cast<long>(getpid());
    XChangeProperty(own.display, own.window, XInternAtom(own.display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XSync(own.display, False);
    bRecordMouseMovement.store(false);
    Start();
    MarkRecordStartTime();
    isRecording.store(true);

    user_.MoveTo(700, 200);
    user_.Click(1);
    ASSERT_TRUE(own.WaitFor(ButtonRelease, 1, 1, 3000ms)) << "the click still reaches our window";
    // The tap reads the pointer position when it handles the raw press; the user moves on once
    // it has, as a person's hand would take that long.
    ASSERT_TRUE(WaitUntilTapWaits());
    user_.MoveTo(300, 250);
    user_.Click(1);
    ASSERT_TRUE(window_.WaitFor(ButtonRelease, 1, 1, 3000ms));
    ASSERT_TRUE(WaitUntil([] { return CurrentEvents().size() >= 2; }, 5000ms));
    size_t recorded = 0;
    EXPECT_TRUE(WaitUntilSteady([] { return CurrentEvents().size(); }, recorded));
    isRecording.store(false);

    std::vector<UnifiedEvent> events = CurrentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].flags, kMouseLeftDown);
    EXPECT_EQ(events[0].x, 300);
    EXPECT_EQ(events[1].flags, kMouseLeftUp);
    own.Close();
}

// Keys typed while the recording waits for the profile lock (held here as a long edit would hold
// it) are recorded at the times they were typed, not bunched at the moment the lock came free.
TEST_F(InputTapDisplay, KeysTypedWhileTheRecordingWaitsKeepTheirSpacing) {
    bRecordMouseMovement.store(false);
    bRecordKeyboard.store(true);
    Start();
    MarkRecordStartTime();
    isRecording.store(true);
    constexpr int kKeys = 8;
    constexpr auto kGap = 60ms;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        for (int i = 0; i < kKeys; ++i) {
            user_.Key(kXkA, i % 2 == 0);
            std::this_thread::sleep_for(kGap);
        }
    }
    ASSERT_TRUE(WaitUntil([] { return CurrentEvents().size() >= size_t(kKeys); }, 5000ms));
    isRecording.store(false);
    const std::vector<UnifiedEvent> events = CurrentEvents();
    ASSERT_EQ(events.size(), size_t(kKeys));
    for (int i = 1; i < kKeys; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].down, i % 2 == 0);
        // Typed 60 ms apart; the X server's stamps have millisecond steps.
        EXPECT_GE(events[i].time - events[i - 1].time, 0.040);
    }
    EXPECT_GE(events[kKeys - 1].time - events[0].time, 0.40);
}

TEST_F(InputTapDisplay, NothingIsLeftDownAfterTheEngineStops) {
    autoClickIntervalMs.store(10);
    Start();
    user_.Tap(kXkF6);
    ASSERT_TRUE(window_.WaitFor(ButtonPress, 1, 2, 5000ms));
    MacKeyVk(65, true);
    MacKeyVk(160, true);
    MacMouseButton(1, true, 1);
    ASSERT_TRUE(window_.WaitFor(ButtonPress, 3, 1, 3000ms));

    StopEngine();
    engineRunning_ = false;

    Display* probe = XOpenDisplay(nullptr);
    ASSERT_NE(probe, nullptr);
    auto allUp = [&] {
        char keys[32];
        XQueryKeymap(probe, keys);
        for (char k : keys)
            if (k) return false;
        Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        XQueryPointer(probe, DefaultRootWindow(probe), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) == 0;
    };
    EXPECT_TRUE(WaitUntil(allUp, 3000ms));
    XCloseDisplay(probe);
}

// The record of our own posts needs no display.
TEST(LinuxOwnEvents, EachPostClaimsOneEventOfItsKindAndDetail) {
    LinuxNoteOwnPost(kOwnKeyPress, 38);
    LinuxNoteOwnPost(kOwnButtonPress, 1);
    LinuxNoteOwnPost(kOwnKeyPress, 38);
    EXPECT_FALSE(LinuxTakeOwnEvent(kOwnKeyRelease, 38));
    EXPECT_FALSE(LinuxTakeOwnEvent(kOwnKeyPress, 39));
    EXPECT_FALSE(LinuxTakeOwnEvent(kOwnButtonPress, 3));
    EXPECT_TRUE(LinuxTakeOwnEvent(kOwnButtonPress, 1));
    EXPECT_TRUE(LinuxTakeOwnEvent(kOwnKeyPress, 38));
    EXPECT_TRUE(LinuxTakeOwnEvent(kOwnKeyPress, 38));
    EXPECT_FALSE(LinuxTakeOwnEvent(kOwnKeyPress, 38)) << "a second user event is the user's";
    EXPECT_FALSE(LinuxTakeOwnEvent(kOwnButtonPress, 1));
}

TEST(LinuxOwnEvents, APostThatNeverCameBackExpires) {
    LinuxNoteOwnPost(kOwnMotion, 0);
    std::this_thread::sleep_for(1200ms);
    EXPECT_FALSE(LinuxTakeOwnEvent(kOwnMotion, 0)) << "a stale post must not claim a later user event";
}

TEST(LinuxOwnEvents, AFullRecordDropsItsOldestPost) {
    constexpr int kCapacity = 4096;
    LinuxNoteOwnPost(kOwnKeyPress, 1);
    for (int i = 0; i < kCapacity; ++i) LinuxNoteOwnPost(kOwnKeyPress, 2);
    EXPECT_FALSE(LinuxTakeOwnEvent(kOwnKeyPress, 1)) << "the oldest post made room for the newest";
    int taken = 0;
    while (LinuxTakeOwnEvent(kOwnKeyPress, 2)) ++taken;
    EXPECT_EQ(taken, kCapacity);
}

TEST(LinuxOwnEvents, ConcurrentPostersAndTakerAgree) {
    constexpr int kPerThread = 2000;
    std::thread a([] { for (int i = 0; i < kPerThread; ++i) LinuxNoteOwnPost(kOwnKeyPress, 10); });
    std::thread b([] { for (int i = 0; i < kPerThread; ++i) LinuxNoteOwnPost(kOwnButtonPress, 1); });
    a.join();
    b.join();
    int keys = 0, buttons = 0;
    while (LinuxTakeOwnEvent(kOwnKeyPress, 10)) ++keys;
    while (LinuxTakeOwnEvent(kOwnButtonPress, 1)) ++buttons;
    EXPECT_EQ(keys, kPerThread);
    EXPECT_EQ(buttons, kPerThread);
}

}  // namespace
