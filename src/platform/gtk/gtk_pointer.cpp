// The pointer's crossings and moves over a window, told to the core as they come: the
// click-through tracker looks only then, instead of reading the pointer on a timer.
#include "platform/gtk/view_entry.h"
#include "platform/window_host.h"

namespace quorvex::platform::gtk {

namespace {

// Returns FALSE: the web view still gets every event.
gboolean pointer_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->shell->host().window_event(e->label, {WindowEventKind::PointerMoved, {}});
    return FALSE;
}

}  // namespace

void watch_pointer(ViewEntry& e) {
    // On the view, which fills the window and takes its pointer events before the window.
    for (const char* signal : {"enter-notify-event", "leave-notify-event", "motion-notify-event"})
        g_signal_connect(e.view, signal, G_CALLBACK(pointer_event), &e);
}

}  // namespace quorvex::platform::gtk
