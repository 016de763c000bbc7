/*
 * Shrinks the floating window to an icon, grows it back and shifts the icon by drag deltas. The
 * state shared between these is `expandedSize`, the frame measured before a collapse, and the
 * atomic `collapsed` flag. A collapse fills the frame and sets the flag before touching the
 * window; an expansion needs the frame and drops both only after its last window step. Sizes given
 * in logical units and positions in physical pixels meet here, so the window's scale is applied
 * before they are added.
 */
#include "floating_pointer/collapse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "floating_pointer/click_through.h"
#include "lib/commands.h"
#include "lib/dropzone_window.h"
#include "platform/windows.h"

namespace quorvex::shell {

namespace {

// Logical units, so the icon covers more physical pixels on a scaled display: 64 at scale 1.5 is
// 96.
constexpr double kIconSize = 64;
constexpr double kExpandedMinWidth = 246;
constexpr double kExpandedMinHeight = 188;
// Limit on each drag delta in either direction, tested before the scale is applied.
constexpr double kMaxIconDelta = 8192;
constexpr std::string_view kOnlyFloatingCollapses = "只有悬浮窗可以折叠";
constexpr std::string_view kNoExpandedFrame = "无法读取展开前的窗口尺寸";
constexpr std::string_view kInvalidIconMove = "无效的悬浮图标移动操作";

// Adds in 64 bits and clamps to what an int can hold, so a far-off coordinate stops at the limit
// instead of wrapping: 2147483600 + 100 gives 2147483647.
int add_saturating(std::int64_t a, std::int64_t b) {
    return static_cast<int>(
        std::clamp<std::int64_t>(a + b, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

platform::Windows& windows_of(App& app) { return app.platform.get<platform::Windows>(); }

// Back to the frame before the collapse; each step's failure is ignored.
void roll_back_collapse(App& app, const ExpandedFrame& frame) {
    // The position is the measured one, not one worked out from the icon as in expand, because a
    // failed collapse may have stopped before the icon was moved.
    auto& windows = windows_of(app);
    app.state.collapsed.store(false, std::memory_order_relaxed);
    (void)windows.set_resizable(kDropzoneLabel, true);
    (void)windows.set_min_inner_size(kDropzoneLabel, kExpandedMinWidth, kExpandedMinHeight);
    (void)windows.set_inner_size_physical(kDropzoneLabel, static_cast<int>(frame.width), static_cast<int>(frame.height));
    (void)windows.set_position(kDropzoneLabel, frame.x, frame.y);
}

// Collapses; on a failed window step the window and the state return to expanded.
Result<void> collapse(App& app, std::optional<ExpandedFrame>& saved) {
    auto& windows = windows_of(app);
    // All three readings come before the first change, so a failure here leaves the window, the
    // flag and the saved frame untouched.
    auto pos = windows.outer_position(kDropzoneLabel);
    if (!pos) return err(pos.error());
    auto size = windows.inner_size(kDropzoneLabel);
    if (!size) return err(size.error());
    auto scale = windows.scale_factor(kDropzoneLabel);
    if (!scale) return err(scale.error());
    // A negative size becomes 0 before the cast; as an unsigned number, -1 would turn into
    // 4294967295.
    const ExpandedFrame frame{pos->x, pos->y, static_cast<std::uint32_t>(std::max(0, size->width)),
                              static_cast<std::uint32_t>(std::max(0, size->height))};
    saved = frame;
    // Set before the window steps, so a tracker pass in between already treats the window as
    // collapsed and does not ask for clicks to pass through.
    app.state.collapsed.store(true, std::memory_order_relaxed);
    auto collapsed = collapse_to_icon(app, frame, *scale);
    if (!collapsed) {
        roll_back_collapse(app, frame);
        saved.reset();
        return collapsed;
    }
    return {};
}

// Expands; a failed step leaves the window collapsed with the steps before it done.
Result<void> expand(App& app, std::optional<ExpandedFrame>& saved) {
    if (!saved) return err(std::string(kNoExpandedFrame));
    auto& windows = windows_of(app);
    // The icon's place and width are read before the resize below changes them; the right edge is
    // worked out from them.
    auto icon = windows.outer_position(kDropzoneLabel);
    if (!icon) return err(icon.error());
    auto icon_size = windows.inner_size(kDropzoneLabel);
    if (!icon_size) return err(icon_size.error());
    QV_TRY(windows.set_resizable(kDropzoneLabel, true));
    QV_TRY(windows.set_min_inner_size(kDropzoneLabel, kExpandedMinWidth, kExpandedMinHeight));
    QV_TRY(windows.set_inner_size_physical(kDropzoneLabel, static_cast<int>(saved->width),
                                           static_cast<int>(saved->height)));
    // The window's right edge goes where the icon's is, its top where the icon's is.
    const int x = add_saturating(std::int64_t(icon->x) + icon_size->width, -std::int64_t(saved->width));
    // With the icon at x 1856, 64 wide, and a saved width of 400, x is 1920 - 400 = 1520.
    QV_TRY(windows.set_position(kDropzoneLabel, x, icon->y));
    // Reached only when every step succeeded; after an earlier failure the flag and the frame both
    // stay.
    app.state.collapsed.store(false, std::memory_order_relaxed);
    saved.reset();
    return {};
}

}  // namespace

Result<void> collapse_to_icon(App& app, const ExpandedFrame& frame, double scale) {
    auto& windows = windows_of(app);
    // The minimum goes down first: the expanded minimum of 246 x 188 is larger than the icon.
    QV_TRY(windows.set_min_inner_size(kDropzoneLabel, kIconSize, kIconSize));
    QV_TRY(windows.set_resizable(kDropzoneLabel, false));
    QV_TRY(windows.set_inner_size(kDropzoneLabel, kIconSize, kIconSize));
    // The frame is physical, so the icon's width is scaled before it is subtracted. A frame at x
    // 100, 400 wide, at scale 1.5 puts the icon at 500 - 96 = 404.
    const int x = add_saturating(std::int64_t(frame.x) + frame.width, -std::int64_t(round_to_pixels(kIconSize * scale)));
    return windows.set_position(kDropzoneLabel, x, frame.y);
}

namespace {

// Lock order: `expandedSize`, then (inside apply_click_through) `toggleRegions` and,
// after it is released, `pointerState`.
QUORVEX_COMMAND(set_floating_collapsed) {
    QV_ARG(bool, wanted, args.required<bool>("collapsed"));
    if (ctx.window != kDropzoneLabel) return err(std::string(kOnlyFloatingCollapses));
    // Held until the command returns, so two calls cannot mix their window steps or their use of
    // the saved frame.
    auto saved = ctx.state().expandedSize.lock();
    if (saved.poisoned()) return err(std::string(kLockPoisoned));
    // A repeated request succeeds without work. Collapsing twice would otherwise save the icon's
    // own size as the frame to return to.
    if (ctx.state().collapsed.load(std::memory_order_relaxed) == wanted) return Answer(nullptr);
    QV_TRY(wanted ? collapse(ctx.app, *saved) : expand(ctx.app, *saved));
    // The new place is worked out from an edge alone, so an expanded window can reach past the
    // screen, for example when the icon sat near the left side.
    keep_dropzone_on_screen(ctx.app);
    // The wanted cursor state depends on `collapsed`, which has just changed.
    QV_TRY(apply_click_through(ctx.app));
    return Answer(nullptr);
}

// The icon is not kept on screen after a move, and no lock is taken.
QUORVEX_COMMAND(move_floating_icon) {
    QV_ARG(double, dx, args.required<double>("deltaX"));
    QV_ARG(double, dy, args.required<double>("deltaY"));
    // NaN and infinities are refused here, before any rounding to whole pixels.
    auto delta_ok = [](double d) { return std::isfinite(d) && std::abs(d) <= kMaxIconDelta; };
    if (ctx.window != kDropzoneLabel || !ctx.state().collapsed.load(std::memory_order_relaxed) || !delta_ok(dx) ||
        !delta_ok(dy))
        return err(std::string(kInvalidIconMove));
    auto& windows = ctx.service<platform::Windows>();
    auto pos = windows.outer_position(kDropzoneLabel);
    if (!pos) return err(pos.error());
    auto scale = windows.scale_factor(kDropzoneLabel);
    if (!scale) return err(scale.error());
    // The deltas are logical and the position physical: a delta of 10 at scale 1.5 moves the icon
    // 15 pixels.
    const int x = add_saturating(pos->x, round_to_pixels(dx * *scale));
    const int y = add_saturating(pos->y, round_to_pixels(dy * *scale));
    QV_TRY(windows.set_position(kDropzoneLabel, x, y));
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
