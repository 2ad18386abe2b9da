// The application environment on Linux/X11: bundle paths, the running instance, timer slack,
// permissions from the X extensions, xdg-open and the autostart entry.
#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>

#include "BuildConfig.h"
#include "platform/linux/LinuxSpawn.h"
#include "platform/mac/MacPlatform.h"

namespace {

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Other clients' windows can vanish while we look at them; errors are ignored during this
// short look-up on a connection of its own (the handler is put back right after).
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::vector<Window> ClientWindows(Display* display, Window root) {
    std::vector<Window> windows;
    Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, root, clientList, 0, 65536, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success && data && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);
        windows.assign(ids, ids + count);
    }
    if (data) XFree(data);
    if (!windows.empty()) return windows;
    // No window manager: the toplevels are the root's shown children. Hidden ones are left
    // alone: GDK's client leader, for one, carries the process id and must never be mapped.
    Window rootOut, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, root, &rootOut, &parent, &children, &n) && children) {
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes attrs;
            if (XGetWindowAttributes(display, children[i], &attrs) &&
                attrs.map_state == IsViewable)
                windows.push_back(children[i]);
        }
        XFree(children);
    }
    return windows;
}

long WindowPid(Display* display, Window window) {
    Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success && data && count == 1 &&
        format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

void ActivateWindowOf(long pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    auto previous = XSetErrorHandler(IgnoreXError);
    Window root = DefaultRootWindow(display);
    for (Window window : ClientWindows(display, root)) {
        if (WindowPid(display, window) != pid) continue;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a pager's request: not subject to focus-stealing rules
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        // What X allows without a window manager.
        XMapRaised(display, window);
        break;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
}

void SpawnDetached(const std::vector<std::string>& args) {
    ReapInBackground(SpawnProcess(args.front(), args, true));
}

std::atomic<double> g_DoubleClickSeconds{0.4};
std::atomic<bool> g_DoubleClickRead{false};

void ReadDoubleClickSetting() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    int ms = 0;
    g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
    if (ms > 0) g_DoubleClickSeconds.store(ms / 1000.0);
}

gboolean ReadDoubleClickOnUiThread(gpointer) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) {
        g_DoubleClickRead.store(false);
        return G_SOURCE_REMOVE;
    }
    ReadDoubleClickSetting();
    g_signal_connect(settings, "notify::gtk-double-click-time",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer) { ReadDoubleClickSetting(); }),
                     nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

std::string MacResourceDir() {
    std::string dir = BundleResourceDirFor(ExecutablePath());
    return dir.empty() ? "." : dir;
}

std::string MacBundleIdentifier() {
    return BundleResourceDirFor(ExecutablePath()).empty() ? "" : PLM_BUNDLE_ID;
}

void MacActivateOtherInstance() {
    struct stat st{};
    const std::string lock = DataDirPathFromEnvironment() + "/instance.lock";
    if (stat(lock.c_str(), &st) != 0) return;
    int pid = LockHolderPid(ReadText("/proc/locks"), major(st.st_dev), minor(st.st_dev),
                            st.st_ino);
    if (pid <= 0 || pid == getpid()) return;
    ActivateWindowOf(pid);
}

void MacBeginLatencyCriticalActivity() {
    static bool begun = false;
    if (begun) return;
    begun = true;
    // 1 ns of slack: timed waits wake when asked instead of being batched (default 50 us).
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

int MacWebKitMajorVersion() { return 0; }

bool MacAccessibilityTrusted() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int event, error, major, minor;
    bool ok = XTestQueryExtension(display, &event, &error, &major, &minor);
    XCloseDisplay(display);
    return ok;
}

void MacPromptAccessibility() {}

bool MacListenEventAllowed() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    int opcode, event, error;
    bool ok = false;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
        int major = 2, minor = 1;
        ok = XIQueryVersion(display, &major, &minor) == Success &&
             (major > 2 || (major == 2 && minor >= 1));
    }
    XCloseDisplay(display);
    return ok;
}

bool MacRequestListenEvent() { return MacListenEventAllowed(); }

void MacOpenPrivacyPane(const std::string&) {}

void MacOpenSoftwareUpdate() {}

const char* MacSettingsAppName() { return "System Settings"; }

void MacOpenUrl(const std::string& url) {
    // A valid address starts with its scheme, so it can never pass for an option of xdg-open.
    if (!IsOpenableUrl(url)) return;
    SpawnDetached({"xdg-open", url});
}

void MacApplyLaunchAtLogin(bool on) {
    ApplyLaunchAtLoginFor(MacBundleIdentifier(), ExecutablePath(), on);
}

double MacDoubleClickInterval() {
    // GtkSettings belongs to the UI thread; other threads get the cached value, and the first
    // call asks the UI thread to fill it once GTK runs. An idle source, not an invoke: an invoke
    // would run the read on the calling thread whenever the UI thread is between iterations.
    if (!g_DoubleClickRead.load() && gtk_is_initialized() && !g_DoubleClickRead.exchange(true))
        g_idle_add(ReadDoubleClickOnUiThread, nullptr);
    return g_DoubleClickSeconds.load();
}

void MacSelectX11Backend() { gdk_set_allowed_backends("x11"); }

void MacActivateProcess(int pid) {
    if (pid > 0) ActivateWindowOf(pid);
}
