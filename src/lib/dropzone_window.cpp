/*
 * Creates, places and resizes the floating results window, both for the interface's commands and
 * for the file jobs through DesktopServices. Window frames and monitors are in physical pixels
 * while requested sizes are logical, so the monitor's scale is applied wherever the two meet. The
 * `placed` flag decides between the first move to the configured corner and later corrections that
 * respect where the window already is. The `corner` lock is released before any window call.
 */
#include "lib/dropzone_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/rt.h"
#include "floating_pointer/click_through.h"
#include "lib/commands.h"
#include "lib/window_commands.h"

namespace quorvex::shell {

namespace {

// Blocks the caller until the main thread has run the function, then hands back its result. That
// wait is what lets the closures below capture `app` by reference.
template <typename F>
auto on_main(F&& fn) {
    return rt::run_on_main(std::forward<F>(fn)).get();
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

constexpr std::string_view kInvalidCorner = "无效的屏幕位置";
constexpr std::string_view kCorners[] = {"top-left", "top-right", "bottom-left", "bottom-right"};

// A size request limited to what the page may ask for, logical pixels.
struct Request {
    double width, height;
};
// Each side is limited on its own, so the aspect ratio is not kept: 1000 x 100 becomes 520 x 140.
Request limited(double width, double height) {
    return {std::clamp(width, 190.0, 520.0), std::clamp(height, 140.0, 420.0)};
}

// Callers add up in 64 bits and narrow here, so an extreme coordinate stops at the int limit
// instead of wrapping.
int saturate(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Keeps `pos` of an `extent`-long frame inside [origin + margin, origin + length - margin].
int clamp_axis(int pos, int extent, int origin, int length, int margin) {
    const std::int64_t lo = std::int64_t(origin) + margin;
    // With origin 0, length 1920, extent 282 and margin 18 the range is 18 to 1620, so a position
    // of 1700 moves to 1620. A frame longer than the monitor counts as having no room left.
    std::int64_t hi = std::int64_t(origin) + std::max<std::int64_t>(std::int64_t(length) - extent, 0) - margin;
    // std::clamp needs lo <= hi. An extent of 1910 on 1920 gives hi = 10 - 18 = -8, so the range
    // shrinks to the single position 18 and the frame starts at the near margin.
    if (hi < lo) hi = lo;
    return saturate(std::clamp<std::int64_t>(pos, lo, hi));
}

}  // namespace

platform::WindowSpec dropzone_spec() {
    platform::WindowSpec s;
    s.label = std::string(kDropzoneLabel);
    s.page = "index.html?window=dropzone";
    s.title = "Quorvex Results";
    s.width = 282;
    s.height = 202;
    s.min_width = 246;
    s.min_height = 188;
    s.resizable = true;
    s.visible = false;
    s.transparent = true;
    s.decorations = false;
    s.always_on_top = true;
    s.content_protected = true;
    return s;
}

Result<bool> create_dropzone(App& app) {
    return on_main([&app]() -> Result<bool> {
        auto& windows = app.platform.get<platform::Windows>();
        // The test and the creation share one main-thread step, so two callers on other threads
        // cannot both find the window missing and create it.
        if (windows.exists(kDropzoneLabel)) return false;
        QV_TRY(windows.create(dropzone_spec()));
        // The tracker gives the new window its cursor state.
        wake_click_through_tracker();
        return true;
    });
}

Result<bool> show_dropzone(App& app) {
    auto created = create_dropzone(app);
    if (!created) return created;
    // Placed before it is shown, so a new window does not appear elsewhere and then jump to its
    // corner.
    place_dropzone_once(app);
    show_window(app, kDropzoneLabel);
    return created;
}

// Margin and frame are scaled before they are subtracted. For "bottom-right" on a 3840 x 2160
// monitor at 0,0 with scale 2, a 282 x 202 frame is 564 x 404 with a margin of 36, which gives x =
// 3840 - 600 = 3240 and y = 2160 - 440 = 1720. Text that does not end in "left" counts as right,
// and text that does not begin with "top" counts as bottom.
Point dropzone_corner_position(std::string_view corner, const platform::MonitorFrame& m, double w, double h) {
    const double s = m.scale;
    const int margin = round_to_pixels(18 * s);
    const int pw = round_to_pixels(w * s);
    const int ph = round_to_pixels(h * s);
    Point p;
    p.x = ends_with(corner, "left") ? m.x + margin : m.x + m.width - (margin + pw);
    p.y = corner.substr(0, 3) == "top" ? m.y + margin : m.y + m.height - (ph + margin);
    return p;
}

void place_dropzone_at_corner(App& app, double w, double h) {
    auto& windows = app.platform.get<platform::Windows>();
    auto monitor = windows.monitor_of(kDropzoneLabel);
    // The outer test is for a failed read, the inner one for a window that has no monitor.
    if (!monitor || !*monitor) return;
    std::string corner = "bottom-right";
    {
        // A poisoned lock leaves the default corner in use. The block ends the lock before the
        // window is moved.
        auto c = app.state.corner.lock();
        if (!c.poisoned()) corner = *c;
    }
    const Point p = dropzone_corner_position(corner, **monitor, w, h);
    (void)windows.set_position(kDropzoneLabel, p.x, p.y);
}

void place_dropzone_once(App& app) {
    // The exchange lets exactly one caller through. The flag is claimed before anything is read,
    // so a failed read below is not tried again by a later call.
    if (app.state.placed.exchange(true)) return;
    (void)on_main([&app] {
        auto& windows = app.platform.get<platform::Windows>();
        if (!windows.exists(kDropzoneLabel)) return;
        auto size = windows.outer_size(kDropzoneLabel);
        auto monitor = windows.monitor_of(kDropzoneLabel);
        if (!size || !monitor || !*monitor) return;
        const double scale = (*monitor)->scale;
        // The outer size is physical, and place_dropzone_at_corner multiplies by the scale again,
        // so it is divided out here: 564 at scale 2 is passed as 282.
        place_dropzone_at_corner(app, size->width / scale, size->height / scale);
    });
}

void keep_dropzone_on_screen(App& app) {
    auto& windows = app.platform.get<platform::Windows>();
    auto pos = windows.outer_position(kDropzoneLabel);
    if (!pos) return;
    auto size = windows.outer_size(kDropzoneLabel);
    if (!size) return;
    auto monitor = windows.monitor_of(kDropzoneLabel);
    if (!monitor || !*monitor) return;
    const platform::MonitorFrame& m = **monitor;
    const int margin = round_to_pixels(18 * m.scale);
    const int x = clamp_axis(pos->x, size->width, m.x, m.width, margin);
    const int y = clamp_axis(pos->y, size->height, m.y, m.height, margin);
    // A frame already inside the range is left alone, which avoids a needless move request.
    if (x != pos->x || y != pos->y) (void)windows.set_position(kDropzoneLabel, x, y);
}

void resize_dropzone(App& app, double width, double height) {
    if (app.state.collapsed.load(std::memory_order_relaxed)) return;
    const Request r = limited(width, height);
    // Claimed after the collapsed test, so a request dropped while collapsed does not use up the
    // first placement. The old value tells whether this is the first request.
    const bool was_placed = app.state.placed.exchange(true);
    auto& windows = app.platform.get<platform::Windows>();
    if (!windows.exists(kDropzoneLabel)) return;
    (void)windows.set_inner_size(kDropzoneLabel, r.width, r.height);
    if (was_placed)
        keep_dropzone_on_screen(app);
    else
        place_dropzone_at_corner(app, r.width, r.height);
}

namespace {

// Passes the jobs' calls on to the functions above. It holds only a reference, so the App must
// outlive the shared object.
class DropzoneServices final : public platform::DesktopServices {
public:
    explicit DropzoneServices(App& app) : app_(app) {}
    Result<bool> show_dropzone() override { return shell::show_dropzone(app_); }
    void resize_dropzone(std::uint32_t width, std::uint32_t height) override {
        shell::resize_dropzone(app_, width, height);
    }

private:
    App& app_;
};

}  // namespace

std::shared_ptr<platform::DesktopServices> make_dropzone_services(App& app) {
    return std::make_shared<DropzoneServices>(app);
}

namespace {

QUORVEX_COMMAND(show_dropzone_window) {
    QV_TRY(show_dropzone(ctx.app));
    return Answer(nullptr);
}

QUORVEX_COMMAND(configure_dropzone_window) {
    QV_ARG(double, width, args.required<double>("width"));
    QV_ARG(double, height, args.required<double>("height"));
    resize_dropzone(ctx.app, width, height);
    return Answer(nullptr);
}

// Resizes around the window's centre. `placed` stays as it is.
QUORVEX_COMMAND(resize_dropzone_window) {
    QV_ARG(double, width, args.required<double>("width"));
    QV_ARG(double, height, args.required<double>("height"));
    if (ctx.state().collapsed.load(std::memory_order_relaxed)) return Answer(nullptr);
    auto& windows = ctx.service<platform::Windows>();
    if (!windows.exists(kDropzoneLabel)) return Answer(nullptr);
    // Position and size are read before the resize, because the centre to keep is that of the old
    // frame.
    auto pos = windows.outer_position(kDropzoneLabel);
    auto size = windows.outer_size(kDropzoneLabel);
    const Request r = limited(width, height);
    double scale = 1.0;
    if (auto monitor = windows.monitor_of(kDropzoneLabel); monitor && *monitor) scale = (*monitor)->scale;
    (void)windows.set_inner_size(kDropzoneLabel, r.width, r.height);
    // Half of the size difference moves the origin. At scale 1, shrinking from 400 to 300 wide
    // shifts x by 50, and growing from 300 to 401 shifts it by -101 / 2 = -50. If either read
    // failed, the window is resized without this shift.
    if (pos && size) {
        // Integer division truncates each half toward zero.
        const std::int64_t dx = (std::int64_t(size->width) - round_to_pixels(r.width * scale)) / 2;
        const std::int64_t dy = (std::int64_t(size->height) - round_to_pixels(r.height * scale)) / 2;
        (void)windows.set_position(kDropzoneLabel, saturate(pos->x + dx), saturate(pos->y + dy));
    }
    keep_dropzone_on_screen(ctx.app);
    return Answer(nullptr);
}

QUORVEX_COMMAND(configure_floating_behavior) {
    QV_ARG(std::string, corner, args.required<std::string>("corner"));
    QV_ARG(bool, click_through, args.required<bool>("clickThrough"));
    // Checked before anything is stored, so an unknown corner leaves both settings as they were.
    if (std::find(std::begin(kCorners), std::end(kCorners), corner) == std::end(kCorners))
        return err(std::string(kInvalidCorner));
    bool changed = false;
    {
        // The lock must end with this block: place_dropzone_at_corner takes the same lock again
        // further down.
        auto stored = ctx.state().corner.lock();
        if (stored.poisoned()) return err(std::string(kLockPoisoned));
        changed = *stored != corner;
        *stored = corner;
    }
    ctx.state().clickThrough.store(click_through, std::memory_order_relaxed);
    auto& windows = ctx.service<platform::Windows>();
    // Both settings are already stored at this point, so they are kept for a window created later.
    if (!windows.exists(kDropzoneLabel)) return Answer(nullptr);
    QV_TRY(apply_click_through(ctx.app));
    // Moves the window only for a new corner, so a change of click-through alone does not pull a
    // window the user has dragged back to its corner.
    if (changed) {
        auto size = windows.outer_size(kDropzoneLabel);
        auto monitor = windows.monitor_of(kDropzoneLabel);
        if (size && monitor && *monitor) {
            const double scale = (*monitor)->scale;
            place_dropzone_at_corner(ctx.app, size->width / scale, size->height / scale);
        }
    }
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
