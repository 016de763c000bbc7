// Window geometry for the window layer. GTK3 answers in logical pixels with an integer
// scale; the interface speaks physical pixels, so every read and write converts.
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include "platform/gtk/view_entry.h"

namespace quorvex::platform::gtk {

namespace {

// Runs fn(entry) on the main thread for the window `label`.
template <typename F>
auto with_entry(GtkShell* shell, std::string_view label, F fn) {
    using R = decltype(fn(std::declval<ViewEntry&>()));
    // The label is copied because the lambda must not lean on the caller's view of it. The lookup
    // happens inside, on the main thread, and an unknown label becomes an error before fn is
    // called.
    return on_main([shell, l = std::string(label), fn]() -> R {
        ViewEntry* e = shell->find(l);
        if (e == nullptr) return err(no_window(l));
        return fn(*e);
    });
}

// At least 1, so the divisions by it elsewhere cannot divide by zero.
int scale_of(const ViewEntry& e) { return std::max(1, gtk_widget_get_scale_factor(e.window)); }

// Logical pixels of a physical count, at least 1.
int logical(int physical, int scale) { return std::max(1, round_to_pixels(static_cast<double>(physical) / scale)); }

// Remembers the last configured rectangle and retires pending requests. Until then the getters
// answer the values asked for, so a read right after a write does not return the old geometry.
gboolean frame_configured(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    const GdkRectangle now{event->x, event->y, event->width, event->height};
    const int s = std::max(1, gtk_widget_get_scale_factor(e->window));
    // The first event has nothing to compare with; the -1 sizes make it count as a change.
    const GdkRectangle before = e->configured.value_or(GdkRectangle{-1, -1, -1, -1});
    if (now.x != before.x || now.y != before.y ||
        (e->requested_position && e->requested_position->x / s == now.x && e->requested_position->y / s == now.y))
        e->requested_position.reset();
    // At scale 2 a request for 800x600 is met by an event of 400x300. A request for 801 can never
    // equal a doubled width, so here only a changed size retires it.
    if (now.width != before.width || now.height != before.height ||
        (e->requested_size && WindowSize{now.width * s, now.height * s} == *e->requested_size))
        e->requested_size.reset();
    e->configured = now;
    // FALSE lets GTK's own handling of the event go on.
    return FALSE;
}

// The frame around the content (decorations included), logical pixels.
GdkRectangle frame_extents(const ViewEntry& e) {
    GdkRectangle r{};
    // Before the window is realized there is no GDK window to ask, so GTK's own position and size
    // stand in, without decorations.
    if (GdkWindow* gw = gtk_widget_get_window(e.window)) {
        gdk_window_get_frame_extents(gw, &r);
    } else {
        gtk_window_get_position(GTK_WINDOW(e.window), &r.x, &r.y);
        gtk_window_get_size(GTK_WINDOW(e.window), &r.width, &r.height);
    }
    return r;
}

// The configure event's position is the content's origin on the root window (GDK
// translates it when the event arrives); asking the server again on every read costs a
// round trip, which the click-through hit test would pay 40 times a second.
WindowPosition inner_origin(const ViewEntry& e) {
    gint x = 0, y = 0;
    if (e.configured) {
        x = e.configured->x;
        y = e.configured->y;
    } else if (GdkWindow* gw = gtk_widget_get_window(e.window)) {
        gdk_window_get_origin(gw, &x, &y);
    } else {
        gtk_window_get_position(GTK_WINDOW(e.window), &x, &y);
    }
    const int s = scale_of(e);
    return {x * s, y * s};
}

WindowSize inner_size_of(const ViewEntry& e) {
    // The pending size is returned exactly as asked for, even an odd one such as 801 at scale 2,
    // which whole logical pixels cannot express.
    if (e.requested_size) return *e.requested_size;
    gint w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(e.window), &w, &h);
    const int s = scale_of(e);
    return {w * s, h * s};
}

// The size hints: the minimum, or while the window is fixed its one size.
void apply_hints(ViewEntry& e) {
    GdkGeometry hints{};
    int mask = 0;
    // A fixed size takes precedence over the minimum. The minimum stays stored in the entry and
    // applies again once the window is resizable.
    if (e.fixed) {
        hints.min_width = hints.max_width = e.fixed->width;
        hints.min_height = hints.max_height = e.fixed->height;
        mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (e.min_width > 0 || e.min_height > 0) {
        // GTK takes both minimums under one flag, so a side that was never set gets 1.
        hints.min_width = std::max(1, e.min_width);
        hints.min_height = std::max(1, e.min_height);
        mask = GDK_HINT_MIN_SIZE;
    }
    // With neither a fixed size nor a minimum the mask is 0, which lifts limits set earlier.
    gtk_window_set_geometry_hints(GTK_WINDOW(e.window), nullptr, &hints, GdkWindowHints(mask));
}

Result<void> resize_physical(ViewEntry& e, int width, int height) {
    if (width <= 0 || height <= 0) return err("window size must be positive");
    const int s = scale_of(e);
    // At scale 2, 800x600 becomes 400x300, and a width of 1 still becomes one logical pixel rather
    // than none.
    const int w = logical(width, s), h = logical(height, s);
    // A fixed window's hints move with it, before the resize they would otherwise refuse.
    if (e.fixed) {
        e.fixed = GdkRectangle{0, 0, w, h};
        apply_hints(e);
    }
    gtk_window_resize(GTK_WINDOW(e.window), w, h);
    // Keeps the physical size from the caller, not the rounded logical one, so inner_size gives
    // back the same numbers until a configure event retires the request.
    e.requested_size = WindowSize{width, height};
    return {};
}

}  // namespace

namespace {
void scale_changed(GObject*, GParamSpec*, gpointer data) {
    auto* e = static_cast<ViewEntry*>(data);
    // pointer_in_window divides by the published scale, which would be stale after a move to a
    // monitor with another scale.
    e->shell->publish(*e);
}
}  // namespace

void watch_frame(ViewEntry& e) {
    // Both handlers hold the entry's address, so it must stay in place while the window can emit.
    g_signal_connect(e.window, "configure-event", G_CALLBACK(frame_configured), &e);
    g_signal_connect(e.window, "notify::scale-factor", G_CALLBACK(scale_changed), &e);
}

std::unique_ptr<X11PointerLink> make_pointer_link() {
    GdkDisplay* display = gdk_display_get_default();
    const bool x11 = display != nullptr && GDK_IS_X11_DISPLAY(display);
    return std::make_unique<X11PointerLink>(x11 ? gdk_display_get_name(display) : "");
}

// Copies the X window id and the scale into a map guarded by a mutex, so pointer_in_window can
// read them off the main thread. It must run once before that method knows the label. GTK is asked
// before the lock is taken, which keeps the lock short.
void GtkShell::publish(const ViewEntry& e) {
    Published p;
    GdkWindow* gw = gtk_widget_get_window(e.window);
    // Without an X11 window the id keeps its default.
    if (gw != nullptr && GDK_IS_X11_WINDOW(gw)) p.xid = static_cast<std::uint32_t>(gdk_x11_window_get_xid(gw));
    p.scale = scale_of(e);
    std::lock_guard lock(published_mutex_);
    published_[e.label] = p;
}

void apply_min_size(ViewEntry& e, int width, int height) {
    // These are logical pixels, as the hints expect. Zero or negative input becomes 1, and while
    // the window is fixed the new minimum is only stored.
    e.min_width = std::max(1, width);
    e.min_height = std::max(1, height);
    apply_hints(e);
}

void apply_resizable(ViewEntry& e, bool resizable) {
    // GTK's window stays resizable: the hints alone hold a fixed one at its size, the size
    // last asked for (or else its present one).
    gtk_window_set_resizable(GTK_WINDOW(e.window), TRUE);
    if (resizable) {
        e.fixed.reset();
    } else {
        // A resize still on its way counts: after a request for 800x600 at scale 2 the window is
        // fixed at 400x300, even if the server still shows the old size.
        const WindowSize now = inner_size_of(e);
        const int s = scale_of(e);
        e.fixed = GdkRectangle{0, 0, logical(now.width, s), logical(now.height, s)};
    }
    // Comes last, because the hints are built from the fixed size just set or cleared.
    apply_hints(e);
}

Result<WindowSize> GtkShell::outer_size(std::string_view label) {
    return with_entry(this, label, [](ViewEntry& e) -> Result<WindowSize> {
        const WindowSize inner = inner_size_of(e);
        // Without decorations the frame is the content; the server's frame extents may
        // still be those of a resize in flight.
        if (!e.spec.decorations) return inner;
        const GdkRectangle f = frame_extents(e);
        const int s = scale_of(e);
        // The decorations around the content stay as they are while a resize is pending;
        // gtk_window_get_size already answers the size asked for then.
        gint w = 0, h = 0;
        if (e.configured) {
            w = e.configured->width;
            h = e.configured->height;
        } else {
            gtk_window_get_size(GTK_WINDOW(e.window), &w, &h);
        }
        // With an inner size of 800x600 at scale 2, a frame of 410x330 and a content of 400x300,
        // the decorations add 10 and 30 logical pixels, giving 820x660. The floor of 0 covers
        // frame extents that lag behind the content, which would otherwise shrink the result.
        return WindowSize{inner.width + std::max(0, f.width - w) * s, inner.height + std::max(0, f.height - h) * s};
    });
}

Result<WindowSize> GtkShell::inner_size(std::string_view label) {
    return with_entry(this, label, [](ViewEntry& e) -> Result<WindowSize> { return inner_size_of(e); });
}

Result<WindowPosition> GtkShell::outer_position(std::string_view label) {
    return with_entry(this, label, [](ViewEntry& e) -> Result<WindowPosition> {
        // A pending move answers with the position asked for, since the frame extents may still
        // show the old place.
        if (e.requested_position) return *e.requested_position;
        const GdkRectangle f = frame_extents(e);
        const int s = scale_of(e);
        return WindowPosition{f.x * s, f.y * s};
    });
}

Result<WindowPosition> GtkShell::inner_position(std::string_view label) {
    return with_entry(this, label, [](ViewEntry& e) -> Result<WindowPosition> {
        const WindowPosition origin = inner_origin(e);
        if (!e.requested_position) return origin;
        const GdkRectangle f = frame_extents(e);
        const int s = scale_of(e);
        // The content's offset within the frame is taken from the present geometry and added to
        // the pending position. With the frame at 100, the content at 110 and a request for 200,
        // all in physical pixels, the answer is 210.
        return WindowPosition{e.requested_position->x + origin.x - f.x * s,
                              e.requested_position->y + origin.y - f.y * s};
    });
}

Result<double> GtkShell::scale_factor(std::string_view label) {
    return with_entry(this, label, [](ViewEntry& e) -> Result<double> { return scale_of(e); });
}

Result<bool> GtkShell::is_focused(std::string_view label) {
    return with_entry(this, label,
                      [](ViewEntry& e) -> Result<bool> { return gtk_window_is_active(GTK_WINDOW(e.window)) != FALSE; });
}

Result<std::optional<MonitorFrame>> GtkShell::monitor_of(std::string_view label) {
    return with_entry(this, label, [](ViewEntry& e) -> Result<std::optional<MonitorFrame>> {
        GdkWindow* gw = gtk_widget_get_window(e.window);
        GdkDisplay* display = gtk_widget_get_display(e.window);
        GdkMonitor* m = gw != nullptr ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
        // A window without a surface, or one no monitor could be found for, counts as being on the
        // primary monitor. With no primary monitor either, the result is an empty optional and not
        // an error.
        if (m == nullptr) m = gdk_display_get_primary_monitor(display);
        if (m == nullptr) return std::optional<MonitorFrame>();
        GdkRectangle r{};
        gdk_monitor_get_geometry(m, &r);  // logical pixels, the full frame
        // The monitor's own scale is used, not the window's: 1920x1080 at scale 2 is reported as
        // 3840x2160.
        const int s = gdk_monitor_get_scale_factor(m);
        return std::optional<MonitorFrame>(MonitorFrame{r.x * s, r.y * s, r.width * s, r.height * s, double(s)});
    });
}

Result<void> GtkShell::set_position(std::string_view label, int x, int y) {
    return with_entry(this, label, [x, y](ViewEntry& e) -> Result<void> {
        const int s = scale_of(e);
        // GTK positions in logical pixels: at scale 2 an odd position loses one pixel.
        gtk_window_move(GTK_WINDOW(e.window), static_cast<int>(std::floor(double(x) / s)),
                        static_cast<int>(std::floor(double(y) / s)));
        // Keeps the exact position, so outer_position can answer 101 although GTK was told 50 at
        // scale 2.
        e.requested_position = WindowPosition{x, y};
        return {};
    });
}

Result<void> GtkShell::set_inner_size(std::string_view label, double width, double height) {
    return with_entry(this, label, [width, height](ViewEntry& e) -> Result<void> {
        const int s = scale_of(e);
        // The input is logical and may be fractional: 400.5 at scale 2 is passed on as 801. Sizes
        // that round to zero or less are refused there.
        return resize_physical(e, round_to_pixels(width * s), round_to_pixels(height * s));
    });
}

Result<void> GtkShell::set_inner_size_physical(std::string_view label, int width, int height) {
    return with_entry(this, label,
                      [width, height](ViewEntry& e) -> Result<void> { return resize_physical(e, width, height); });
}

Result<void> GtkShell::set_min_inner_size(std::string_view label, double width, double height) {
    return with_entry(this, label, [width, height](ViewEntry& e) -> Result<void> {
        // No scaling here, unlike the other sizes: the minimum is stored and handed to GTK in
        // logical pixels.
        apply_min_size(e, round_to_pixels(width), round_to_pixels(height));
        return {};
    });
}

Result<void> GtkShell::set_resizable(std::string_view label, bool resizable) {
    return with_entry(this, label, [resizable](ViewEntry& e) -> Result<void> {
        apply_resizable(e, resizable);
        return {};
    });
}

Result<void> GtkShell::set_ignore_cursor_events(std::string_view label, bool ignore,
                                                std::optional<LogicalRect> keep_clickable) {
    return with_entry(this, label, [ignore, keep_clickable](ViewEntry& e) -> Result<void> {
        GdkWindow* gw = gtk_widget_get_window(e.window);
        // The input shape belongs to the GDK window, so there is nothing to set it on before the
        // window is realized.
        if (gw == nullptr) return err("window " + e.label + " has no surface yet");
        if (!ignore) {
            // A null region removes the shape and the whole window takes input again. An empty
            // region, as built below, does the opposite and lets every click through.
            gdk_window_input_shape_combine_region(gw, nullptr, 0, 0);
            return {};
        }
        cairo_region_t* region = cairo_region_create();
        if (keep_clickable && keep_clickable->width > 0 && keep_clickable->height > 0) {
            // Logical pixels (GDK scales them): the near edges down, the far edges up.
            const int x0 = static_cast<int>(std::floor(keep_clickable->x));
            const int y0 = static_cast<int>(std::floor(keep_clickable->y));
            const int x1 = static_cast<int>(std::ceil(keep_clickable->x + keep_clickable->width));
            const int y1 = static_cast<int>(std::ceil(keep_clickable->y + keep_clickable->height));
            // An x of 10.4 with a width of 20.2 runs from 10 to 31, so the region is 21 wide and
            // covers every pixel the rectangle touches.
            const cairo_rectangle_int_t r{x0, y0, x1 - x0, y1 - y0};
            cairo_region_union_rectangle(region, &r);
        }
        gdk_window_input_shape_combine_region(gw, region, 0, 0);
        // The call does not take ownership of the region, so it is released here.
        cairo_region_destroy(region);
        return {};
    });
}

Result<PointerPosition> GtkShell::pointer_position() {
    return on_main([]() -> Result<PointerPosition> {
        GdkDisplay* display = gdk_display_get_default();
        GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) return err("no pointer device");
        gdouble x = 0, y = 0;
        gdk_device_get_position_double(pointer, nullptr, &x, &y);
        // Positions on the root window are logical, so the root window's scale makes them
        // physical, in line with inner_position.
        const int s = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
        return PointerPosition{x * s, y * s};
    });
}

// Tries the X11 link with the published id and scale first, without the main thread, and falls
// back to GTK there when the link gives no answer.
Result<LogicalPoint> GtkShell::pointer_in_window(std::string_view label) {
    Published window;
    {
        // The lock covers only the copy. Holding it across on_main could block the main thread in
        // publish while this thread waits for it.
        std::lock_guard lock(published_mutex_);
        auto found = published_.find(label);
        if (found == published_.end()) return err(no_window(label));
        window = found->second;
    }
    // On X11 the server answers the offset itself, on this thread.
    if (auto offset = pointer_link_->offset_in(window.xid)) {
        // There are two layers: an empty optional means the link does not answer and the fallback
        // runs, while an error inside it goes to the caller.
        if (!*offset) return err(offset->error());
        return LogicalPoint{double((*offset)->x) / window.scale, double((*offset)->y) / window.scale};
    }
    // The three reads below go through on_main themselves, so it must cope with being called from
    // the main thread.
    return on_main([this, l = std::string(label)]() -> Result<LogicalPoint> {
        auto pointer = pointer_position();
        if (!pointer) return err(pointer.error());
        auto inner = inner_position(l);
        if (!inner) return err(inner.error());
        auto scale = scale_factor(l);
        if (!scale) return err(scale.error());
        // Both positions are physical, so the difference is divided by the scale: a pointer at 700
        // over content starting at 400 gives 150 at scale 2.
        return LogicalPoint{(pointer->x - inner->x) / *scale, (pointer->y - inner->y) / *scale};
    });
}

Result<void> GtkShell::set_background(std::string_view label, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                      std::uint8_t a) {
    return with_entry(this, label, [r, g, b, a](ViewEntry& e) -> Result<void> {
        // GDK takes channels from 0 to 1, so 255 becomes 1.0; an alpha of 0 makes the view's
        // background fully transparent.
        const GdkRGBA c{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
        webkit_web_view_set_background_color(e.view, &c);
        return {};
    });
}

}  // namespace quorvex::platform::gtk
