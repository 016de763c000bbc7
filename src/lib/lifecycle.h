// What keeps the application alive while its menu-bar item exists: closes that only
// hide, minimised windows that vanish, exit requests that are refused.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "lib/app.h"
#include "platform/window_host.h"

namespace quorvex::shell {

// The window layer's events, as it reports them to the application.
using platform::WindowEvent;
using platform::WindowEventKind;

// Main thread.
void on_window_event(App& app, std::string_view label, const WindowEvent& event);

// Main thread. Whether an exit request with `code` (none: no code) may proceed.
bool exit_allowed(App& app, std::optional<int> code);

// The application was activated again (a second launch): shows `main`.
void on_reopen(App& app);

// A crop window: the label is at least 5 bytes and begins with "crop-".
bool is_crop_window(std::string_view label);

}  // namespace quorvex::shell
