// The main menu as window shortcuts and the lifecycle notices: geometry changes from the X
// configure events, termination from signals through the GLib main loop, and the session lock
// from the session bus's screen saver or logind.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include "platform/linux/MacWindowsX11.h"
#include "platform/mac/MacPlatform.h"

namespace {

struct Hooks {
    GtkWindow* window = nullptr;
    Window xid = 0;
    std::function<void()> onGeometry, onTerminate, onLocked, onUnlocked;
    guint geometryTimer = 0;
    bool terminated = false;
};

Hooks* g_Hooks = nullptr;

// The buses the lock notices come from, kept for reading the current lock state from any
// thread (GDBus connections are thread-safe). Set once on the UI thread, never released.
std::atomic<GDBusConnection*> g_SessionBus{nullptr};
std::atomic<GDBusConnection*> g_SystemBus{nullptr};
std::mutex g_LogindSessionMutex;
std::string g_LogindSessionPath;  // guarded by g_LogindSessionMutex

// Object paths of the screen savers that the lock notices are taken from.
constexpr struct {
    const char* name;
    const char* path;
} kScreenSavers[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver"},
    {"org.mate.ScreenSaver", "/org/mate/ScreenSaver"},
    {"org.cinnamon.ScreenSaver", "/org/cinnamon/ScreenSaver"},
};
constexpr int kLockQueryTimeoutMs = 500;

// Moves and resizes arrive as bursts of configure events; the geometry is read once they settle.
constexpr guint kGeometryDebounceMs = 250;

void SafeCall(const std::function<void()>& fn) {
    if (!fn) return;
    try {
        fn();
    } catch (...) {
        // A failing callback ends that notice only, never the UI thread.
    }
}

// The fatal-error callback; set once, never released.
std::atomic<std::function<void()>*> g_OnFatalError{nullptr};

// Every message of the process passes here: WebKit raises g_error through g_log, whose default
// handler hands it on to the writer, and structured logging comes straight here. The default
// writer then writes it and GLib aborts, as without this writer.
GLogWriterOutput WriteLogMessage(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & G_LOG_LEVEL_ERROR) {
        if (std::function<void()>* onFatal = g_OnFatalError.load()) SafeCall(*onFatal);
    }
    return g_log_writer_default(level, fields, count, data);
}

// The display-loss callback; set once, never released. Engine threads may already post on
// their connections when it is set.
std::atomic<std::function<void()>*> g_OnDisplayLost{nullptr};
std::atomic<bool> g_DisplayLostSeen{false};

// Xlib's handler for a connection whose server went away, on any of the process's connections
// (the toolkit's, the tap's, the synthesis one). Xlib exits as soon as it returns, so it never
// does: the first thread runs the callback and ends the process, later ones wait for that.
int OnDisplayIoError(Display*) {
    if (!g_DisplayLostSeen.exchange(true)) {
        if (std::function<void()>* onLost = g_OnDisplayLost.load()) SafeCall(*onLost);
        _exit(1);
    }
    for (;;) pause();
}

// Runs the terminate hook once, then ends the process as the platform would after its
// will-terminate notice.
void TerminateApplication() {
    if (g_Hooks) {
        if (g_Hooks->terminated) return;
        g_Hooks->terminated = true;
        SafeCall(g_Hooks->onTerminate);
    }
    std::exit(0);
}

gboolean OnTerminateSignal(gpointer) {
    TerminateApplication();
    return G_SOURCE_CONTINUE;
}

gboolean OnGeometryTimer(gpointer) {
    g_Hooks->geometryTimer = 0;
    SafeCall(g_Hooks->onGeometry);
    return G_SOURCE_REMOVE;
}

void GeometryChanged() {
    if (g_Hooks->geometryTimer) g_source_remove(g_Hooks->geometryTimer);
    g_Hooks->geometryTimer = g_timeout_add(kGeometryDebounceMs, OnGeometryTimer, nullptr);
}

gboolean OnXEvent(GdkX11Display*, gpointer event, gpointer) {
    auto* xevent = static_cast<XEvent*>(event);
    if (g_Hooks && g_Hooks->xid && xevent->type == ConfigureNotify &&
        xevent->xconfigure.window == g_Hooks->xid)
        GeometryChanged();
    return FALSE;
}

gboolean OnCloseRequest(GtkWindow*, gpointer) {
    if (g_Hooks->geometryTimer) {
        g_source_remove(g_Hooks->geometryTimer);
        g_Hooks->geometryTimer = 0;
    }
    SafeCall(g_Hooks->onGeometry);
    return FALSE;
}

// GTK frees a closed window before the run loop returns: forget it here, so that no later
// geometry save (the pending timer, the one after the run loop) reads a destroyed window.
void OnWindowDestroyed(GtkWidget* widget, gpointer) {
    if (g_Hooks->geometryTimer) {
        g_source_remove(g_Hooks->geometryTimer);
        g_Hooks->geometryTimer = 0;
    }
    g_Hooks->window = nullptr;
    g_Hooks->xid = 0;
    if (g_MasterWindow == static_cast<WindowHandle>(widget)) g_MasterWindow = nullptr;
}

void OnScreenSaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* signal, GVariant* parameters, gpointer) {
    if (g_strcmp0(signal, "ActiveChanged") != 0 ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
        return;
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    SafeCall(active ? g_Hooks->onLocked : g_Hooks->onUnlocked);
}

void OnLogindSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                    const gchar* signal, GVariant*, gpointer) {
    if (g_strcmp0(signal, "Lock") == 0) SafeCall(g_Hooks->onLocked);
    else if (g_strcmp0(signal, "Unlock") == 0) SafeCall(g_Hooks->onUnlocked);
}

void OnSessionBus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    g_SessionBus.store(bus);
    // Desktops name their screen saver differently; every one sends ActiveChanged(b).
    for (const auto& saver : kScreenSavers)
        g_dbus_connection_signal_subscribe(bus, nullptr, saver.name, "ActiveChanged", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, OnScreenSaverSignal, nullptr,
                                           nullptr);
}

void OnLogindSession(GObject* source, GAsyncResult* result, gpointer) {
    auto* bus = G_DBUS_CONNECTION(source);
    GVariant* reply = g_dbus_connection_call_finish(bus, result, nullptr);
    if (!reply) return;
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    {
        std::lock_guard<std::mutex> lock(g_LogindSessionMutex);
        g_LogindSessionPath = path;
    }
    g_SystemBus.store(bus);
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1",
                                       "org.freedesktop.login1.Session", nullptr, path, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, OnLogindSignal, nullptr, nullptr);
    g_variant_unref(reply);
}

void OnSystemBus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus) return;
    g_dbus_connection_call(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "GetSessionByPID",
                           g_variant_new("(u)", static_cast<guint32>(getpid())),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           OnLogindSession, nullptr);
}

// One boolean answer of a bus call; false when the call fails (no such service, a timeout).
bool CallForBool(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                 const char* method, GVariant* args, const char* replyType) {
    GVariant* reply = g_dbus_connection_call_sync(bus, name, path, iface, method, args,
                                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  kLockQueryTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    gboolean value = FALSE;
    if (g_str_equal(replyType, "(v)")) {
        GVariant* inner = nullptr;
        g_variant_get(reply, "(v)", &inner);
        if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) value = g_variant_get_boolean(inner);
        if (inner) g_variant_unref(inner);
    } else {
        g_variant_get(reply, "(b)", &value);
    }
    g_variant_unref(reply);
    return value;
}

// ---- main menu ----

gboolean QuitShortcut(GtkWidget*, GVariant*, gpointer) {
    TerminateApplication();
    return TRUE;
}

gboolean CloseShortcut(GtkWidget* widget, GVariant*, gpointer) {
    gtk_window_close(GTK_WINDOW(widget));
    return TRUE;
}

gboolean MinimizeShortcut(GtkWidget* widget, GVariant*, gpointer) {
    gtk_window_minimize(GTK_WINDOW(widget));
    return TRUE;
}

void AddShortcut(GtkShortcutController* controller, guint key, GtkShortcutFunc fn) {
    gtk_shortcut_controller_add_shortcut(
        controller, gtk_shortcut_new(gtk_keyval_trigger_new(key, GDK_CONTROL_MASK),
                                     gtk_callback_action_new(fn, nullptr, nullptr)));
}

void AddMenuShortcuts(GtkWindow* window) {
    if (g_object_get_data(G_OBJECT(window), "plm-menu")) return;
    g_object_set_data(G_OBJECT(window), "plm-menu", GINT_TO_POINTER(1));
    GtkEventController* controller = gtk_shortcut_controller_new();
    // Menu key equivalents come before the focused web view, as a menu bar's would.
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    auto* shortcuts = GTK_SHORTCUT_CONTROLLER(controller);
    AddShortcut(shortcuts, GDK_KEY_q, QuitShortcut);
    AddShortcut(shortcuts, GDK_KEY_w, CloseShortcut);
    AddShortcut(shortcuts, GDK_KEY_m, MinimizeShortcut);
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

void AddShortcutsToAllWindows(GListModel* toplevels) {
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        AddMenuShortcuts(window);
        g_object_unref(window);
    }
}

}  // namespace

bool MacSessionLockedNow() {
    std::string sessionPath;
    {
        std::lock_guard<std::mutex> lock(g_LogindSessionMutex);
        sessionPath = g_LogindSessionPath;
    }
    if (GDBusConnection* system = g_SystemBus.load(); system && !sessionPath.empty() &&
        CallForBool(system, "org.freedesktop.login1", sessionPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), "(v)"))
        return true;
    if (GDBusConnection* session = g_SessionBus.load())
        for (const auto& saver : kScreenSavers)
            if (CallForBool(session, saver.name, saver.path, saver.name, "GetActive", nullptr, "(b)")) return true;
    return false;
}

void MacInstallMainMenu(const std::string&) {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GListModel* toplevels = gtk_window_get_toplevels();
    AddShortcutsToAllWindows(toplevels);
    g_signal_connect(toplevels, "items-changed",
                     G_CALLBACK(+[](GListModel* model, guint, guint, guint, gpointer) {
                         AddShortcutsToAllWindows(model);
                     }),
                     nullptr);
}

void MacInstallDisplayLossHandler(std::function<void()> onLost) {
    if (g_OnDisplayLost.load()) return;
    g_OnDisplayLost.store(new std::function<void()>(std::move(onLost)));
    XSetIOErrorHandler(OnDisplayIoError);
}

void MacInstallFatalErrorHandler(std::function<void()> onFatal) {
    if (g_OnFatalError.load()) return;
    g_OnFatalError.store(new std::function<void()>(std::move(onFatal)));
    // The writer can be set once per process; nothing else here sets it.
    g_log_set_writer_func(WriteLogMessage, nullptr, nullptr);
}

void MacInstallLifecycleHooks(WindowHandle handle, std::function<void()> onGeometry,
                              std::function<void()> onTerminate, std::function<void()> onLocked,
                              std::function<void()> onUnlocked) {
    if (g_Hooks) return;
    g_Hooks = new Hooks;
    g_Hooks->onGeometry = std::move(onGeometry);
    g_Hooks->onTerminate = std::move(onTerminate);
    g_Hooks->onLocked = std::move(onLocked);
    g_Hooks->onUnlocked = std::move(onUnlocked);

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, OnTerminateSignal, nullptr);

    GtkWindow* window = AsGtkWindow(handle);
    Display* display;
    Window xid;
    if (window && X11WindowOf(window, display, xid)) {
        g_Hooks->window = window;
        g_Hooks->xid = xid;
        GdkDisplay* gdk = gtk_widget_get_display(GTK_WIDGET(window));
        g_signal_connect(gdk, "xevent", G_CALLBACK(OnXEvent), nullptr);
        g_signal_connect_after(window, "close-request", G_CALLBACK(OnCloseRequest), nullptr);
        g_signal_connect(window, "destroy", G_CALLBACK(OnWindowDestroyed), nullptr);
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, OnSessionBus, nullptr);
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, OnSystemBus, nullptr);
}
