// The topmost client window at a point, on a connection of its own so any thread may ask.
#include <cmath>
#include <deque>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/linux/LinuxScreenOrigin.h"
#include "platform/mac/MacPlatform.h"

namespace {

std::mutex g_PointMutex;
Display* g_PointDisplay = nullptr;

bool HasWmState(Display* display, Window window, Atom wmState) {
    Atom type = None;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                       &count, &after, &data);
    if (data) XFree(data);
    return type != None;
}

// The client under a toplevel (a window manager's frame): the first window, breadth first,
// that carries WM_STATE.
Window ClientOf(Display* display, Window top) {
    Atom wmState = XInternAtom(display, "WM_STATE", False);
    std::deque<Window> queue{top};
    while (!queue.empty()) {
        Window w = queue.front();
        queue.pop_front();
        if (HasWmState(display, w, wmState)) return w;
        Window root, parent;
        Window* children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &n) && children) {
            queue.insert(queue.end(), children, children + n);
            XFree(children);
        }
    }
    return top;
}

}  // namespace

int64_t MacWindowNumberAt(double x, double y) {
    std::lock_guard<std::mutex> lock(g_PointMutex);
    if (!g_PointDisplay) g_PointDisplay = XOpenDisplay(nullptr);
    Display* display = g_PointDisplay;
    if (!display || !(std::fabs(x) < 1e9) || !(std::fabs(y) < 1e9)) return 0;
    Window root = DefaultRootWindow(display);
    // The grab keeps every window we look at alive until we are done: no request can meet a
    // destroyed window, so none can raise an X error.
    XGrabServer(display);
    int ox, oy;
    LinuxScreenOrigin(display, ox, oy);
    int rx = static_cast<int>(std::lround(x)) + ox;
    int ry = static_cast<int>(std::lround(y)) + oy;
    int cx, cy;
    Window top = None;
    Window result = None;
    if (XTranslateCoordinates(display, root, root, rx, ry, &cx, &cy, &top) && top != None)
        result = ClientOf(display, top);
    XUngrabServer(display);
    XFlush(display);
    return static_cast<int64_t>(result);
}
