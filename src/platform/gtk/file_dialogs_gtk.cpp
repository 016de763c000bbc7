/*
 * Shows a native file chooser for a task on another thread and blocks that task until the user
 * answers. show() posts the set-up to the main loop and waits on a future; on_response, run by the
 * dialog's signal, fills the promise and so wakes the caller. A heap-allocated Pending carries the
 * dialog and the promise between the two threads, and on_response frees it. Cancelling gives an
 * empty answer.
 */
#include "platform/gtk/file_dialogs_gtk.h"

#include <cstdio>
#include <future>
#include <memory>
#include <optional>

#include "platform/file_dialog_patterns.h"

namespace quorvex::platform::gtk {

GtkFileFilter* new_file_filter(const FileFilter& filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& pattern : filter_patterns(filter)) gtk_file_filter_add_pattern(f, pattern.c_str());
    return f;
}

namespace {

struct Pending {
    GtkFileChooserNative* dialog = nullptr;
    std::promise<FileDialogAnswer> answer;
};

FileDialogAnswer chosen_items(GtkFileChooser* chooser) {
    std::vector<FileDialogItem> items;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* f = files; f != nullptr; f = f->next) {
        gchar* path = g_file_get_path(G_FILE(f->data));
        // g_file_get_path gives null for a file with no local path; the item stays in the list as
        // unconvertible instead of vanishing.
        if (path != nullptr) {
            items.push_back(FileDialogItem::local(path));
            g_free(path);
        } else {
            items.push_back(FileDialogItem::unconvertible(kNotLocalFile));
        }
    }
    g_slist_free_full(files, g_object_unref);
    return items;
}

gboolean release_dialog(gpointer data) {
    g_object_unref(data);
    return G_SOURCE_REMOVE;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    // Pending is freed on return, so the handler must not be able to run again with this pointer.
    g_signal_handlers_disconnect_by_data(dialog, data);
    // The files are read here, while the dialog still exists; any response but accept counts as no
    // answer.
    p->answer.set_value(response == GTK_RESPONSE_ACCEPT ? chosen_items(GTK_FILE_CHOOSER(dialog)) : std::nullopt);
    // Not released from inside its own signal.
    g_idle_add(&release_dialog, p->dialog);
}

}  // namespace

FileDialogAnswer GtkFileDialogs::show(GtkFileChooserAction action, const FileFilter* filter) {
    if (loop_.is_main_thread()) {
        // Waiting here would stop the loop that has to show the dialog.
        std::fputs("Quorvex: a file dialog was asked for on the main thread\n", stderr);
        return std::nullopt;
    }
    auto pending = std::make_unique<Pending>();
    // The future is taken before release() gives Pending up to the posted task and then to
    // on_response.
    auto answer = pending->answer.get_future();
    std::optional<FileFilter> own;
    if (filter != nullptr) own = *filter;
    loop_.post([this, action, own = std::move(own), p = pending.release()] {
        GtkWindow* parent = parent_ ? parent_() : nullptr;
        p->dialog = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(p->dialog);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(p->dialog), parent != nullptr);
        // Only the image picker passes a filter, and with it comes the choice of several files.
        if (own) {
            gtk_file_chooser_set_select_multiple(chooser, TRUE);
            gtk_file_chooser_add_filter(chooser, new_file_filter(*own));  // the chooser takes it
        }
        g_signal_connect(p->dialog, "response", G_CALLBACK(on_response), p);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(p->dialog));
    });
    return answer.get();
}

FileDialogAnswer GtkFileDialogs::pick_folder() { return show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr); }

FileDialogAnswer GtkFileDialogs::pick_images(const FileFilter& filter) {
    return show(GTK_FILE_CHOOSER_ACTION_OPEN, &filter);
}

}  // namespace quorvex::platform::gtk
