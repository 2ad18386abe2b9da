// The UI queue and the main window's file drop target on GTK 4.
#include "platform/mac/MacOpenedFiles.h"

#include <gtk/gtk.h>

namespace {

struct DropHooks {
    std::function<bool(const std::vector<std::string>&)> wants;
    std::function<bool(const std::vector<std::string>&)> onDrop;
};

gboolean RunTask(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    try {
        (*task)();
    } catch (...) {
        // A failing task must not end the UI loop.
    }
    return G_SOURCE_REMOVE;
}

void DeleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// The local paths of a GdkFileList value; files without a local path are skipped.
std::vector<std::string> LocalPaths(const GValue* value) {
    std::vector<std::string> paths;
    if (!value || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return paths;
    auto* list = static_cast<GdkFileList*>(g_value_get_boxed(value));
    if (!list) return paths;
    GSList* files = gdk_file_list_get_files(list);
    for (GSList* f = files; f; f = f->next) {
        if (char* path = g_file_get_path(G_FILE(f->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_slist_free(files);
    return paths;
}

// While the file list is still being read the drop is offered as a copy; once it is known, only
// when it holds a file of ours.
GdkDragAction HoverAction(GtkDropTarget* target, double, double, gpointer data) {
    const GValue* value = gtk_drop_target_get_value(target);
    if (!value) return GDK_ACTION_COPY;
    const bool wanted = static_cast<DropHooks*>(data)->wants(LocalPaths(value));
    return wanted ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0);
}

// A drag motion over the web view while the file drop target holds that drag ends here. The
// target has answered it (or, for a list with no file of ours, left it unanswered, which refuses
// it); the web view's own drop handling would otherwise answer after it and offer a copy.
gboolean KeepFileDragFromWebView(GtkEventControllerLegacy*, GdkEvent* event, gpointer target) {
    if (gdk_event_get_event_type(event) != GDK_DRAG_MOTION) return FALSE;
    GdkDrop* held = gtk_drop_target_get_current_drop(GTK_DROP_TARGET(target));
    return held && held == gdk_dnd_event_get_drop(event);
}

gboolean OnDrop(GtkDropTarget*, const GValue* value, double, double, gpointer data) {
    try {
        return static_cast<DropHooks*>(data)->onDrop(LocalPaths(value)) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

void MacPostToMainQueue(std::function<void()> task) {
    if (!task) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, RunTask, new std::function<void()>(std::move(task)), DeleteTask);
}

void MacInstallFileDropTarget(WindowHandle window, std::function<bool(const std::vector<std::string>&)> wants,
                              std::function<bool(const std::vector<std::string>&)> onDrop) {
    if (!window) return;
    GtkWidget* webView = gtk_window_get_child(GTK_WINDOW(window));
    if (!webView) return;
    // Lives as long as the window's web view, which is the life of the process.
    auto* hooks = new DropHooks{std::move(wants), std::move(onDrop)};
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
    gtk_drop_target_set_preload(target, TRUE);
    g_signal_connect(target, "enter", G_CALLBACK(HoverAction), hooks);
    g_signal_connect(target, "motion", G_CALLBACK(HoverAction), hooks);
    g_signal_connect(target, "drop", G_CALLBACK(OnDrop), hooks);
    // Added before the target so that it runs after it: a widget runs the controllers added last
    // first.
    GtkEventController* keep = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(keep, GTK_PHASE_CAPTURE);
    g_signal_connect(keep, "event", G_CALLBACK(KeepFileDragFromWebView), target);
    gtk_widget_add_controller(webView, keep);
    // The capture phase runs ahead of the web view's own drop handling: file lists stop here,
    // every other kind of drop goes on to the web view.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(webView, GTK_EVENT_CONTROLLER(target));
}
