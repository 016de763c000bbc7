// The floating results window "dropzone": its definition, creating and showing it, its
// first placement in the configured corner, size requests and keeping it on its monitor.
// Every read and move of the geometry is best effort: a failed read ends the step, a
// failed move is ignored.
#pragma once

#include <memory>
#include <string_view>

#include "common/result.h"
#include "lib/app.h"
#include "platform/desktop_services.h"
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

// Moves the window back inside its monitor's frame less the corner margin.
void keep_dropzone_on_screen(App& app);

// A size request in logical pixels (limited to 190..520 x 140..420), dropped while
// collapsed. The first request of a run places the window at its corner, later ones only
// keep it on screen; `placed` is claimed even when the window does not exist.
void resize_dropzone(App& app, double width, double height);

// The floating window as the file jobs hand results to it.
std::shared_ptr<platform::DesktopServices> make_dropzone_services(App& app);

// The corner position in physical pixels of a w x h (logical) frame.
struct Point {
    int x = 0, y = 0;
};
Point dropzone_corner_position(std::string_view corner, const platform::MonitorFrame& m, double w, double h);

using platform::round_to_pixels;

}  // namespace quorvex::shell
