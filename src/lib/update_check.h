// Whether a newer version exists: the in-app updater when the build has one, else the
// latest release record of the project's code-hosting service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/updater.h"

namespace quorvex::shell {

// The answer of `check_for_updates`.
struct UpdateCheckResult {
    std::string currentVersion;
    std::string latestVersion;
    bool available = false;
    std::string releaseUrl;
    bool inApp = false;
};

// Compact JSON, keys in the order above.
std::string write_update_check_result(const UpdateCheckResult& r);

// The release service's record; every other key of its answer is ignored.
struct GithubRelease {
    std::string tag_name;
    std::string html_url;
};
Result<void> from_json(const json::Raw& raw, GithubRelease& out);

// The text without its leading "v" and "V" characters ("vV2.0" -> "2.0").
std::string trim_version_prefix(std::string_view text);

// True when `candidate` is newer than `running`: both trimmed, v/V stripped, split at
// ".", each piece read as its leading ASCII digits (none or beyond 64 bits -> 0), the
// shorter padded with 0, the first differing piece decides.
bool compare_release_versions(std::string_view candidate, std::string_view running);

using platform::Updater;

// No updater (nullptr: no "updater" settings entry, no usable `pubkey`, or a Debian/RPM
// package build), the updater, or the builder's error text.
Result<std::shared_ptr<Updater>> build_updater();

// The release record is read up to this size.
inline constexpr std::uint64_t kReleaseRecordLimit = std::uint64_t(1) << 20;

// The release-service route (blocking).
Result<UpdateCheckResult> fetch_latest_release();

}  // namespace quorvex::shell
