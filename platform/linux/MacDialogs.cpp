// The alert and the open and save panels with GTK 4.8 widgets, each run in a nested main loop
// so the caller gets its answer as from a modal call.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include "platform/mac/MacPlatform.h"

namespace {

// The parent that keeps a dialog above the application: the focused window of the process,
// else its first visible one.
GtkWindow* ParentWindow() {
    GListModel* toplevels = gtk_window_get_toplevels();
    GtkWindow* active = nullptr;
    GtkWindow* visible = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !active; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (gtk_window_is_active(window)) active = window;
        else if (!visible && gtk_widget_get_visible(GTK_WIDGET(window))) visible = window;
        g_object_unref(window);
    }
    return active ? active : visible;
}

struct Response {
    GMainLoop* loop = nullptr;
    int id = GTK_RESPONSE_NONE;
};

void OnResponse(GObject*, int id, gpointer data) {
    auto* response = static_cast<Response*>(data);
    response->id = id;
    g_main_loop_quit(response->loop);
}

GtkFileFilter* FilterFor(const std::string& ext) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, ("*." + ext).c_str());
    gtk_file_filter_add_suffix(filter, ext.c_str());
    return filter;
}

// Runs a file chooser to its answer; the chosen path or "".
std::string RunChooser(GtkFileChooserNative* chooser) {
    Response response;
    response.loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect(chooser, "response", G_CALLBACK(OnResponse), &response);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    g_main_loop_run(response.loop);
    g_main_loop_unref(response.loop);
    std::string path;
    if (response.id == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser));
        if (file) {
            if (char* p = g_file_get_path(file)) {
                path = p;
                g_free(p);
            }
            g_object_unref(file);
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    return path;
}

// Shows dialog modally, waits for its answer and destroys it; the response id.
int RunDialog(GtkWidget* dialog) {
    Response response;
    response.loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &response);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(response.loop);
    g_main_loop_unref(response.loop);
    gtk_window_destroy(GTK_WINDOW(dialog));
    return response.id;
}

// Asks, as the chooser asks about a name typed in full, whether the existing file at path may
// be replaced; true when the user says so.
bool ConfirmReplace(const std::string& path) {
    char* name = g_filename_display_basename(path.c_str());
    char* folderPath = g_path_get_dirname(path.c_str());
    char* folder = g_filename_display_basename(folderPath);
    GtkWidget* dialog =
        gtk_message_dialog_new(ParentWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                               "A file named \u201c%s\u201d already exists. Do you want to replace it?", name);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                             "The file already exists in \u201c%s\u201d. Replacing it will "
                                             "overwrite its contents.",
                                             folder);
    g_free(name);
    g_free(folder);
    g_free(folderPath);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Replace", GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return RunDialog(dialog) == GTK_RESPONSE_ACCEPT;
}

// Anything at path, a dangling link included.
bool SomethingAt(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

void MacShowAlert(const std::string& text) {
    GtkWidget* dialog = gtk_message_dialog_new(ParentWindow(), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_NONE, "%s", "Pelmora");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             ValidUtf8OrEmpty(text).c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    RunDialog(dialog);
}

std::string MacChooseFileToOpen(const std::string& ext) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "Open", ParentWindow(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), FilterFor(ext));
    return RunChooser(chooser);
}

std::string MacChooseSaveFile(const std::string& defaultName, const std::string& ext) {
    std::string name = ValidUtf8OrEmpty(defaultName);
    std::string folder;
    for (;;) {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            "Save", ParentWindow(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), FilterFor(ext));
        if (!folder.empty()) {
            GFile* file = g_file_new_for_path(folder.c_str());
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), file, nullptr);
            g_object_unref(file);
        }
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
        const std::string chosen = RunChooser(chooser);
        const std::string path = WithExtension(chosen, ext);
        // The chooser asked about the name that was typed; a file by the completed name is
        // asked about here, and declining goes back to the chooser with that name.
        if (path == chosen || !SomethingAt(path) || ConfirmReplace(path)) return path;
        char* dir = g_path_get_dirname(path.c_str());
        char* base = g_filename_display_basename(path.c_str());
        folder = dir;
        name = base;
        g_free(dir);
        g_free(base);
    }
}
