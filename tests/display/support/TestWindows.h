// X helpers shared by display tests and display benchmarks: who owns a window, what it shows,
// a window of the test's own that counts the button presses it gets, and the user's keys.
// Header-only.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace xtest {

// The user's key sym pressed and released from d's connection, with Control held around it when
// withControl.
inline void TapKey(Display* d, KeySym sym, bool withControl = false) {
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    if (withControl) XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
    if (withControl) XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
}

// The user's key sym pressed from d's connection and released after hold.
inline void HoldKey(Display* d, KeySym sym, std::chrono::milliseconds hold) {
    const KeyCode code = XKeysymToKeycode(d, sym);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(hold);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
}

// The keycodes that the X server reports down (XQueryKeymap).
inline std::vector<int> KeysDown(Display* d) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::vector<int> down;
    for (int code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) down.push_back(code);
    return down;
}

// The window's _NET_WM_PID; 0 when it has none.
inline long WindowPid(Display* d, Window w) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success && data && count == 1)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// The root window's _NET_ACTIVE_WINDOW; 0 when there is none.
inline Window ActiveWindow(Display* d) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success && data && count == 1)
        active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return active;
}

inline unsigned long PixelAt(Display* d, Window w, int x, int y) {
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

// The pixels of a rectangle of d's screen, in root coordinates, as one text to compare; empty when
// it cannot be read.
inline std::string ScreenPixels(Display* d, int x, int y, int w, int h) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return "";
    std::string pixels;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) pixels += std::to_string(XGetPixel(image, col, row) & 0xffffff) + ",";
    XDestroyImage(image);
    return pixels;
}

// The shown window holds more than one colour: a web view in it has drawn its page.
inline bool WindowIsDrawn(Display* d, Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable || attrs.width < 2 || attrs.height < 2)
        return false;
    XImage* image = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool varied = false;
    for (int y = 0; y < attrs.height && !varied; y += 3)
        for (int x = 0; x < attrs.width && !varied; x += 3) varied = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return varied;
}

// An override-redirect white window on d; TakePresses reads (and drops) d's queued events.
struct PressTarget {
    Display* display = nullptr;
    Window window = 0;

    void Create(Display* d, int x, int y, int w, int h) {
        display = d;
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = WhitePixel(d, DefaultScreen(d));
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask;
        window = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                               CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
        XMapRaised(d, window);
        XSync(d, False);
    }
    void Destroy() {
        if (window) XDestroyWindow(display, window);
        window = 0;
    }
    // Button presses that reached the window since the last call.
    int TakePresses() {
        if (!window) return 0;
        XSync(display, False);
        int presses = 0;
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ButtonPress && e.xbutton.window == window) ++presses;
        }
        return presses;
    }
};

}  // namespace xtest
