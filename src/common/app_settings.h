// The application configuration as running code sees it: the compiled-in values of
// config/app.json, which the dispatch harness may override (--settings FILE).
//
//   std::string url = app_setting("releaseCheckUrl").value_or("");
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quorvex {

// The value of `key` (an override first), or nullopt for a key the build does not know.
std::optional<std::string> app_setting(std::string_view key);

// Merges the members of a JSON object over the compiled-in values: a string member gives
// its text, any other value its compact JSON text. An unknown key is refused by name and
// nothing is changed.
Result<void> override_app_settings(const json::Value& object);

// The running executable (/proc/self/exe), unless overridden.
std::filesystem::path current_executable();
void override_current_executable(std::filesystem::path path);

}  // namespace quorvex
