#include "XdndSource.h"

#include <X11/Xatom.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long PropertyCardinal(Display* d, Window w, Atom property) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = 0;
    if (XGetWindowProperty(d, w, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success && data && count == 1)
        value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return value;
}

void SendClientMessage(Display* d, Window to, Atom type, const long (&l)[5]) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = l[i];
    XSendEvent(d, to, False, NoEventMask, &ev);
    XFlush(d);
}

std::string FileUri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) uri.push_back(static_cast<char>(c));
        else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

}  // namespace

std::vector<Window> ClientWindowsOfPid(Display* d, long pid) {
    const Atom wmPid = XInternAtom(d, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> windows;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success && data)
        windows.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
    if (data) XFree(data);
    if (windows.empty()) {
        Window root, parent, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) && children) {
            for (unsigned int i = 0; i < n; ++i) {
                XWindowAttributes attrs;
                if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable)
                    windows.push_back(children[i]);
            }
            XFree(children);
        }
    }
    std::vector<Window> ours;
    for (Window w : windows)
        if (PropertyCardinal(d, w, wmPid) == pid) ours.push_back(w);
    return ours;
}

Window FindClientWindowOfPid(Display* d, long pid) {
    const std::vector<Window> windows = ClientWindowsOfPid(d, pid);
    return windows.empty() ? 0 : windows.front();
}

namespace {

// Drags the files over (x, y) until the target has read the file list and then given the same
// answer to kSettledAnswers positions in a row (its settled answer), then leaves; with dropIt set
// it drops at the first accepting status instead. 30 s at most.
XdndResult Drag(Display* d, Window target, int x, int y, const std::vector<std::string>& paths, bool dropIt) {
    XdndResult result;
    const Atom aware = XInternAtom(d, "XdndAware", False);
    const Atom selection = XInternAtom(d, "XdndSelection", False);
    const Atom enter = XInternAtom(d, "XdndEnter", False);
    const Atom position = XInternAtom(d, "XdndPosition", False);
    const Atom status = XInternAtom(d, "XdndStatus", False);
    const Atom drop = XInternAtom(d, "XdndDrop", False);
    const Atom finished = XInternAtom(d, "XdndFinished", False);
    const Atom leave = XInternAtom(d, "XdndLeave", False);
    const Atom copy = XInternAtom(d, "XdndActionCopy", False);
    const Atom uriList = XInternAtom(d, "text/uri-list", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    std::string data;
    for (const std::string& p : paths) data += FileUri(p) + "\r\n";

    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* prop = nullptr;
    if (XGetWindowProperty(d, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &prop) != Success ||
        !prop || count == 0) {
        if (prop) XFree(prop);
        return result;  // not a drop target
    }
    XFree(prop);

    Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, selection, source, CurrentTime);
    Window child;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
    XSync(d, False);

    SendClientMessage(d, target, enter, {static_cast<long>(source), 5L << 24, static_cast<long>(uriList), 0, 0});
    enum { kHovering, kDropped, kDone } phase = kHovering;
    constexpr int kSettledAnswers = 4;
    bool listServed = false;
    int sameAnswers = 0;  // statuses in a row, since the list was read, that agree
    long lastAnswer = -1;
    auto nextPosition = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (phase != kDone && Clock::now() < deadline) {
        if (phase == kHovering && Clock::now() >= nextPosition) {
            SendClientMessage(d, target, position,
                              {static_cast<long>(source), 0, (static_cast<long>(rootX) << 16) | rootY, CurrentTime,
                               static_cast<long>(copy)});
            nextPosition = Clock::now() + std::chrono::milliseconds(200);
        }
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == SelectionRequest) {
                const XSelectionRequestEvent& req = ev.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.requestor = req.requestor;
                reply.xselection.selection = req.selection;
                reply.xselection.target = req.target;
                reply.xselection.time = req.time;
                const Atom into = req.property != None ? req.property : req.target;
                reply.xselection.property = into;
                if (req.target == uriList) {
                    XChangeProperty(d, req.requestor, into, uriList, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                    listServed = true;
                } else if (req.target == targets) {
                    const Atom offered[] = {targets, uriList};
                    XChangeProperty(d, req.requestor, into, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 2);
                } else {
                    reply.xselection.property = None;
                }
                XSendEvent(d, req.requestor, False, NoEventMask, &reply);
                XFlush(d);
            } else if (ev.type == ClientMessage && ev.xclient.message_type == status && phase == kHovering) {
                result.statusSeen = true;
                result.lastAccepted = (ev.xclient.data.l[1] & 1) != 0;
                result.lastAction = result.lastAccepted ? static_cast<Atom>(ev.xclient.data.l[4]) : None;
                const long answer = result.lastAccepted ? static_cast<long>(result.lastAction) : 0;
                sameAnswers = listServed && answer == lastAnswer ? sameAnswers + 1 : 1;
                lastAnswer = answer;
                if (dropIt && result.lastAccepted) {
                    result.accepted = true;
                    SendClientMessage(d, target, drop, {static_cast<long>(source), 0, CurrentTime, 0, 0});
                    phase = kDropped;
                } else if (listServed && sameAnswers >= kSettledAnswers) {
                    result.accepted = result.lastAccepted;
                    break;
                }
            } else if (ev.type == ClientMessage && ev.xclient.message_type == finished) {
                result.finished = true;
                result.dropSucceeded = (ev.xclient.data.l[1] & 1) != 0;
                phase = kDone;
            }
        }
        if (phase == kHovering && listServed && sameAnswers >= kSettledAnswers) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (phase == kHovering) SendClientMessage(d, target, leave, {static_cast<long>(source), 0, 0, 0, 0});
    XDestroyWindow(d, source);
    XSync(d, False);
    return result;
}

}  // namespace

XdndResult XdndDropFiles(Display* d, Window target, int x, int y, const std::vector<std::string>& paths) {
    return Drag(d, target, x, y, paths, true);
}

XdndResult XdndHoverFiles(Display* d, Window target, int x, int y, const std::vector<std::string>& paths) {
    return Drag(d, target, x, y, paths, false);
}
