/*
 * Shows a page's script dialogs as GTK dialogs and hands the user's answer back to WebKit.
 * script_dialog builds the dialog and returns at once, keeping a reference to WebKit's dialog
 * object in an OpenDialog. A response or the destruction of the dialog, whichever comes first,
 * settles it through finish; dialog_gone then frees the OpenDialog.
 */
#include "platform/gtk/gtk_script_dialogs.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/webview_rules.h"

namespace quorvex::platform::gtk {

namespace {

struct DialogSource {
    std::function<std::string()> language;
};

// One open dialog: the page waits for `page` to be closed, which happens exactly once,
// whether the user answers or the window goes away first.
struct OpenDialog {
    // A reference taken in script_dialog and dropped by finish, so not to be used once `answered`
    // is set.
    WebKitScriptDialog* page = nullptr;
    // Null for the other kinds; the widget belongs to the dialog.
    GtkWidget* entry = nullptr;  // a prompt's text field
    bool answered = false;
};

// Runs twice when the user answers, since destroying the dialog calls it again; the flag makes the
// second call do nothing. Destruction passes false, so the text field is read only while it still
// exists.
void finish(OpenDialog* open, bool accepted) {
    if (open->answered) return;
    open->answered = true;
    switch (webkit_script_dialog_get_dialog_type(open->page)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(open->page, accepted ? TRUE : FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // A cancelled prompt answers null: no text set.
            if (accepted) webkit_script_dialog_prompt_set_text(open->page, gtk_entry_get_text(GTK_ENTRY(open->entry)));
            break;
        case WEBKIT_SCRIPT_DIALOG_ALERT: break;
    }
    // Closing lets the waiting page go on, so the answer has to be set before it, and the
    // reference dropped after it.
    webkit_script_dialog_close(open->page);
    webkit_script_dialog_unref(open->page);
}

// Anything but OK counts as a refusal, including Escape and the window's close button.
void responded(GtkDialog* dialog, gint response, gpointer data) {
    finish(static_cast<OpenDialog*>(data), response == GTK_RESPONSE_OK);
    // Runs dialog_gone, which deletes the OpenDialog: `data` must not be touched after this.
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void dialog_gone(GtkWidget*, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    finish(open, false);
    delete open;
}

gboolean script_dialog(WebKitWebView* view, WebKitScriptDialog* page, gpointer data) {
    const auto* source = static_cast<const DialogSource*>(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(page);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // For a view outside any window the toplevel is not a window; the dialog then opens without a
    // parent and with an empty title passed on.
    GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    const char* title = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
    const ScriptDialogTexts texts = script_dialog_texts(title != nullptr ? title : "", source->language());

    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), texts.title.c_str());
    if (parent != nullptr) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        // A window closed with its dialog open takes the dialog along, and dialog_gone then
        // answers the page.
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), texts.ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 10);
    GtkWidget* message = gtk_label_new(webkit_script_dialog_get_message(page));
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 48);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_label_set_selectable(GTK_LABEL(message), TRUE);
    gtk_box_pack_start(GTK_BOX(area), message, TRUE, TRUE, 0);

    auto* open = new OpenDialog;
    // Keeps WebKit's object alive after this handler returns, until finish.
    open->page = webkit_script_dialog_ref(page);
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        open->entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(open->entry), webkit_script_dialog_prompt_get_default_text(page));
        // Enter in the field acts as the default button, OK.
        gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
        gtk_box_pack_start(GTK_BOX(area), open->entry, FALSE, FALSE, 0);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(responded), open);
    g_signal_connect(dialog, "destroy", G_CALLBACK(dialog_gone), open);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;  // answered later, when the dialog closes
}

void free_source(gpointer data, GClosure*) { delete static_cast<DialogSource*>(data); }

}  // namespace

void answer_script_dialogs(WebKitWebView* view, std::function<std::string()> language) {
    // The DialogSource lives as long as the connection, and free_source deletes it with the
    // closure.
    g_signal_connect_data(view, "script-dialog", G_CALLBACK(script_dialog), new DialogSource{std::move(language)},
                          &free_source, GConnectFlags(0));
}

}  // namespace quorvex::platform::gtk
