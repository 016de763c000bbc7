// The application configuration the desktop start-up builds once, on a thread of its own,
// before anything else of the application exists.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/assets.h"
#include "platform/permissions.h"
#include "platform/windows.h"

namespace quorvex::shell {

struct AppContext {
    std::string identifier;
    std::string productName;
    std::string version;
    std::string packageName;
    std::string description;
    std::vector<platform::WindowSpec> windows;  // created at start-up, in order
    platform::Permissions permissions;
    std::string updater;  // the updater settings as JSON text ("" when none)
    std::span<const unsigned char> default_icon_png;  // 32 x 32 RGBA
    const platform::AssetTable* assets = nullptr;
    // "'sha256-…'" of every inline script of the embedded documents. No policy is sent
    // with the pages; the list is kept for one.
    std::vector<std::string> csp_script_hashes;
};

// Throws std::runtime_error when the compiled-in configuration cannot be read.
AppContext build_app_context(const platform::AssetTable& assets, std::vector<std::string> script_hashes);

// Runs build_app_context on a thread with an 8 MiB stack named "app-config" and joins it.
// A thread that cannot start panics "unable to create thread with 8MiB stack"; an
// exception escaping the builder writes a fixed line and exits with status 101.
AppContext build_app_context_on_config_thread(const platform::AssetTable& assets,
                                              std::vector<std::string> script_hashes);

// Test seam: the builder the configuration thread runs.
using AppContextBuilder = AppContext (*)(const platform::AssetTable&, std::vector<std::string>);
AppContext run_on_config_thread(AppContextBuilder builder, const platform::AssetTable& assets,
                                std::vector<std::string> script_hashes);

}  // namespace quorvex::shell
