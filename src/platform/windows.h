// Native windows by label ("main", "preferences", "dropzone", "crop-<id>").
// Every call may be made from any thread; implementations do the work on the main loop.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

enum class ActivationPolicy { Regular, Accessory };

// What a new window looks like. Sizes are logical pixels.
struct WindowSpec {
    std::string label;
    std::string page;  // relative to the app root: "index.html?window=preferences"
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool content_protected = false;  // recorded only: X11 has no capture exclusion
    bool file_drop = true;
    std::optional<std::string> background;  // "#RRGGBB"
    bool centered = false;                  // placed in the middle of the screen when shown
};

// Physical pixels.
struct WindowSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// A monitor's full frame (never its work area) in physical pixels and its scale factor.
struct MonitorFrame {
    int x = 0, y = 0;
    int width = 0, height = 0;
    double scale = 1;
};

// Physical pixels.
struct WindowPosition {
    int x = 0, y = 0;
    friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// The pointer on the screen, physical pixels.
struct PointerPosition {
    double x = 0, y = 0;
};

// A point in logical content coordinates.
struct LogicalPoint {
    double x = 0, y = 0;
};

// A rectangle in logical content coordinates.
struct LogicalRect {
    double x = 0, y = 0;
    double width = 0, height = 0;
};

// Round half away from zero to a saturated 32-bit integer; NaN gives 0.
inline int round_to_pixels(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

class Windows {
public:
    virtual ~Windows() = default;

    // Fails with "window {label} already exists" for a taken label.
    virtual Result<void> create(const WindowSpec& spec) = 0;
    // Safe on any thread, and answers without waiting for the main loop.
    virtual bool exists(std::string_view label) = 0;
    // Asks the window to close as its close button would: the close request and then the
    // destruction reach the window-event handler, which may refuse the close.
    virtual Result<void> close(std::string_view label) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> focus(std::string_view label) = 0;
    virtual Result<bool> is_visible(std::string_view label) = 0;
    virtual Result<bool> is_minimized(std::string_view label) = 0;
    virtual Result<void> set_skip_taskbar(std::string_view label, bool skip) = 0;
    // Whether the window reports the dark theme.
    virtual Result<bool> is_dark(std::string_view label) = 0;

    // Geometry in physical pixels. X11 moves are asynchronous: until the next configure
    // event the reads answer the frame last requested.
    virtual Result<WindowSize> outer_size(std::string_view label) = 0;
    // The monitor the window is on; nullopt when it is on none.
    virtual Result<std::optional<MonitorFrame>> monitor_of(std::string_view label) = 0;
    virtual Result<void> set_position(std::string_view label, int x, int y) = 0;
    virtual Result<WindowPosition> outer_position(std::string_view label) = 0;
    // The content's top-left corner on the screen.
    virtual Result<WindowPosition> inner_position(std::string_view label) = 0;
    virtual Result<WindowSize> inner_size(std::string_view label) = 0;
    virtual Result<double> scale_factor(std::string_view label) = 0;
    virtual Result<bool> is_focused(std::string_view label) = 0;
    // Logical sizes.
    virtual Result<void> set_inner_size(std::string_view label, double width, double height) = 0;
    virtual Result<void> set_inner_size_physical(std::string_view label, int width, int height) = 0;
    virtual Result<void> set_min_inner_size(std::string_view label, double width, double height) = 0;
    virtual Result<void> set_resizable(std::string_view label, bool resizable) = 0;
    // While ignoring, clicks pass through the window except inside `keep_clickable`, which
    // keeps taking them (an X client cannot follow the pointer over other windows, so a
    // toggle inside must stay reachable).
    virtual Result<void> set_ignore_cursor_events(std::string_view label, bool ignore,
                                                  std::optional<LogicalRect> keep_clickable) = 0;
    virtual Result<PointerPosition> pointer_position() = 0;
    // The pointer relative to the window's content: (pointer - inner position) / scale.
    // Read from the click-through tracker's thread, it wakes the main loop only where the
    // platform offers no other way.
    virtual Result<LogicalPoint> pointer_in_window(std::string_view label) = 0;
    // The web view's background; a window created opaque cannot become transparent.
    virtual Result<void> set_background(std::string_view label, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                        std::uint8_t a) = 0;

    // Regular: dock/taskbar presence; accessory: menu-bar item only.
    virtual Result<void> set_activation_policy(ActivationPolicy policy) = 0;
};

}  // namespace quorvex::platform
