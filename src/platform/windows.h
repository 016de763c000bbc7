// Native windows by label ("main", "preferences", "dropzone", "crop-<id>").
// Every call may be made from any thread; implementations do the work on the main loop.
#pragma once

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
};

// A monitor's frame in physical pixels and its integer scale factor.
struct MonitorFrame {
    int x = 0, y = 0;
    int width = 0, height = 0;
    int scale = 1;
};

class Windows {
public:
    virtual ~Windows() = default;

    // Fails with "window {label} already exists" for a taken label.
    virtual Result<void> create(const WindowSpec& spec) = 0;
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

    // Regular: dock/taskbar presence; accessory: menu-bar item only.
    virtual Result<void> set_activation_policy(ActivationPolicy policy) = 0;
};

}  // namespace quorvex::platform
