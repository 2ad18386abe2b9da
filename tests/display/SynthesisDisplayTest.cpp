// Input synthesis against a real X server: a plain Xlib window of the test's own receives
// what the synthesis layer posts.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/mac/MacInput.h"
#include "platform/mac/MacKeys.h"
#include "support/XServer.h"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/XKBlib.h>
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

    // Events of the given types that reach the window, until count arrived or 20 s passed.
    std::vector<Received> Collect(size_t count, std::vector<int> types) {
        std::vector<Received> out;
        auto end = std::chrono::steady_clock::now() + 20s;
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

// What each virtual key is, as the keysym a US layout gives that key (at any of its levels).
// The Mac keyboard has one key for several virtual keys: Help is the Help key where a PC
// keyboard has Insert, and Clear the keypad's Clear key where a PC keyboard has Num Lock.
// F13 to F20 carry launcher keysyms in the standard keymap, so they are named by their XKB key.
struct KeyIdentity {
    int vk;
    const char* keysym;   // nullptr: check the key name instead
    const char* keyName;  // XKB key name, for keys without a keysym of their own
};
const KeyIdentity kKeyIdentities[] = {
    {8, "BackSpace"}, {9, "Tab"}, {13, "Return"},
    {16, "Shift_L"}, {160, "Shift_L"}, {161, "Shift_R"},
    {17, "Control_L"}, {162, "Control_L"}, {163, "Control_R"},
    {18, "Alt_L"}, {164, "Alt_L"}, {165, "Alt_R"},
    {91, "Super_L"}, {92, "Super_R"}, {20, "Caps_Lock"}, {27, "Escape"}, {32, "space"},
    {33, "Prior"}, {34, "Next"}, {35, "End"}, {36, "Home"},
    {37, "Left"}, {38, "Up"}, {39, "Right"}, {40, "Down"},
    {45, "Insert"}, {47, "Insert"}, {46, "Delete"}, {12, "Num_Lock"}, {144, "Num_Lock"},
    {48, "0"}, {49, "1"}, {50, "2"}, {51, "3"}, {52, "4"}, {53, "5"}, {54, "6"}, {55, "7"}, {56, "8"}, {57, "9"},
    {65, "a"}, {66, "b"}, {67, "c"}, {68, "d"}, {69, "e"}, {70, "f"}, {71, "g"}, {72, "h"}, {73, "i"},
    {74, "j"}, {75, "k"}, {76, "l"}, {77, "m"}, {78, "n"}, {79, "o"}, {80, "p"}, {81, "q"}, {82, "r"},
    {83, "s"}, {84, "t"}, {85, "u"}, {86, "v"}, {87, "w"}, {88, "x"}, {89, "y"}, {90, "z"},
    {96, "KP_0"}, {97, "KP_1"}, {98, "KP_2"}, {99, "KP_3"}, {100, "KP_4"},
    {101, "KP_5"}, {102, "KP_6"}, {103, "KP_7"}, {104, "KP_8"}, {105, "KP_9"},
    {106, "KP_Multiply"}, {107, "KP_Add"}, {109, "KP_Subtract"}, {110, "KP_Decimal"}, {111, "KP_Divide"},
    {112, "F1"}, {113, "F2"}, {114, "F3"}, {115, "F4"}, {116, "F5"}, {117, "F6"},
    {118, "F7"}, {119, "F8"}, {120, "F9"}, {121, "F10"}, {122, "F11"}, {123, "F12"},
    {124, nullptr, "FK13"}, {125, nullptr, "FK14"}, {126, nullptr, "FK15"}, {127, nullptr, "FK16"},
    {128, nullptr, "FK17"}, {129, nullptr, "FK18"}, {130, nullptr, "FK19"}, {131, nullptr, "FK20"},
    {173, "XF86AudioMute"}, {174, "XF86AudioLowerVolume"}, {175, "XF86AudioRaiseVolume"},
    {186, "semicolon"}, {187, "equal"}, {188, "comma"}, {189, "minus"}, {190, "period"}, {191, "slash"},
    {192, "grave"}, {219, "bracketleft"}, {220, "backslash"}, {221, "bracketright"}, {222, "apostrophe"},
    {226, "less"},
};

TEST_F(SynthesisDisplay, EveryVirtualKeyOfTheTableReachesTheKeyItStandsFor) {
    // Xvfb's keymap is the evdev one with the US layout.
    std::vector<int> known;
    for (const KeyIdentity& k : kKeyIdentities) known.push_back(k.vk);
    for (int vk = 0; vk < 256; ++vk) {
        const bool inTable = VkToMacKeyCode(vk) >= 0;
        EXPECT_EQ(inTable, std::find(known.begin(), known.end(), vk) != known.end()) << "vk " << vk;
    }
    XkbDescPtr keymap = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
    ASSERT_NE(keymap, nullptr);
    ASSERT_EQ(XkbGetNames(display_, XkbKeyNamesMask, keymap), Success);
    for (const KeyIdentity& k : kKeyIdentities) {
        MacKeyVk(k.vk, true);
        MacKeyVk(k.vk, false);
        const std::vector<Received> got = Collect(2, {KeyPress, KeyRelease});
        ASSERT_EQ(got.size(), 2u) << "vk " << k.vk;
        const unsigned int keycode = got[0].detail;
        EXPECT_EQ(got[1].detail, keycode) << "vk " << k.vk;
        if (!k.keysym) {
            EXPECT_EQ(std::string(keymap->names->keys[keycode].name, strnlen(keymap->names->keys[keycode].name, XkbKeyNameLength)),
                      k.keyName)
                << "vk " << k.vk;
            continue;
        }
        std::vector<std::string> levels;
        for (int level = 0; level < XkbKeyGroupWidth(keymap, keycode, 0); ++level) {
            const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, level);
            if (const char* name = XKeysymToString(sym)) levels.push_back(name);
        }
        EXPECT_NE(std::find(levels.begin(), levels.end(), k.keysym), levels.end())
            << "vk " << k.vk << " reached keycode " << keycode << ", which is not " << k.keysym;
    }
    XkbFreeKeyboard(keymap, 0, True);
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
    auto end = std::chrono::steady_clock::now() + 20s;
    while (NameOffUiThread(89) != "Z" && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(NameOffUiThread(89), "Z");
    EXPECT_EQ(NameOffUiThread(65), "A");
    EXPECT_EQ(MacKeyName(186), "\xC3\x96");
}

}  // namespace
