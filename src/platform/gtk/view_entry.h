// The window layer's record of one window and its web view (main thread only), shared by
// the files of src/platform/gtk/.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "common/rt.h"
#include "platform/gtk/gtk_plugin_view.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/gtk_web_guard.h"
#include "platform/windows.h"

namespace quorvex::platform::gtk {

struct ViewEntry {
    GtkShell* shell = nullptr;
    std::uint64_t id = 0;  // tells a replaced view of the same label apart
    std::string label;
    WindowSpec spec;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string token;
    bool own_skip_taskbar = false;
    std::optional<bool> fixed_dark;
    bool content_protected = false;
    bool loaded = false;
    bool iconified = false;
    int last_width = -1, last_height = -1;
    // The last button press on the view, for window dragging.
    guint press_button = 1;
    gint press_x = 0, press_y = 0;
    guint32 press_time = GDK_CURRENT_TIME;
    // Drops.
    bool in_drag = false;
    guint leave_source = 0;
    // X11 moves and resizes are asynchronous: the frame last asked for (physical pixels)
    // answers the reads until a configure event reports the real one.
    std::optional<WindowPosition> requested_position;
    std::optional<WindowSize> requested_size;
    // The frame of the last configure event, logical pixels. A request is taken as done by
    // the first event that changes its half of the frame: a move's event does not end a
    // resize still on its way.
    std::optional<GdkRectangle> configured;
    // The minimum inner size, logical pixels.
    int min_width = -1, min_height = -1;
    // While the window is not resizable: the size it is held at, logical pixels. GTK's own
    // fixed-size windows take their child's natural size, which for a web view is the
    // size its page last laid out at, so a fixed size is kept by the hints instead.
    std::optional<GdkRectangle> fixed;
    // The guard against its page (gtk_web_guard.cpp).
    ViewGuard guard;
    // The window's child, holding the view and a plugin page over it (gtk_plugin_view.cpp).
    GtkWidget* overlay = nullptr;
    std::unique_ptr<PluginPage> plugin;
};

template <typename F>
auto on_main(F&& fn) {
    return rt::run_on_main(std::forward<F>(fn)).get();
}

inline std::string no_window(std::string_view label) { return "window " + std::string(label) + " not found"; }

inline std::string json_quoted(std::string_view s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

// Geometry (gtk_geometry.cpp), main thread: the configure-event watch of a new window,
// its minimum size and whether the user may resize it.
void watch_frame(ViewEntry& e);
// The pointer events of a new window's view, reported as window events (gtk_pointer.cpp).
void watch_pointer(ViewEntry& e);
// The pointer link on GDK's X display; one that never connects off X11.
std::unique_ptr<X11PointerLink> make_pointer_link();
void apply_min_size(ViewEntry& e, int width, int height);
void apply_resizable(ViewEntry& e, bool resizable);

// Web views (gtk_web_view.cpp), main thread: the web context every view shares (private
// storage, the app's scheme, the guard's memory limit), and a new window's view with the
// bridge's scripts, the navigation rules, the guard and the shell's script dialogs; it sets
// e.view.
WebKitWebContext* app_web_context(GtkShell* shell, bool automation);
// A page's request for a new window: a web address the user asked for goes to the system
// browser; anything else opens nowhere.
void open_new_window_request(GtkShell* shell, WebKitNavigationAction* action);
void build_view(ViewEntry& e, WebKitWebContext* context, bool automation);

// Drops (gtk_drops.cpp), main thread: a view's drop signals, or no drop target when its
// window takes no drops; and the cancelling of a drag's pending leave.
void watch_drops(ViewEntry& e);
void cancel_leave(ViewEntry* e);

// The theme (gtk_shell.cpp): GTK's dark-theme preference of the application.
bool read_prefer_dark();
void set_prefer_dark(bool dark);

}  // namespace quorvex::platform::gtk
