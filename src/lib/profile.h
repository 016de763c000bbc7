// The application profile: the interface's own settings, kept whole in app-profile.json
// inside the application data folder. The core does not interpret them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvex::shell {

struct NativeAppProfile {
    json::Value settings;
    json::Value customPresets;
    std::string activePresetId;
    std::vector<std::string> localFonts;
    std::optional<json::Value> desktopPreferences;  // missing and null both read as absent
};

// An object, or an array of the values in field order (four or five of them).
Result<void> from_json(const json::Raw& raw, NativeAppProfile& out);

// The record as JSON in field order, opaque values with their object keys sorted:
// pretty = the file text (two-space indent, no final newline), else compact.
std::string write_app_profile(const NativeAppProfile& profile, bool pretty);

// The profile file's path; creates the application data folder (0700) when missing.
Result<std::filesystem::path> app_profile_path();

// nullopt when nothing has been stored yet.
Result<std::optional<NativeAppProfile>> load_app_profile();

// The interface language the pages last stored with their desktop preferences: "en", or
// "zh" (the interface's default) for anything else, no preferences included.
std::string profile_language(const NativeAppProfile& profile);
// The same from the stored profile; "zh" when there is none or it cannot be read.
std::string stored_interface_language();
// Replaces the file atomically; a new file is readable by its owner only.
Result<void> save_app_profile(const NativeAppProfile& profile);

}  // namespace quorvex::shell
