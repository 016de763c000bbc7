// Per-user folders of the application, after the XDG base-directory rules: the data
// folder holds every settings file of the core, the cache folder the clipboard cache, the
// config folder the login item. Computing a folder creates nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::platform {

// Where the folders come from; tests inject their own.
struct DirsEnvironment {
    // The value of an environment variable, nullopt when unset.
    std::function<std::optional<std::string>(const char* name)> var;
    // The home folder of the current user id in the user database.
    std::function<std::optional<std::string>()> passwd_home;

    // The real process environment and getpwuid_r.
    static const DirsEnvironment& process();
};

inline constexpr std::string_view kUnknownPath = "unknown path";

// HOME when set and not empty, else the user database's entry; "unknown path" without.
Result<std::filesystem::path> home_dir(const DirsEnvironment& env = DirsEnvironment::process());

// $XDG_DATA_HOME/<identifier> (absolute values only), else home/.local/share/<identifier>.
Result<std::filesystem::path> app_data_dir(const DirsEnvironment& env = DirsEnvironment::process());
// $XDG_CACHE_HOME/<identifier>, else home/.cache/<identifier>.
Result<std::filesystem::path> app_cache_dir(const DirsEnvironment& env = DirsEnvironment::process());
// $XDG_CONFIG_HOME, else home/.config (the user's configuration folder itself).
Result<std::filesystem::path> user_config_dir(const DirsEnvironment& env = DirsEnvironment::process());

// The application data folder, created (0700) when missing, joined with `name`.
Result<std::filesystem::path> in_app_data_dir(std::string_view name);

// Creates `dir` with every missing parent, each new folder with mode 0700; existing
// folders keep theirs. The error is the operating system's text alone.
Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace quorvex::platform
