// The application's side of the window layer: its lifecycle, dispatcher, link policy and
// stored language, for the windows of one run.
#pragma once

#include <memory>

#include "lib/app.h"
#include "platform/window_host.h"

namespace quorvex::shell {

// Kept as long as the window layer that is handed it.
std::unique_ptr<platform::WindowHost> make_window_host(App& app);

}  // namespace quorvex::shell
