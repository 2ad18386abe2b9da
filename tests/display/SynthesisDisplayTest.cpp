// Input synthesis against a real X server: a plain Xlib window of the test's own receives
// what the synthesis layer posts.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/mac/MacInput.h"
#include "platform/mac/MacKeys.h"
#include "support/XServer.h"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

struct Received {
    int type;
    unsigned int detail;  // button or keycode
    int x, y;
    unsigned int state;
};

class SynthesisDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartTestXServer(server_));
        display_ = XOpenDisplay(server_.display.c_str());
        ASSERT_NE(display_, nullptr);
        XSetWindowAttributes attributes{};
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask | PointerMotionMask;
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 640, 480, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWEventMask | CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        XSync(display_, False);
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        MacInputInit();
    }

    void TearDown() override {
        if (display_) XCloseDisplay(display_);
        StopTestXServer(server_);
    }

    // Events of the given types that reach the window, until count arrived or 5 s passed.
    std::vector<Received> Collect(size_t count, std::vector<int> types) {
        std::vector<Received> out;
        auto end = std::chrono::steady_clock::now() + 5s;
        while (out.size() < count && std::chrono::steady_clock::now() < end) {
            if (XPending(display_) == 0) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            XEvent e;
            XNextEvent(display_, &e);
            if (std::find(types.begin(), types.end(), e.type) == types.end()) continue;
            if (e.type == ButtonPress || e.type == ButtonRelease) {
                out.push_back({e.type, e.xbutton.button, e.xbutton.x, e.xbutton.y, e.xbutton.state});
            } else if (e.type == KeyPress || e.type == KeyRelease) {
                out.push_back({e.type, e.xkey.keycode, e.xkey.x, e.xkey.y, e.xkey.state});
            } else if (e.type == MotionNotify) {
                out.push_back({e.type, 0, e.xmotion.x, e.xmotion.y, e.xmotion.state});
            }
        }
        return out;
    }

    // Keys and buttons down, as another client sees them.
    std::vector<int> KeysDown() {
        char keys[32];
        XQueryKeymap(display_, keys);
        std::vector<int> down;
        for (int k = 0; k < 256; ++k)
            if (keys[k / 8] & (1 << (k % 8))) down.push_back(k);
        return down;
    }
    unsigned int ButtonsDown() {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    }

    TestXServer server_;
    Display* display_ = nullptr;
    Window window_ = 0;
};

TEST_F(SynthesisDisplay, ButtonsArriveAtThePointerWithTheirXNumbers) {
    MacMoveMouseTo(50, 60);
    MacMouseButton(0, true, 1);
    MacMouseButton(0, false, 1);
    MacMoveMouseTo(300, 200);
    MacMouseButton(1, true, 1);
    MacMouseButton(1, false, 1);
    MacMouseButton(7, true, 1);
    MacMouseButton(7, false, 1);
    std::vector<Received> got = Collect(6, {ButtonPress, ButtonRelease});
    ASSERT_EQ(got.size(), 6u);
    struct Want {
        int type;
        unsigned int button;
        int x, y;
    };
    const Want want[] = {{ButtonPress, 1, 50, 60},   {ButtonRelease, 1, 50, 60},   {ButtonPress, 3, 300, 200},
                         {ButtonRelease, 3, 300, 200}, {ButtonPress, 2, 300, 200}, {ButtonRelease, 2, 300, 200}};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << i;
        EXPECT_EQ(got[i].detail, want[i].button) << i;
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
    }
}

TEST_F(SynthesisDisplay, MovesWhileAButtonIsHeldAreDrags) {
    MacMoveMouseTo(10, 10);
    MacMouseButton(0, true, 1);
    MacMoveMouseTo(100, 120);
    MacMouseButton(0, false, 1);
    MacMoveMouseTo(200, 220);
    std::vector<Received> got = Collect(3, {MotionNotify});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].x, 100);
    EXPECT_TRUE(got[1].state & Button1Mask) << "the move with the left button held is a drag";
    EXPECT_EQ(got[2].x, 200);
    EXPECT_FALSE(got[2].state & Button1Mask);
}

TEST_F(SynthesisDisplay, PointerPositionAndRelativeMoves) {
    MacMoveMouseTo(123, 45);
    int x = -1, y = -1;
    MacCursorPosition(x, y);
    EXPECT_EQ(x, 123);
    EXPECT_EQ(y, 45);
    MacMoveMouseBy(10, -5);
    MacCursorPosition(x, y);
    EXPECT_EQ(x, 133);
    EXPECT_EQ(y, 40);
    MacMoveMouseTo(-100000, 2000000000);
    MacCursorPosition(x, y);
    EXPECT_EQ(x, 0) << "held at the screen edge";
    EXPECT_EQ(y, 1023);
}

TEST_F(SynthesisDisplay, WheelNotchesAndAccumulatedPixels) {
    MacMoveMouseTo(20, 20);
    MacScroll(120);
    MacScroll(-240);
    MacScroll(0);
    MacScroll(60);
    MacScroll(60);
    std::vector<Received> got = Collect(4, {ButtonPress});
    std::vector<unsigned int> buttons;
    for (const Received& r : got) buttons.push_back(r.detail);
    EXPECT_EQ(buttons, (std::vector<unsigned int>{4, 5, 5, 4}));
}

TEST_F(SynthesisDisplay, KeysArriveByTheirXKeycodesAndKeysWithoutACodeAreSkipped) {
    MacKeyVk(134, true);  // F23: no key code
    MacKeyVk(300, true);
    MacKeyVk(65, true);
    MacKeyVk(65, false);
    MacKeyVk(16, true);  // Shift, as the left Shift key
    MacKeyVk(16, false);
    MacKeyVk(117, true);  // F6
    MacKeyVk(117, false);
    std::vector<Received> got = Collect(6, {KeyPress, KeyRelease});
    std::vector<unsigned int> keycodes;
    for (const Received& r : got) keycodes.push_back(r.detail);
    EXPECT_EQ(keycodes, (std::vector<unsigned int>{38, 38, 50, 50, 72, 72}));
    EXPECT_EQ(got.front().type, KeyPress);
}

TEST_F(SynthesisDisplay, NothingStaysDownAfterReleasingAllHeldInput) {
    MacMoveMouseTo(30, 30);
    MacKeyVk(160, true);
    MacKeyVk(65, true);
    MacKeyVk(66, true);
    MacKeyVk(66, false);
    MacMouseButton(0, true, 1);
    MacMouseButton(2, true, 1);
    ASSERT_EQ(Collect(6, {KeyPress, KeyRelease, ButtonPress}).size(), 6u);
    EXPECT_EQ(KeysDown(), (std::vector<int>{38, 50}));
    EXPECT_EQ(ButtonsDown(), static_cast<unsigned int>(Button1Mask | Button2Mask));

    MacReleaseAllHeldInput();
    ASSERT_EQ(Collect(4, {KeyRelease, ButtonRelease}).size(), 4u);
    EXPECT_TRUE(KeysDown().empty());
    EXPECT_EQ(ButtonsDown(), 0u);
    EXPECT_EQ(g_HeldButtons.load(), 0u);
}

bool SetLayout(const TestXServer& server, const char* layout) {
    std::string command = "setxkbmap -display " + server.display + " " + layout + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string NameOffUiThread(int vk) {
    std::string name;
    std::thread([&] { name = MacKeyName(vk); }).join();
    return name;
}

TEST_F(SynthesisDisplay, KeyNamesFollowTheServerLayoutAndItsChanges) {
    ASSERT_TRUE(SetLayout(server_, "fr"));
    EXPECT_EQ(MacKeyName(65), "Q");
    EXPECT_EQ(MacKeyName(50), "\xC3\x89");
    MacKeysWatchLayout();
    EXPECT_EQ(NameOffUiThread(65), "Q");

    ASSERT_TRUE(SetLayout(server_, "de"));
    // The notice arrives on the UI thread's main loop.
    auto end = std::chrono::steady_clock::now() + 5s;
    while (NameOffUiThread(89) != "Z" && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(NameOffUiThread(89), "Z");
    EXPECT_EQ(NameOffUiThread(65), "A");
    EXPECT_EQ(MacKeyName(186), "\xC3\x96");
}

}  // namespace
