// The timeline editor's window on GTK/X11 and the process check behind its pid file.
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include "platform/linux/MacWindowsX11.h"
#include "platform/mac/MacTimelineWindow.h"

namespace {

using CloseGuard = std::function<bool()>;

gboolean OnCloseRequest(GtkWindow*, gpointer data) {
    auto* guard = static_cast<CloseGuard*>(data);
    bool close = true;
    try {
        close = (*guard)();
    } catch (...) {
        // A failing guard must not end the process; the window closes as if unguarded.
    }
    return close ? FALSE : TRUE;  // TRUE stops the close
}

}  // namespace

void MacSetUpTimelineWindow(WindowHandle handle, int w, int h, bool zoomed, int minW, int minH) {
    GtkWindow* window = AsGtkWindow(handle);
    if (!window) return;
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_decorated(window, TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(window), minW, minH);
    Display* display;
    Window xid;
    int decorationW = 0, decorationH = 0;
    if (X11WindowOf(window, display, xid)) {
        GdkDisplay* gdk = gtk_widget_get_display(GTK_WIDGET(window));
        gdk_x11_display_error_trap_push(gdk);
        X11DecorationSize(display, xid, decorationW, decorationH);
        gdk_x11_display_error_trap_pop_ignored(gdk);
    }
    // Before it is placed the window belongs to no screen: it opens on the primary one.
    ScreenLayout layout = CurrentScreenLayout(gtk_widget_get_display(GTK_WIDGET(window)));
    const ScreenRect visible = layout.screens.empty() ? ScreenRect{} : layout.screens[0].visible;
    const ScreenRect frame = TimelineWindowFrame(visible, decorationW, decorationH, w, h, minW, minH);
    gtk_window_set_default_size(window, frame.w - decorationW, frame.h - decorationH);
    MacRestoreWindowPlacement(handle, frame.x, frame.y, frame.w, frame.h, zoomed);
    MacBringToFront(handle);
}

void MacGetWindowContentSize(WindowHandle handle, int& w, int& h, bool& zoomed) {
    GtkWindow* window = AsGtkWindow(handle);
    if (!window) return;
    w = gtk_widget_get_width(GTK_WIDGET(window));
    h = gtk_widget_get_height(GTK_WIDGET(window));
    zoomed = gtk_window_is_maximized(window);
}

void MacInstallCloseGuard(WindowHandle handle, std::function<bool()> shouldClose) {
    GtkWindow* window = AsGtkWindow(handle);
    if (!window) return;
    // The guard lives as long as the window; it runs before the close destroys the window.
    g_signal_connect_data(window, "close-request", G_CALLBACK(OnCloseRequest), new CloseGuard(std::move(shouldClose)),
                          [](gpointer data, GClosure*) { delete static_cast<CloseGuard*>(data); },
                          static_cast<GConnectFlags>(0));
}

bool MacProcessIsTimelineEditor(int pid) {
    if (pid < 1) return false;
    int fd = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The run mode is the second argument; the first is the executable's path (at most PATH_MAX).
    char buffer[8192];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n > 0 && IsTimelineEditorCommandLine(std::string(buffer, static_cast<size_t>(n)));
}
