// The launch-at-login commands. The login-item facility is the platform's when one is
// provided, else the XDG autostart entry.
#include <cerrno>
#include <memory>

#include "autostart/launch_at_login.h"
#include "common/app_config.h"
#include "common/app_settings.h"
#include "common/os_error.h"
#include "lib/commands.h"

namespace quorvex::autostart {
namespace {

platform::LoginItems& login_items(shell::App& app) {
    if (auto* provided = app.platform.find<platform::LoginItems>()) return *provided;
    // Built on the first call that finds no provided facility and kept until the program ends, so
    // the returned reference stays valid.
    static platform::AutostartLoginItems autostart(kAppConfig.productName, {"--minimized"});
    return autostart;
}

QUORVEX_COMMAND(get_launch_at_login) {
    auto state = launch_at_login_status(login_items(ctx.app));
    if (!state) return err(state.error());
    return shell::Answer(json::Value(*state));
}

QUORVEX_COMMAND(set_launch_at_login) {
    QV_ARG(bool, enabled, args.required<bool>("enabled"));
    const std::filesystem::path program = current_executable();
    // An empty path means the running program could not be determined. It is answered as a missing
    // file before the login item is touched, for a disable request as well.
    if (program.empty()) return err(os_error_text(ENOENT));
    auto state = set_launch_at_login(login_items(ctx.app), program, enabled);
    if (!state) return err(state.error());
    return shell::Answer(json::Value(*state));
}

}  // namespace
}  // namespace quorvex::autostart
