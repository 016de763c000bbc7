// The windows of the window layer: creating one around its web view, the window's own
// signals, and the operations on a window by its label.
#include <memory>
#include <string>

#include "common/json.h"
#include "platform/gtk/result_scheme.h"
#include "platform/gtk/view_entry.h"
#include "platform/webview_rules.h"
#include "platform/window_host.h"

namespace quorvex::platform::gtk {

namespace {

// ---- window signals -----------------------------------------------------------------------

gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    bool refused = false;
    // The host refuses by calling the function in the event. It has to do so before window_event
    // returns, since the function refers to a local. TRUE keeps the window; FALSE lets GTK destroy
    // it, which leads to window_destroy.
    WindowEvent ev{WindowEventKind::CloseRequested, [&refused] { refused = true; }};
    e->shell->host().window_event(e->label, ev);
    return refused ? TRUE : FALSE;
}

// The entry is freed during this call, so nothing may touch `e` after it.
void window_destroy(GtkWidget*, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->shell->window_destroyed(e);
}

gboolean focus_changed(GtkWidget*, GdkEventFocus* ev, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    e->shell->host().window_event(e->label, {ev->in ? WindowEventKind::FocusIn : WindowEventKind::FocusOut, {}});
    return FALSE;
}

// The page is told the size in device pixels, GTK's size times the scale: 800 by 600 at scale 2 is
// sent as 1600 by 1200. The host gets the event without numbers.
void report_resize(ViewEntry* e) {
    const int scale = gtk_widget_get_scale_factor(e->window);
    json::Writer jw;
    jw.begin_object().field("width", e->last_width * scale).field("height", e->last_height * scale).end_object();
    e->shell->deliver(*e, "resized", "", std::move(jw).take(), 0);
    e->shell->host().window_event(e->label, {WindowEventKind::Resized, {}});
}

void size_allocated(GtkWidget*, GdkRectangle* alloc, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    // GTK also allocates when nothing has changed; only a new size is reported. The new size is
    // stored first because report_resize reads it from the entry.
    if (alloc->width == e->last_width && alloc->height == e->last_height) return;
    e->last_width = alloc->width;
    e->last_height = alloc->height;
    report_resize(e);
}

gboolean window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    // Kept current on every state event, because guard_tick does not watch an iconified window.
    e->iconified = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // X11 sends no configure event when a window is iconified.
    if ((ev->changed_mask & GDK_WINDOW_STATE_ICONIFIED) && e->iconified)
        e->shell->host().window_event(e->label, {WindowEventKind::Resized, {}});
    return FALSE;
}

}  // namespace

// The window's own wish is stored apart from the policy. A window with own_skip_taskbar false is
// hidden from the taskbar under Accessory and comes back when the policy changes, without anyone
// having to remember its earlier state.
void GtkShell::apply_skip_taskbar(ViewEntry& e) {
    const bool skip = policy_ == ActivationPolicy::Accessory || e.own_skip_taskbar;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(e.window), skip ? TRUE : FALSE);
}

// Both failures, a label in use and no token, return before any GTK object exists, so there is
// nothing to undo. The spec is copied into the task.
Result<void> GtkShell::create(const WindowSpec& spec) {
    return on_main([this, spec]() -> Result<void> {
        if (find(spec.label) != nullptr) return err("window " + spec.label + " already exists");
        auto token = random_token();
        if (!token) return err(token.error());

        // On the heap because signal handlers and the guard's timer keep the entry's plain
        // address; moving the pointer into the map later does not change it.
        auto entry = std::make_unique<ViewEntry>();
        ViewEntry* e = entry.get();
        e->shell = this;
        // Labels can be used again, ids are handed out in sequence. Late callbacks compare the id
        // to tell this view from an earlier one with the same label.
        e->id = next_view_id_++;
        e->label = spec.label;
        e->spec = spec;
        e->token = *token;
        e->own_skip_taskbar = spec.skip_taskbar;
        e->content_protected = spec.content_protected;

        GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        e->window = win;
        if (spec.transparent) {
            // The visual has to be chosen before the window is realized. A screen without an RGBA
            // visual leaves the window with its default one.
            if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win))) {
                gtk_widget_set_visual(win, rgba);
                gtk_widget_set_app_paintable(win, TRUE);
            }
        }
        gtk_window_set_title(GTK_WINDOW(win), spec.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(win), spec.width, spec.height);
        if (spec.centered) gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
        // A missing side counts as 1, which is no real limit: a minimum width of 400 alone gives
        // 400 by 1.
        if (spec.min_width || spec.min_height)
            apply_min_size(*e, spec.min_width.value_or(1), spec.min_height.value_or(1));
        apply_resizable(*e, spec.resizable);
        gtk_window_set_decorated(GTK_WINDOW(win), spec.decorations ? TRUE : FALSE);
        gtk_window_set_keep_above(GTK_WINDOW(win), spec.always_on_top ? TRUE : FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(win), spec.focus ? TRUE : FALSE);

        build_view(*e, context_, automation_);
        WebKitWebView* view = e->view;
        watch_drops(*e);

        // Connected before the window is realized and shown, so its first allocation and state
        // events reach the handlers too.
        g_signal_connect(win, "delete-event", G_CALLBACK(delete_event), e);
        g_signal_connect(win, "destroy", G_CALLBACK(window_destroy), e);
        g_signal_connect(win, "focus-in-event", G_CALLBACK(focus_changed), e);
        g_signal_connect(win, "focus-out-event", G_CALLBACK(focus_changed), e);
        g_signal_connect(win, "size-allocate", G_CALLBACK(size_allocated), e);
        g_signal_connect(win, "window-state-event", G_CALLBACK(window_state), e);
        watch_frame(*e);
        watch_pointer(*e);

        // The view fills an overlay, where a plugin page can stand over it.
        e->overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(e->overlay), GTK_WIDGET(view));
        gtk_container_add(GTK_CONTAINER(win), e->overlay);
        gtk_widget_show(e->overlay);
        // Must come before the page is loaded: load_changed and script_message look the entry up
        // and would otherwise ignore or refuse the new page. `entry` is empty from here on, `e`
        // stays valid.
        entries_.emplace(spec.label, std::move(entry));
        publish(*e);
        apply_skip_taskbar(*e);
        gtk_widget_show(GTK_WIDGET(view));
        // Creates the X window without showing it, so a window that starts hidden has one as well.
        gtk_widget_realize(win);
        publish(*e);  // now with its X window
        webkit_web_view_load_uri(view, window_url(spec.page).c_str());
        if (spec.visible) {
            gtk_widget_show(win);
            if (spec.focus) gtk_window_present(GTK_WINDOW(win));
        }
        return {};
    });
}


void GtkShell::window_destroyed(ViewEntry* e) {
    auto it = entries_.find(e->label);
    // The entry must be the very one registered under the label; otherwise a call for an old
    // window would remove its successor.
    if (it == entries_.end() || it->second.get() != e) return;
    cancel_leave(e);
    // Copied because the steps below need the label after the entry has left the map. `owned`
    // keeps the entry alive to the end of the function, when its guard also removes the timer.
    std::string label = e->label;
    auto owned = std::move(it->second);
    entries_.erase(it);
    {
        // Held only for the two maps. The host is called later without the lock, since exists()
        // takes the same one.
        std::lock_guard lock(published_mutex_);
        published_.erase(label);
        heard_.erase(label);
    }
    if (auto* results = services_.find<ResultAddresses>()) results->forget(label);
    if (auto* sent = services_.find<SentBytes>()) sent->forget(label);
    // During an exit the host hears of no more destroyed windows, and no second exit is requested.
    if (exiting_) return;
    host_.window_event(label, {WindowEventKind::Destroyed, {}});
    // Checked after the host was told, so a window it creates during that call keeps the
    // application running.
    if (entries_.empty()) request_exit(std::nullopt);
}

// Answers from the published map under its lock, without going to the main thread as the other
// queries do.
bool GtkShell::exists(std::string_view label) {
    std::lock_guard lock(published_mutex_);
    return published_.find(label) != published_.end();
}

// Makes up a whole function body: it copies the label, goes to the main thread, and runs `body`
// with `e` set to the entry found. An unknown label is an error. A comma in `body` must stand
// inside parentheses, or the macro sees a third argument.
#define QV_WINDOW_OP(label, body)                                         \
    std::string l_(label);                                                \
    return on_main([this, l_]() -> Result<void> {                         \
        ViewEntry* e = find(l_);                                          \
        if (e == nullptr) return err(no_window(l_));                      \
        body;                                                             \
        return {};                                                        \
    })

Result<void> GtkShell::show(std::string_view label) { QV_WINDOW_OP(label, gtk_widget_show(e->window)); }
// The entry and its page stay alive; guard_tick stops watching while the window is hidden.
Result<void> GtkShell::hide(std::string_view label) { QV_WINDOW_OP(label, gtk_widget_hide(e->window)); }
// A synthesised delete-event, then destroy unless the handler refuses.
Result<void> GtkShell::close(std::string_view label) { QV_WINDOW_OP(label, gtk_window_close(GTK_WINDOW(e->window))); }
Result<void> GtkShell::unminimize(std::string_view label) {
    QV_WINDOW_OP(label, gtk_window_deiconify(GTK_WINDOW(e->window)));
}
Result<void> GtkShell::focus(std::string_view label) {
    QV_WINDOW_OP(label, gtk_window_present_with_time(GTK_WINDOW(e->window), gtk_get_current_event_time()));
}
// Written out because the macro's lambda would not capture `skip`.
Result<void> GtkShell::set_skip_taskbar(std::string_view label, bool skip) {
    std::string l(label);
    return on_main([this, l, skip]() -> Result<void> {
        ViewEntry* e = find(l);
        if (e == nullptr) return err(no_window(l));
        e->own_skip_taskbar = skip;
        apply_skip_taskbar(*e);
        return {};
    });
}

#undef QV_WINDOW_OP

Result<bool> GtkShell::is_visible(std::string_view label) {
    std::string l(label);
    return on_main([this, l]() -> Result<bool> {
        ViewEntry* e = find(l);
        if (e == nullptr) return err(no_window(l));
        // The widget's own shown flag, which stays true while the window is minimized.
        return gtk_widget_get_visible(e->window) != FALSE;
    });
}

Result<bool> GtkShell::is_minimized(std::string_view label) {
    std::string l(label);
    return on_main([this, l]() -> Result<bool> {
        ViewEntry* e = find(l);
        if (e == nullptr) return err(no_window(l));
        GdkWindow* gw = gtk_widget_get_window(e->window);
        // A window that was never realized has no GDK window and counts as not minimized.
        if (gw == nullptr) return false;
        return (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Result<bool> GtkShell::is_dark(std::string_view label) {
    std::string l(label);
    return on_main([this, l]() -> Result<bool> {
        ViewEntry* e = find(l);
        if (e == nullptr) return err(no_window(l));
        // A choice fixed for the window goes before the system's setting.
        if (e->fixed_dark) return *e->fixed_dark;
        return system_dark();
    });
}

Result<void> GtkShell::set_activation_policy(ActivationPolicy policy) {
    return on_main([this, policy]() -> Result<void> {
        policy_ = policy;
        // Updates the windows that exist; later ones pick the policy up when create calls
        // apply_skip_taskbar.
        for (auto& [label, e] : entries_) apply_skip_taskbar(*e);
        return {};
    });
}

}  // namespace quorvex::platform::gtk
