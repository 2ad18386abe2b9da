// Key codes and layout text on X11: the macOS <-> X keycode table, the level-0 text of a key
// from the server's XKB keymap, and layout-change notices on the GLib main loop.
#include "platform/mac/MacKeys.h"

#include "platform/linux/LinuxKeycodes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <array>
#include <glib-unix.h>
#include <glib.h>
#include <xkbcommon/xkbcommon.h>

namespace {

struct MacToX {
    int keyCode;
    int xKeycode;
};

// macOS key code -> evdev keycode + 8.
constexpr MacToX kMacToX[] = {
    {0, 38}, {1, 39}, {2, 40}, {3, 41}, {4, 43}, {5, 42}, {6, 52}, {7, 53}, {8, 54}, {9, 55},
    {10, 94}, {11, 56}, {12, 24}, {13, 25}, {14, 26}, {15, 27}, {16, 29}, {17, 28}, {18, 10},
    {19, 11}, {20, 12}, {21, 13}, {22, 15}, {23, 14}, {24, 21}, {25, 18}, {26, 16}, {27, 20},
    {28, 17}, {29, 19}, {30, 35}, {31, 32}, {32, 30}, {33, 34}, {34, 31}, {35, 33}, {36, 36},
    {37, 46}, {38, 44}, {39, 48}, {40, 45}, {41, 47}, {42, 51}, {43, 59}, {44, 61}, {45, 57},
    {46, 58}, {47, 60}, {48, 23}, {49, 65}, {50, 49}, {51, 22}, {53, 9}, {54, 134}, {55, 133},
    {56, 50}, {57, 66}, {58, 64}, {59, 37}, {60, 62}, {61, 108}, {62, 105},
    {64, 195}, {65, 91}, {67, 63}, {69, 86}, {71, 77}, {72, 123}, {73, 122}, {74, 121},
    {75, 106}, {76, 104}, {78, 82}, {79, 196}, {80, 197}, {81, 125}, {82, 90}, {83, 87},
    {84, 88}, {85, 89}, {86, 83}, {87, 84}, {88, 85}, {89, 79}, {90, 198}, {91, 80}, {92, 81},
    {96, 71}, {97, 72}, {98, 73}, {99, 69}, {100, 74}, {101, 75}, {103, 95}, {105, 191},
    {106, 194}, {107, 192}, {109, 76}, {111, 96}, {113, 193}, {114, 118}, {115, 110},
    {116, 112}, {117, 119}, {118, 70}, {119, 115}, {120, 68}, {121, 117}, {122, 67},
    {123, 113}, {124, 114}, {125, 116}, {126, 111},
};

struct KeycodeTables {
    std::array<int, 128> macToX{};
    std::array<int, 256> xToMac;
    KeycodeTables() {
        xToMac.fill(-1);
        for (const MacToX& pair : kMacToX) {
            macToX[pair.keyCode] = pair.xKeycode;
            xToMac[pair.xKeycode] = pair.keyCode;
        }
    }
};

const KeycodeTables& Keycodes() {
    static const KeycodeTables tables;
    return tables;
}

// The UI thread's view of the keyboard: its own connection, the keymap and the group.
struct LayoutView {
    Display* display = nullptr;
    int xkbEventBase = 0;
    XkbDescPtr keymap = nullptr;
    int group = 0;
    bool tried = false;
};
LayoutView g_View;
std::function<void()> g_OnLayoutChange;

void LoadKeymap() {
    if (g_View.keymap) XkbFreeKeyboard(g_View.keymap, XkbAllComponentsMask, True);
    g_View.keymap = XkbGetMap(g_View.display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    XkbStateRec state;
    if (XkbGetState(g_View.display, XkbUseCoreKbd, &state) == Success) g_View.group = state.group;
}

bool EnsureView() {
    if (g_View.display) return g_View.keymap != nullptr;
    if (g_View.tried) return false;
    g_View.tried = true;
    int major = XkbMajorVersion, minor = XkbMinorVersion, error = 0;
    g_View.display = XkbOpenDisplay(nullptr, &g_View.xkbEventBase, &error, &major, &minor, nullptr);
    if (!g_View.display) return false;
    LoadKeymap();
    return g_View.keymap != nullptr;
}

gboolean OnKeyboardEvents(gint, GIOCondition, gpointer) {
    bool changed = false;
    while (XPending(g_View.display) > 0) {
        XEvent event;
        XNextEvent(g_View.display, &event);
        if (event.type != g_View.xkbEventBase) continue;
        const XkbEvent& xkb = reinterpret_cast<const XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbNewKeyboardNotify || xkb.any.xkb_type == XkbMapNotify) {
            LoadKeymap();
            changed = true;
        } else if (xkb.any.xkb_type == XkbStateNotify && xkb.state.group != g_View.group) {
            g_View.group = xkb.state.group;
            changed = true;
        }
    }
    if (changed && g_OnLayoutChange) g_OnLayoutChange();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int LinuxXKeycodeForMacKey(int keyCode) {
    if (keyCode < 0 || keyCode > 127) return 0;
    return Keycodes().macToX[keyCode];
}

int LinuxMacKeyForXKeycode(int xKeycode) {
    if (xKeycode < 0 || xKeycode > 255) return -1;
    return Keycodes().xToMac[xKeycode];
}

std::string MacLayoutKeyText(int keyCode) {
    int xKeycode = LinuxXKeycodeForMacKey(keyCode);
    if (xKeycode == 0 || !EnsureView()) return "";
    XkbDescPtr keymap = g_View.keymap;
    if (xKeycode < keymap->min_key_code || xKeycode > keymap->max_key_code) return "";
    int groups = XkbKeyNumGroups(keymap, xKeycode);
    if (groups <= 0) return "";
    // A key with fewer groups than the layout wraps, as the server does by default.
    int group = g_View.group % groups;
    if (XkbKeyGroupWidth(keymap, xKeycode, group) < 1) return "";
    KeySym keysym = XkbKeySymEntry(keymap, xKeycode, 0, group);
    char text[16] = {};
    if (keysym == NoSymbol || xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), text, sizeof text) <= 0) return "";
    return text;
}

void MacWatchKeyboardLayout(std::function<void()> onChange) {
    if (!EnsureView() || g_OnLayoutChange) return;
    g_OnLayoutChange = std::move(onChange);
    XkbSelectEvents(g_View.display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    XkbSelectEventDetails(g_View.display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    XFlush(g_View.display);
    g_unix_fd_add(ConnectionNumber(g_View.display), G_IO_IN, OnKeyboardEvents, nullptr);
}
