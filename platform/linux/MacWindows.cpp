// Window operations on the GDK X11 surface of a GtkWindow. GTK 4 has no move, stacking or
// activation calls, so those go through Xlib on the window's X id, inside GDK error traps.
// Positions cross as ScreenPoints: X root coordinates less the origin of LinuxScreenOrigin.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/LinuxScreenOrigin.h"
#include "platform/linux/MacWindowsX11.h"
#include "platform/mac/MacPlatform.h"

namespace {

struct Extents {
    long left = 0, right = 0, top = 0, bottom = 0;
};

Extents FrameExtents(Display* display, Window xid) {
    Extents e;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom atom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    if (XGetWindowProperty(display, xid, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success && data && count == 4 && format == 32) {
        auto* v = reinterpret_cast<unsigned long*>(data);
        e = {static_cast<long>(v[0]), static_cast<long>(v[1]), static_cast<long>(v[2]),
             static_cast<long>(v[3])};
    }
    if (data) XFree(data);
    return e;
}

bool HasWindowManager(Display* display) {
    Atom atom = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1, False,
                                    XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                 data && count == 1;
    if (data) XFree(data);
    return found;
}

void SendRootMessage(Display* display, Window xid, const char* name, long a0, long a1, long a2) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, name, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = a0;
    event.xclient.data.l[1] = a1;
    event.xclient.data.l[2] = a2;
    event.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// The window's frame in root coordinates with its decoration extents.
bool ReadFrame(Display* display, Window xid, ScreenRect& frame, Extents& extents) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, xid, &attrs)) return false;
    int rx = 0, ry = 0;
    Window child;
    if (!XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &rx, &ry, &child))
        return false;
    extents = FrameExtents(display, xid);
    frame.x = static_cast<int>(rx - extents.left);
    frame.y = static_cast<int>(ry - extents.top);
    frame.w = static_cast<int>(attrs.width + extents.left + extents.right);
    frame.h = static_cast<int>(attrs.height + extents.top + extents.bottom);
    return true;
}

// A window manager that has not managed the window yet knows its decoration only once asked.
Extents AwaitFrameExtents(Display* display, Window xid) {
    Extents e = FrameExtents(display, xid);
    if (e.left || e.right || e.top || e.bottom || !HasWindowManager(display)) return e;
    SendRootMessage(display, xid, "_NET_REQUEST_FRAME_EXTENTS", 0, 0, 0);
    XFlush(display);
    Atom atom = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool set = XGetWindowProperty(display, xid, atom, 0, 4, False, XA_CARDINAL, &type, &format,
                                      &count, &after, &data) == Success && data && count == 4;
        if (data) XFree(data);
        if (set) return FrameExtents(display, xid);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return e;
}

// Moves and sizes the frame (root coordinates), then waits briefly until the server shows it,
// so a placement read right after sees the new frame as it would on a synchronous platform.
void ApplyFrame(GtkWindow* window, Display* display, Window xid, const ScreenRect& frame) {
    Extents e = AwaitFrameExtents(display, xid);
    int w = std::max(1, static_cast<int>(frame.w - e.left - e.right));
    int h = std::max(1, static_cast<int>(frame.h - e.top - e.bottom));
    int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    // GTK keeps the size it computes from the default size; keep both in step.
    gtk_window_set_default_size(window, w / scale, h / scale);
    // With the default north-west gravity a window manager puts the frame's corner at the
    // requested position; without one the window itself goes there (it has no frame).
    XMoveResizeWindow(display, xid, frame.x, frame.y, static_cast<unsigned>(w),
                      static_cast<unsigned>(h));
    XSync(display, False);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
        ScreenRect now;
        Extents ne;
        if (!ReadFrame(display, xid, now, ne)) break;
        if (now.x == frame.x && now.y == frame.y && now.w == frame.w && now.h == frame.h) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void SetAboveNow(Display* display, Window xid, bool on) {
    const long kRemove = 0, kAdd = 1;
    SendRootMessage(display, xid, "_NET_WM_STATE", on ? kAdd : kRemove,
                    static_cast<long>(XInternAtom(display, "_NET_WM_STATE_ABOVE", False)), 0);
    if (on) XRaiseWindow(display, xid);
    XFlush(display);
}

}  // namespace

GtkWindow* AsGtkWindow(WindowHandle window) {
    if (!window || !GTK_IS_WINDOW(window)) return nullptr;
    return GTK_WINDOW(window);
}

bool X11WindowOf(GtkWindow* window, Display*& display, Window& xid) {
    if (!window) return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface) {
        gtk_widget_realize(GTK_WIDGET(window));
        surface = gtk_native_get_surface(GTK_NATIVE(window));
    }
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
    display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    xid = gdk_x11_surface_get_xid(surface);
    return display && xid;
}

ScreenLayout CurrentScreenLayout(GdkDisplay* display) {
    ScreenLayout layout;
    if (!display || !GDK_IS_X11_DISPLAY(display)) return layout;
    GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display);
    GListModel* monitors = gdk_display_get_monitors(display);
    std::vector<GdkMonitor*> ordered;
    if (primary) ordered.push_back(primary);
    for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
        auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
        if (monitor != primary) ordered.push_back(monitor);
        g_object_unref(monitor);
    }
    for (GdkMonitor* monitor : ordered) {
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        GdkRectangle geometry, work;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_x11_monitor_get_workarea(monitor, &work);
        ScreenRect frame{geometry.x * scale, geometry.y * scale, geometry.width * scale,
                         geometry.height * scale};
        ScreenRect visible{work.x * scale, work.y * scale, work.width * scale,
                           work.height * scale};
        layout.screens.push_back({frame, visible});
    }
    // The origin follows the one rule of synthesis and capture; its screen is the primary one.
    LinuxScreenOrigin(gdk_x11_display_get_xdisplay(display), layout.originX, layout.originY);
    std::stable_partition(layout.screens.begin(), layout.screens.end(), [&](const ScreenArea& s) {
        return s.frame.x == layout.originX && s.frame.y == layout.originY;
    });
    for (ScreenArea& s : layout.screens) {
        s.frame.x -= layout.originX;
        s.frame.y -= layout.originY;
        s.visible.x -= layout.originX;
        s.visible.y -= layout.originY;
    }
    return layout;
}

namespace {

// A window's X side and the screens in desktop coordinates, which every placement call reads.
struct PlacedWindow {
    GtkWindow* window = nullptr;
    Display* display = nullptr;
    Window xid = 0;
    GdkDisplay* gdk = nullptr;
    ScreenLayout layout;
};

// False when handle is not a window with an X11 surface (it is realised if need be).
bool OpenPlacedWindow(WindowHandle handle, PlacedWindow& out) {
    out.window = AsGtkWindow(handle);
    if (!X11WindowOf(out.window, out.display, out.xid)) return false;
    out.gdk = gtk_widget_get_display(GTK_WIDGET(out.window));
    out.layout = CurrentScreenLayout(out.gdk);
    return true;
}

}  // namespace

void MacGetWindowPlacement(WindowHandle handle, int& x, int& y, int& w, int& h, bool& zoomed) {
    PlacedWindow p;
    if (!OpenPlacedWindow(handle, p)) return;
    ScreenRect frame;
    Extents e;
    gdk_x11_display_error_trap_push(p.gdk);
    bool ok = ReadFrame(p.display, p.xid, frame, e);
    gdk_x11_display_error_trap_pop_ignored(p.gdk);
    if (!ok) return;
    x = frame.x - p.layout.originX;
    y = frame.y - p.layout.originY;
    w = frame.w;
    h = frame.h;
    zoomed = gtk_window_is_maximized(p.window);
}

void MacRestoreWindowPlacement(WindowHandle handle, int x, int y, int w, int h, bool zoomed) {
    PlacedWindow p;
    if (!OpenPlacedWindow(handle, p)) return;
    auto frame = RestoredWindowFrame(p.layout.screens, x, y, w, h);
    if (!frame) return;
    frame->x += p.layout.originX;
    frame->y += p.layout.originY;
    gdk_x11_display_error_trap_push(p.gdk);
    ApplyFrame(p.window, p.display, p.xid, *frame);
    gdk_x11_display_error_trap_pop_ignored(p.gdk);
    if (!gtk_widget_get_mapped(GTK_WIDGET(p.window))) {
        // A window manager places a window by its own rules when it first maps it: set the
        // frame again once the window is mapped (the size alone survives the first map).
        g_object_set_data_full(G_OBJECT(p.window), "plm-restore-frame", new ScreenRect(*frame),
                               [](gpointer data) { delete static_cast<ScreenRect*>(data); });
        if (!g_object_get_data(G_OBJECT(p.window), "plm-restore-hooked")) {
            g_object_set_data(G_OBJECT(p.window), "plm-restore-hooked", GINT_TO_POINTER(1));
            g_signal_connect(p.window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                auto* wanted = static_cast<ScreenRect*>(
                    g_object_get_data(G_OBJECT(widget), "plm-restore-frame"));
                Display* display;
                Window xid;
                if (wanted && X11WindowOf(GTK_WINDOW(widget), display, xid)) {
                    GdkDisplay* gdk = gtk_widget_get_display(widget);
                    gdk_x11_display_error_trap_push(gdk);
                    ApplyFrame(GTK_WINDOW(widget), display, xid, *wanted);
                    gdk_x11_display_error_trap_pop_ignored(gdk);
                }
                g_object_set_data(G_OBJECT(widget), "plm-restore-frame", nullptr);
            }), nullptr);
        }
    } else {
        g_object_set_data(G_OBJECT(p.window), "plm-restore-frame", nullptr);
    }
    if (zoomed && !gtk_window_is_maximized(p.window)) gtk_window_maximize(p.window);
}

void MacResizeWindowClamped(WindowHandle handle, int w, int h) {
    PlacedWindow p;
    if (w < 1 || h < 1 || !OpenPlacedWindow(handle, p)) return;
    gdk_x11_display_error_trap_push(p.gdk);
    ScreenRect frame;
    Extents e;
    if (ReadFrame(p.display, p.xid, frame, e)) {
        frame.x -= p.layout.originX;
        frame.y -= p.layout.originY;
        int index = ScreenIndexForFrame(p.layout.screens, frame);
        ScreenRect visible = index < 0 ? ScreenRect{} : p.layout.screens[index].visible;
        auto next = ClampedResizeFrame(frame, static_cast<int>(e.left + e.right),
                                       static_cast<int>(e.top + e.bottom), visible, w, h);
        if (next) {
            next->x += p.layout.originX;
            next->y += p.layout.originY;
            ApplyFrame(p.window, p.display, p.xid, *next);
        }
    }
    gdk_x11_display_error_trap_pop_ignored(p.gdk);
}

void MacSetAlwaysOnTop(WindowHandle handle, bool on) {
    GtkWindow* window = AsGtkWindow(handle);
    if (!window) return;
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) {
        // A window manager reads the state message only for a managed window: send it once the
        // window is mapped.
        g_object_set_data(G_OBJECT(window), "plm-above", GINT_TO_POINTER(on ? 2 : 1));
        if (!g_object_get_data(G_OBJECT(window), "plm-above-hooked")) {
            g_object_set_data(G_OBJECT(window), "plm-above-hooked", GINT_TO_POINTER(1));
            g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                int wanted = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), "plm-above"));
                if (wanted) MacSetAlwaysOnTop(widget, wanted == 2);
            }), nullptr);
        }
        return;
    }
    g_object_set_data(G_OBJECT(window), "plm-above", GINT_TO_POINTER(on ? 2 : 1));
    Display* display;
    Window xid;
    if (!X11WindowOf(window, display, xid)) return;
    GdkDisplay* gdk = gtk_widget_get_display(GTK_WIDGET(window));
    gdk_x11_display_error_trap_push(gdk);
    SetAboveNow(display, xid, on);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

void MacMiniaturize(WindowHandle handle) {
    if (GtkWindow* window = AsGtkWindow(handle)) gtk_window_minimize(window);
}

void MacBringToFront(WindowHandle handle) {
    GtkWindow* window = AsGtkWindow(handle);
    if (!window) return;
    gtk_window_present(window);
    Display* display;
    Window xid;
    if (!X11WindowOf(window, display, xid)) return;
    GdkDisplay* gdk = gtk_widget_get_display(GTK_WIDGET(window));
    gdk_x11_display_error_trap_push(gdk);
    // Source 2 (a pager) asks past focus-stealing prevention, as activating "ignoring other
    // applications" does; without a window manager raising is what X allows.
    SendRootMessage(display, xid, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
    XRaiseWindow(display, xid);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

void X11DecorationSize(Display* display, Window xid, int& w, int& h) {
    Extents e = AwaitFrameExtents(display, xid);
    w = static_cast<int>(e.left + e.right);
    h = static_cast<int>(e.top + e.bottom);
}
