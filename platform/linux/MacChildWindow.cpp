// The pop-out panel's window on X11: an undecorated GTK window placed with Xlib, and its drag
// loop, which polls the pointer with XQueryPointer (the window being moved gets no GTK motion
// events from that move, and GTK's loop does not run while the page's call waits for the drop).
#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/MacWindowsX11.h"
#include "platform/mac/MacPlatform.h"

namespace {

// The interval between two pointer readings while a drag runs (about two per frame at 60 Hz).
constexpr auto kDragPoll = std::chrono::milliseconds(8);

struct PanelTarget {
    int x = 0, y = 0;  // root coordinates of the window's top-left corner
};

void MoveTo(GtkWindow* window, const PanelTarget& at) {
    Display* display;
    Window xid;
    if (!X11WindowOf(window, display, xid)) return;
    GdkDisplay* gdk = gtk_widget_get_display(GTK_WIDGET(window));
    gdk_x11_display_error_trap_push(gdk);
    XMoveWindow(display, xid, at.x, at.y);
    XFlush(display);
    gdk_x11_display_error_trap_pop_ignored(gdk);
}

// The root-coordinate corner of the panel's frame (see ChildWindowFrame).
PanelTarget TargetFor(GtkWindow* window, int x, int y, int w, int h, const std::optional<ScreenRect>& mainWindow) {
    const ScreenLayout layout = CurrentScreenLayout(gtk_widget_get_display(GTK_WIDGET(window)));
    const ScreenRect frame = ChildWindowFrame(layout.screens, mainWindow, x, y, w, h);
    return {frame.x + layout.originX, frame.y + layout.originY};
}

bool LeftButtonDown(Display* display, int& rootX, int& rootY) {
    Window root, child;
    int winX, winY;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX,
                       &winY, &mask))
        return false;
    return (mask & Button1Mask) != 0;
}

}  // namespace

void MacSetUpChildWindow(WindowHandle handle, int x, int y, int w, int h,
                         const std::optional<ScreenRect>& mainWindow) {
    GtkWindow* window = AsGtkWindow(handle);
    if (!window) return;
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_default_size(window, w, h);
    Display* display;
    Window xid;
    if (X11WindowOf(window, display, xid)) {
        // No taskbar or pager entry of its own: the panel belongs to the main window.
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
        gdk_x11_surface_set_skip_taskbar_hint(surface, TRUE);
        gdk_x11_surface_set_skip_pager_hint(surface, TRUE);
    }
    const PanelTarget target = TargetFor(window, x, y, w, h, mainWindow);
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
        MoveTo(window, target);
    } else {
        // A window manager places a window by its own rules when it maps it: move it once the
        // map request has gone out, so that the move is handled after it.
        auto* wanted = new PanelTarget(target);
        g_signal_connect_data(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
            MoveTo(GTK_WINDOW(widget), *static_cast<PanelTarget*>(data));
        }), wanted, +[](gpointer data, GClosure*) { delete static_cast<PanelTarget*>(data); },
                              G_CONNECT_DEFAULT);
    }
    MacBringToFront(handle);
}

bool MacRunChildWindowDrag(WindowHandle handle, std::function<bool(int, int)> onMove,
                           std::function<void(bool)> onHover) {
    GtkWindow* window = AsGtkWindow(handle);
    Display* display;
    Window xid;
    if (!window || !X11WindowOf(window, display, xid)) return false;
    int rootX = 0, rootY = 0;
    if (!LeftButtonDown(display, rootX, rootY)) return false;
    GdkDisplay* gdk = gtk_widget_get_display(GTK_WIDGET(window));
    const ScreenLayout layout = CurrentScreenLayout(gdk);
    int fx = 0, fy = 0, fw = 0, fh = 0;
    bool zoomed = false;
    MacGetWindowPlacement(handle, fx, fy, fw, fh, zoomed);
    const int startX = rootX - layout.originX, startY = rootY - layout.originY;
    int lastRootX = rootX, lastRootY = rootY;
    auto next = [&]() -> DragSample {
        for (;;) {
            std::this_thread::sleep_for(kDragPoll);
            int px = lastRootX, py = lastRootY;
            const bool down = LeftButtonDown(display, px, py);
            if (!down || px != lastRootX || py != lastRootY) {
                lastRootX = px;
                lastRootY = py;
                return {px - layout.originX, py - layout.originY, !down};
            }
        }
    };
    auto moveBy = [&](int dx, int dy) {
        MoveTo(window, {fx + dx + layout.originX, fy + dy + layout.originY});
    };
    return RunWindowDragLoop(startX, startY, next, moveBy, onMove, onHover);
}
