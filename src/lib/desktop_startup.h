// The desktop start-up once the platform is up: the configuration thread, the windows
// of the configuration, and the set-up step with the menu-bar item, the background
// threads and "--minimized".
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "lib/app.h"
#include "lib/app_context.h"
#include "platform/assets.h"

namespace quorvex::shell {

inline constexpr std::string_view kTrayUnavailablePrefix = "Quorvex system tray unavailable: ";

// Framework services the core itself provides, each unless one is provided already: login
// items with "--minimized", the inotify streams and the libnotify notifier. The platform's
// own (file dialogs) are provided before; the updater is built when a command needs it.
void install_framework_services(App& app);

// Creates the configuration's windows and runs setup_app. A failure panics
// "error while building Quorvex: " + the error. Main thread.
void build_desktop(App& app, const AppContext& ctx, const std::vector<std::string>& args);

// The set-up step. Main thread.
Result<void> setup_app(App& app, const std::vector<std::string>& args);

// The process arguments (argument 0 included) as text.
std::vector<std::string> process_args(int argc, char** argv);

}  // namespace quorvex::shell
