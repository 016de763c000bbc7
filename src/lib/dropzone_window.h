// The floating results window "dropzone": its definition, creating and showing it, and
// its first placement in the configured corner.
#pragma once

#include <string_view>

#include "common/result.h"
#include "lib/app.h"
#include "platform/windows.h"

namespace quorvex::shell {

inline constexpr std::string_view kDropzoneLabel = "dropzone";

platform::WindowSpec dropzone_spec();

// True when it created the window now; false when it existed. Not shown, not placed.
Result<bool> create_dropzone(App& app);

// create_dropzone, then place_dropzone_once and show_window; answers the created flag.
Result<bool> show_dropzone(App& app);

// The first call of a run claims `placed` and moves the window to its corner; later
// calls return at once.
void place_dropzone_once(App& app);

// Moves the window so that a w x h (logical) frame sits in its corner of the monitor.
void place_dropzone_at_corner(App& app, double w, double h);

// The corner position in physical pixels of a w x h (logical) frame.
struct Point {
    int x = 0, y = 0;
};
Point dropzone_corner_position(std::string_view corner, const platform::MonitorFrame& m, double w, double h);

using platform::round_to_pixels;

}  // namespace quorvex::shell
