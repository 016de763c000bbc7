/*
 * Reads and writes the profile as JSON and offers both operations as commands. Loading separates
 * three outcomes: a profile, nothing stored, and an error for a file that cannot be read or
 * parsed. Saving builds the whole text first, then replaces the file under a mutex shared by all
 * savers in the process.
 */
#include "lib/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/files.h"
#include "common/os_error.h"
#include "lib/commands.h"
#include "platform/dirs.h"

namespace quorvex::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProfileFile = "app-profile.json";

// A local static is created on first use, even when two threads arrive together.
std::mutex& save_mutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

Result<void> from_json(const json::Raw& raw, NativeAppProfile& out) {
    // Filled aside and moved over only on success, so a failed parse leaves `out` as it was.
    NativeAppProfile p;
    QV_TRY(json::Record(raw, "NativeAppProfile", json::Record::object_or_array)
               .required("settings", p.settings)
               .required("customPresets", p.customPresets)
               .required("activePresetId", p.activePresetId)
               .required("localFonts", p.localFonts)
               .optional("desktopPreferences", p.desktopPreferences)
               .done());
    out = std::move(p);
    return {};
}

std::string write_app_profile(const NativeAppProfile& profile, bool pretty) {
    json::Writer w({.pretty = pretty, .sort_keys = true});
    w.begin_object()
        .field("settings", profile.settings)
        .field("customPresets", profile.customPresets)
        .field("activePresetId", profile.activePresetId)
        .field("localFonts", profile.localFonts)
        .field("desktopPreferences", profile.desktopPreferences)
        .end_object();
    return std::move(w).take();
}

Result<fs::path> app_profile_path() { return platform::in_app_data_dir(kProfileFile); }

Result<std::optional<NativeAppProfile>> load_app_profile() {
    auto path = app_profile_path();
    if (!path) return err(path.error());
    struct stat st;
    // When stat fails for whatever reason, or the path is not a regular file, this counts as
    // nothing stored and not as an error.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::optional<NativeAppProfile>();
    auto text = files::read_all(*path);
    if (!text) return err("无法读取应用配置：" + text.error());
    auto profile = json::read<NativeAppProfile>(*text);
    if (!profile) return err("应用配置已损坏：" + profile.error());
    return std::optional<NativeAppProfile>(std::move(*profile));
}

std::string profile_language(const NativeAppProfile& profile) {
    if (!profile.desktopPreferences || !profile.desktopPreferences->is_object()) return "zh";
    const json::Value* language = profile.desktopPreferences->find("language");
    // Only the exact string counts: "en-US" or "EN" gives "zh".
    return language != nullptr && language->is_string() && language->as_string() == "en" ? "en" : "zh";
}

std::string stored_interface_language() {
    auto profile = load_app_profile();
    // The first test is for a load error, the second for an absent profile.
    return profile && *profile ? profile_language(**profile) : "zh";
}

Result<void> save_app_profile(const NativeAppProfile& profile) {
    auto path = app_profile_path();
    if (!path) return err(path.error());
    const std::string text = write_app_profile(profile, true);
    std::lock_guard lock(save_mutex());
    // Links are resolved first, so the file a link points to is replaced and the link itself
    // remains. Concurrent saves run one after another, and the last one stands.
    auto saved = files::replace_atomically(files::follow_symlinks(*path), text, 0600);
    if (!saved) return err("无法保存应用配置：" + saved.error());
    return {};
}

}  // namespace quorvex::shell

namespace quorvex::shell {
namespace {

QUORVEX_COMMAND(load_app_profile) {
    auto profile = load_app_profile();
    if (!profile) return err(profile.error());
    // A null answer lets the page tell a first run from a failure.
    if (!*profile) return Answer(nullptr);
    return Answer::json_text(write_app_profile(**profile, false));
}

QUORVEX_COMMAND(save_app_profile) {
    // The argument is parsed before anything is written, so a malformed profile leaves the stored
    // file alone.
    QV_ARG(NativeAppProfile, profile, args.required<NativeAppProfile>("profile"));
    QV_TRY(save_app_profile(profile));
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
