// Input synthesis on X11: XTest on a connection of its own. Every post is flushed at once and
// never waits for a reply. X has no click count or drag event: clients count clicks
// themselves, and a move while an XTest button is held is a drag.
#include "platform/mac/MacInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/linux/LinuxKeycodes.h"
#include "platform/linux/LinuxOwnEvents.h"
#include "platform/linux/LinuxScreenOrigin.h"
#include "platform/mac/MacKeys.h"

namespace {

// One wheel event of a macro never posts more notches than this; a wheel value from a file
// could otherwise tie the X server up with millions of button events.
constexpr int kMaxNotchesPerScroll = 1000;

struct Poster {
    std::mutex m;
    bool initialised = false;
    Display* display = nullptr;
    // Root coordinates of the ScreenPoint origin (LinuxScreenOrigin).
    int originX = 0, originY = 0;
    int pendingWheelPixels = 0;
    bool hasRandr = false;
};

Poster& P() {
    static Poster poster;
    return poster;
}

void FindPrimaryOrigin(Poster& p) { LinuxScreenOrigin(p.display, p.originX, p.originY); }

// The connection asked for RandR change notices only: any queued event means the screen
// layout changed. Reads without blocking, so a post stays free of round trips.
void FollowScreenChanges(Poster& p) {
    if (!p.hasRandr || XEventsQueued(p.display, QueuedAfterReading) == 0) return;
    while (XPending(p.display) > 0) {
        XEvent event;
        XNextEvent(p.display, &event);
    }
    FindPrimaryOrigin(p);
}

// X positions travel as 16-bit values.
int ClampToWire(long long v) { return static_cast<int>(std::clamp<long long>(v, -32768, 32767)); }

int XButtonOf(int button) { return button == 0 ? 1 : button == 1 ? 3 : 2; }

void PostButton(Poster& p, unsigned int xButton, bool down) {
    LinuxNoteOwnPost(down ? kOwnButtonPress : kOwnButtonRelease, static_cast<int>(xButton));
    XTestFakeButtonEvent(p.display, xButton, down ? True : False, CurrentTime);
}

}  // namespace

void MacInputInit() {
    Poster& p = P();
    std::lock_guard<std::mutex> lock(p.m);
    if (p.initialised) return;
    p.initialised = true;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        return;
    }
    p.display = display;
    int randrEvents = 0, randrErrors = 0;
    p.hasRandr = XRRQueryExtension(display, &randrEvents, &randrErrors);
    if (p.hasRandr) {
        XRRSelectInput(display, DefaultRootWindow(display), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                                                                RROutputChangeNotifyMask);
        FindPrimaryOrigin(p);
    }
}

void MacMouseButton(int button, bool down, int clickCount) {
    Poster& p = P();
    std::lock_guard<std::mutex> lock(p.m);
    if (!p.display) return;
    uint32_t bit = MacHeldButtonBit(button);
    if (down) {
        g_HeldButtons.fetch_or(bit);
    } else {
        g_HeldButtons.fetch_and(~bit);
    }
    PostButton(p, XButtonOf(button), down);
    XFlush(p.display);
}

void MacMouseClick(int button, int clickCount) {
    Poster& p = P();
    std::lock_guard<std::mutex> lock(p.m);
    if (!p.display) return;
    uint32_t bit = MacHeldButtonBit(button);
    g_HeldButtons.fetch_or(bit);
    g_HeldButtons.fetch_and(~bit);
    PostButton(p, XButtonOf(button), true);
    PostButton(p, XButtonOf(button), false);
    XFlush(p.display);
}

void MacMoveMouseTo(int x, int y) {
    Poster& p = P();
    std::lock_guard<std::mutex> lock(p.m);
    if (!p.display) return;
    FollowScreenChanges(p);
    LinuxNoteOwnPost(kOwnMotion, 0);
    XTestFakeMotionEvent(p.display, DefaultScreen(p.display), ClampToWire(static_cast<long long>(x) + p.originX),
                         ClampToWire(static_cast<long long>(y) + p.originY), CurrentTime);
    XFlush(p.display);
}

void MacMoveMouseBy(int dx, int dy) {
    Poster& p = P();
    std::lock_guard<std::mutex> lock(p.m);
    if (!p.display) return;
    LinuxNoteOwnPost(kOwnMotion, 0);
    XTestFakeRelativeMotionEvent(p.display, ClampToWire(dx), ClampToWire(dy), CurrentTime);
    XFlush(p.display);
}

void MacCursorPosition(int& x, int& y) {
    x = 0;
    y = 0;
    Poster& p = P();
    std::lock_guard<std::mutex> lock(p.m);
    if (!p.display) return;
    FollowScreenChanges(p);
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(p.display, DefaultRootWindow(p.display), &root, &child, &rootX, &rootY, &winX, &winY, &mask)) {
        return;
    }
    x = rootX - p.originX;
    y = rootY - p.originY;
}

void MacScroll(int delta) {
    Poster& p = P();
    std::lock_guard<std::mutex> lock(p.m);
    if (!p.display) return;
    MacScrollAmount amount = MacScrollUnits(delta);
    int notches = amount.lines ? amount.value : MacTakeScrollNotches(p.pendingWheelPixels, amount.value);
    // Button 4 scrolls up (away from the user), 5 down.
    unsigned int xButton = notches > 0 ? 4 : 5;
    int count = std::min(std::abs(static_cast<long long>(notches)), static_cast<long long>(kMaxNotchesPerScroll));
    for (int i = 0; i < count; ++i) {
        PostButton(p, xButton, true);
        PostButton(p, xButton, false);
    }
    XFlush(p.display);
}

void MacKeyVk(int vk, bool down) {
    int keyCode = VkToMacKeyCode(vk);
    if (keyCode < 0) return;
    int xKeycode = LinuxXKeycodeForMacKey(keyCode);
    if (xKeycode == 0) return;
    Poster& p = P();
    std::lock_guard<std::mutex> lock(p.m);
    if (!p.display) return;
    MacNoteHeldKey(keyCode, down);
    LinuxNoteOwnPost(down ? kOwnKeyPress : kOwnKeyRelease, xKeycode);
    XTestFakeKeyEvent(p.display, static_cast<unsigned int>(xKeycode), down ? True : False, CurrentTime);
    XFlush(p.display);
}
