// The topmost client window at a point, on a connection of its own so any thread may ask.
#include <cmath>
#include <deque>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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

void PrimaryOrigin(Display* display, Window root, int& x, int& y) {
    x = y = 0;
    int event, error;
    if (!XRRQueryExtension(display, &event, &error)) return;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) return;
    RROutput primary = XRRGetOutputPrimary(display, root);
    RRCrtc crtc = 0;
    for (int i = 0; i < resources->noutput && !crtc; ++i) {
        if (primary && resources->outputs[i] != primary) continue;
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (info) {
            crtc = info->crtc;
            XRRFreeOutputInfo(info);
        }
    }
    if (!crtc && resources->ncrtc > 0) crtc = resources->crtcs[0];
    if (crtc) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, crtc);
        if (info) {
            x = info->x;
            y = info->y;
            XRRFreeCrtcInfo(info);
        }
    }
    XRRFreeScreenResources(resources);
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
    PrimaryOrigin(display, root, ox, oy);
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
