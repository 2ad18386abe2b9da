// A second X client that drags files onto a window and drops them, speaking the XDND protocol
// (version 5) as a file manager does: it offers "text/uri-list", answers the target's selection
// requests and waits for the target's status and finish messages.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

struct XdndResult {
    bool accepted = false;  // the target's status accepted the drag at the position
    bool finished = false;  // the target sent XdndFinished after the drop
    bool dropSucceeded = false;  // XdndFinished said the drop was taken
    bool statusSeen = false;     // the target answered a position at all
    bool lastAccepted = false;   // the last status accepted the drag (what the cursor shows)
    Atom lastAction = None;      // the action of the last status; None when it refused
};

// The toplevel client windows of process pid, in stacking-list order (_NET_CLIENT_LIST with a window manager, else the
// root's mapped children); the first of them, 0 when none.
std::vector<Window> ClientWindowsOfPid(Display* display, long pid);
Window FindClientWindowOfPid(Display* display, long pid);
// Drags the files (absolute paths) to (x, y) inside target (window coordinates) and drops them at
// the target's first accepting status; leaves without a drop once its settled answer (as
// XdndHoverFiles) refuses them, or after 30 s.
XdndResult XdndDropFiles(Display* display, Window target, int x, int y, const std::vector<std::string>& paths);
// Drags the files to (x, y) and holds them there, without dropping, until the target has read
// the file list and then answered four positions in a row alike (its settled answer, in
// lastAccepted and lastAction), or 30 s have passed; then leaves.
XdndResult XdndHoverFiles(Display* display, Window target, int x, int y, const std::vector<std::string>& paths);
