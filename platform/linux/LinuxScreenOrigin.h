// The ScreenPoint origin on X11: ScreenOriginOf over the RandR outputs of the default screen.
#pragma once

#include <X11/Xlib.h>

// The origin in root coordinates; (0, 0) without RandR. Makes round trips: callers read it once
// and again when the screen layout changes. The caller serialises use of display.
void LinuxScreenOrigin(Display* display, int& x, int& y);
