// Helpers shared by the Linux window, lifecycle and dialog files. UI thread only.
#pragma once

#include <vector>

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include "platform/mac/MacPlatform.h"

// The screens in ScreenPoints (the one at the ScreenPoint origin first) and that origin in X
// root coordinates (LinuxScreenOrigin); empty when the display is not an X11 one.
struct ScreenLayout {
    std::vector<ScreenArea> screens;
    int originX = 0, originY = 0;
};
ScreenLayout CurrentScreenLayout(GdkDisplay* display);

// The GtkWindow behind a handle; null for null or anything that is not a GtkWindow.
GtkWindow* AsGtkWindow(WindowHandle window);
// The X connection (GDK's) and X id of a window, realizing it when needed; false when the
// window has no X11 surface.
bool X11WindowOf(GtkWindow* window, Display*& display, Window& xid);
// The window's decoration: frame size less content size. Asks a window manager that has not
// told it yet and waits for its answer (at most 300 ms); 0 by 0 without one.
void X11DecorationSize(Display* display, Window xid, int& w, int& h);
