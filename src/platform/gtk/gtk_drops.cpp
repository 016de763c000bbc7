// Drops on a window's web view: the page's DOM never sees them; the interface gets them
// through onDragDrop, as enter, over, leave and drop with the dropped files' paths.
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/gtk/view_entry.h"
#include "platform/webview_rules.h"

namespace quorvex::platform::gtk {

// Zero means no leave is waiting. The id must be cleared after the removal, since GLib ids are not
// to be removed twice.
void cancel_leave(ViewEntry* e) {
    if (e->leave_source != 0) g_source_remove(e->leave_source);
    e->leave_source = 0;
}

namespace {

std::string drag_payload(std::string_view type) { return "{\"type\":" + json_quoted(type) + "}"; }

// Runs from the idle queue once no motion or drop has cancelled it. The id is zeroed first because
// returning G_SOURCE_REMOVE already ends the source.
gboolean deliver_leave(gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->leave_source = 0;
    e->in_drag = false;
    e->shell->deliver(*e, "drag", "", drag_payload("leave"), 0);
    return G_SOURCE_REMOVE;
}

gboolean drag_motion(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    // Stopping the emission here keeps WebKit's own handler, and so the page, from seeing the
    // drag.
    g_signal_stop_emission_by_name(w, "drag-motion");
    cancel_leave(e);
    // The first motion of a drag delivers "enter" and then "over"; later ones deliver "over"
    // alone. A leave cancelled before it ran leaves in_drag set, so no second "enter" follows.
    if (!e->in_drag) {
        e->in_drag = true;
        e->shell->deliver(*e, "drag", "", drag_payload("enter"), 0);
    }
    e->shell->deliver(*e, "drag", "", drag_payload("over"), 0);
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void drag_leave(GtkWidget* w, GdkDragContext*, guint, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    g_signal_stop_emission_by_name(w, "drag-leave");
    // GTK sends a leave right before every drop: deliver it only when no drop follows.
    cancel_leave(e);
    e->leave_source = g_idle_add(&deliver_leave, e);
}

gboolean drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    g_signal_stop_emission_by_name(w, "drag-drop");
    cancel_leave(e);
    // The drop carries no data yet: this asks the source for its URI list, and drag_data_received
    // delivers the drop when the answer arrives.
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void drag_data_received(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time,
                        gpointer user) {
    auto* e = static_cast<ViewEntry*>(user);
    g_signal_stop_emission_by_name(w, "drag-data-received");
    std::vector<std::string> uris;
    // A selection without URIs gives null, which leaves the list empty; the drop is still
    // delivered, so the interface sees the drag end.
    if (gchar** list = gtk_selection_data_get_uris(data)) {
        for (gchar** u = list; *u != nullptr; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    const DroppedPaths dropped = paths_from_uris(uris);
    if (dropped.left_out != 0)
        std::fprintf(stderr, "Quorvex drop: %zu item(s) left out (not a local file with a UTF-8 name)\n",
                     dropped.left_out);
    json::Writer jw;
    jw.begin_object().field("type", "drop").field("paths", dropped.paths).end_object();
    e->in_drag = false;
    e->shell->deliver(*e, "drag", "", std::move(jw).take(), 0);
    // Tells the source that the drop succeeded and that it must not delete its data, as this is a
    // copy.
    gtk_drag_finish(ctx, TRUE, FALSE, time);
}

}  // namespace

void watch_drops(ViewEntry& e) {
    if (e.spec.file_drop) {
        // The handlers keep the address of the entry, so it must not move or die while the view
        // can still emit.
        g_signal_connect(e.view, "drag-motion", G_CALLBACK(drag_motion), &e);
        g_signal_connect(e.view, "drag-leave", G_CALLBACK(drag_leave), &e);
        g_signal_connect(e.view, "drag-drop", G_CALLBACK(drag_drop), &e);
        g_signal_connect(e.view, "drag-data-received", G_CALLBACK(drag_data_received), &e);
    } else {
        // The view stops being a drop target altogether, so neither the page nor the interface
        // gets a drag.
        gtk_drag_dest_unset(GTK_WIDGET(e.view));
    }
}

}  // namespace quorvex::platform::gtk
