/*
 * Handles the set_window_material command: it works out a corner radius, has the main thread set
 * the window's background, and answers with fixed settings plus that radius. The radius is only
 * reported back, not applied to the window here.
 */
#include "native_material/window_material.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <string>

#include "common/rt.h"
#include "lib/commands.h"
#include "lib/dropzone_window.h"
#include "platform/windows.h"

namespace quorvex::native_material {

double material_radius(std::optional<double> asked) {
    // Tested before the clamp, so infinity gives 18 and not 80, and NaN never reaches the
    // comparisons. Finite values are clamped: -5 gives 0 and 200 gives 80.
    if (!asked || !std::isfinite(*asked)) return kDefaultRadius;
    return std::min(std::max(*asked, 0.0), 80.0);
}

Result<void> apply_native_material(shell::App& app, std::string_view window) {
    if (!rt::on_main_thread()) return err("AppKit appearance must run on the main thread");
    // Only the floating window lets the desktop show through; the page paints the rest.
    std::uint8_t alpha = window == shell::kDropzoneLabel ? 0 : 255;
    return app.platform.get<platform::Windows>().set_background(window, 0, 0, 0, alpha);
}

namespace {

QUORVEX_COMMAND(set_window_material) {
    QV_ARG(bool, enabled, args.required<bool>("enabled"));
    (void)enabled;  // there is no translucent material to switch on here
    QV_ARG(std::optional<double>, asked, args.optional<double>("radius"));
    double radius = material_radius(asked);
    // The closure gets its own copy of the name, as it runs on another thread's schedule.
    std::string window(ctx.window);
    auto& app = ctx.app;
    auto pending = rt::run_on_main([&app, window]() -> Result<void> { return apply_native_material(app, window); });
    Result<void> applied;
    try {
        // Blocks until the main thread has run the task. If the task is discarded unrun, its
        // broken promise surfaces here as a future_error.
        applied = pending.get();
    } catch (const std::future_error&) {
        return err("Native appearance dispatcher closed");
    }
    if (!applied) return err(applied.error());
    json::Value answer = json::Value::object();
    answer.set("backend", "opaque");
    answer.set("enabled", false);
    answer.set("reducedTransparency", false);
    answer.set("radius", radius);
    return shell::Answer(answer);
}

}  // namespace
}  // namespace quorvex::native_material
