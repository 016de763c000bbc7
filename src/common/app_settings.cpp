/*
 * Answers configuration lookups from run-time overrides first and compiled-in values second, and
 * finds the path of the running program. One mutex guards the overrides and the executable path,
 * so lookups and overrides may come from different threads.
 */
#include "common/app_settings.h"

#include <cstring>
#include <map>
#include <mutex>
#include <system_error>

#include "common/app_config.h"

namespace quorvex {

namespace {
std::mutex g_mu;
// std::less<> lets find() take a string_view without building a string.
std::map<std::string, std::string, std::less<>> g_overrides;
std::optional<std::filesystem::path> g_exe;

const char* compiled_in(std::string_view key) {
    for (std::size_t i = 0; i < kAppConfigEntryCount; ++i)
        if (key == kAppConfigEntries[i].key) return kAppConfigEntries[i].value;
    return nullptr;
}
}  // namespace

std::optional<std::string> app_setting(std::string_view key) {
    {
        std::lock_guard lock(g_mu);
        if (auto it = g_overrides.find(key); it != g_overrides.end()) return it->second;
    }
    if (const char* v = compiled_in(key)) return std::string(v);
    return std::nullopt;
}

Result<void> override_app_settings(const json::Value& object) {
    if (!object.is_object()) return err("settings must be a JSON object");
    // All keys are checked before the first one is stored, so a refused object leaves the settings
    // as they were.
    for (const auto& m : object.as_object())
        if (compiled_in(m.key) == nullptr) return err("unknown setting `" + m.key + "`");
    std::lock_guard lock(g_mu);
    for (const auto& m : object.as_object())
        g_overrides[m.key] = m.value.is_string() ? m.value.as_string() : json::write(m.value);
    return {};
}

std::filesystem::path current_executable() {
    {
        std::lock_guard lock(g_mu);
        if (g_exe) return *g_exe;
    }
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // Once an update has replaced the file, the link reads "PATH (deleted)": the program
    // at PATH is now the new one, and the one to start at login or to update again.
    constexpr std::string_view kDeleted = " (deleted)";
    const std::string& text = p.native();
    // The suffix is cut only when no file has the full name, so a program really called "tool
    // (deleted)" keeps its name. "/opt/app (deleted)" otherwise gives "/opt/app".
    if (text.ends_with(kDeleted) && !std::filesystem::exists(p, ec))
        return std::filesystem::path(text.substr(0, text.size() - kDeleted.size()));
    return p;
}

void override_current_executable(std::filesystem::path path) {
    std::lock_guard lock(g_mu);
    g_exe = std::move(path);
}

}  // namespace quorvex
