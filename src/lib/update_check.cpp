/*
 * Answers `check_for_updates` by one of two routes that fill the same UpdateCheckResult. The
 * command first asks build_updater for an in-app updater; a null pointer there is an ordinary
 * outcome and sends it on to fetch_latest_release, while an error ends the command. The release
 * route downloads a small JSON record, strips the tag and lets compare_release_versions decide.
 * Either check runs as a blocking task of the shared runtime, and the command waits for its
 * answer.
 */
#include "lib/update_check.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "common/app_config.h"
#include "common/app_settings.h"
#include "common/http.h"
#include "common/rt.h"
#include "common/url.h"
#include "lib/commands.h"
#include "lib/external_links.h"

namespace quorvex::shell {

std::string write_update_check_result(const UpdateCheckResult& r) {
    json::Writer w;
    w.begin_object()
        .field("currentVersion", r.currentVersion)
        .field("latestVersion", r.latestVersion)
        .field("available", r.available)
        .field("releaseUrl", r.releaseUrl)
        .field("inApp", r.inApp)
        .end_object();
    return std::move(w).take();
}

Result<void> from_json(const json::Raw& raw, GithubRelease& out) {
    return json::Record(raw, "GithubRelease")
        .required("tag_name", out.tag_name)
        .required("html_url", out.html_url)
        .done();
}

std::string trim_version_prefix(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == 'v' || text[i] == 'V')) ++i;
    return std::string(text.substr(i));
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whitespace goes before the v/V prefix, so " v1.10.0-rc" becomes "1.10.0-rc" and then {1, 10, 0}:
// reading a piece stops at its first non-digit.
std::vector<std::uint64_t> version_numbers(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    std::vector<std::uint64_t> numbers;
    // The push comes before the test for a further dot, so even an empty text yields {0}.
    for (;;) {
        std::size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        std::uint64_t n = 0;
        bool overflow = false;
        for (char c : piece) {
            if (c < '0' || c > '9') break;
            std::uint64_t d = std::uint64_t(c - '0');
            // Tests n * 10 + d against the 64-bit limit without computing it. With n =
            // 1844674407370955161, d = 5 still fits exactly, while d = 6 lowers the quotient by
            // one and counts as overflow.
            if (n > (UINT64_MAX - d) / 10) {
                overflow = true;
                break;
            }
            n = n * 10 + d;
        }
        numbers.push_back(overflow ? 0 : n);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return numbers;
}

}  // namespace

bool compare_release_versions(std::string_view candidate, std::string_view running) {
    auto a = version_numbers(candidate);
    auto b = version_numbers(running);
    // Numbers are compared, not text: "1.10" beats "1.9" because 10 > 9, and "1.2" equals "1.2.0"
    // through the padding.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        std::uint64_t x = i < a.size() ? a[i] : 0;
        std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    // Equal versions are not an update.
    return false;
}

Result<std::shared_ptr<Updater>> build_updater() {
    std::string entry = app_setting("updater").value_or("");
    // The text "null" counts as no entry, just like an absent or empty setting.
    if (entry.empty() || entry == "null") return std::shared_ptr<Updater>();
    auto settings = json::parse(entry);
    // Malformed settings are an error, unlike an absent key below, so they do not fall through to
    // the release route.
    if (!settings) return err("invalid updater settings: " + settings.error());
    const json::Value* pubkey = settings->find("pubkey");
    if (!pubkey || !pubkey->is_string() || pubkey->as_string().empty()) return std::shared_ptr<Updater>();
    std::string package = app_setting("packageType").value_or("none");
    if (package == "deb" || package == "rpm") return std::shared_ptr<Updater>();
    // Entries that are not strings are skipped, and the list handed to the builder may be empty.
    std::vector<std::string> endpoints;
    if (const json::Value* list = settings->find("endpoints"); list && list->is_array())
        for (const auto& e : list->as_array())
            if (e.is_string()) endpoints.push_back(e.as_string());
    return Updater::build(std::move(endpoints), pubkey->as_string(), kAppConfig.version);
}

Result<UpdateCheckResult> fetch_latest_release() {
    const std::string version = kAppConfig.version;
    auto client = http::Client::build({.timeout = std::chrono::seconds(10), .user_agent = "Quorvex/" + version});
    if (!client) return err("无法创建更新检查请求：" + client.error());
    auto address = url::parse(app_setting("releaseCheckUrl").value_or(""));
    if (!address) return err("连接 GitHub 检查更新失败：invalid releaseCheckUrl: " + address.error());
    // The limit is 1 << 20 = 1048576 bytes, the 1 MiB named in the too_large message; change both
    // together.
    auto d = client->download({.url = address->href}, kReleaseRecordLimit);
    using F = http::Client::Download::Failure;
    // The two specific failures are picked out before the general test, so each keeps its own
    // wording.
    if (d.failure == F::request) return err("连接 GitHub 检查更新失败：" + d.error);
    if (d.failure == F::too_large) return err("读取 GitHub 版本信息失败：版本信息超过 1 MiB，已停止读取");
    if (!d.ok()) return err("读取 GitHub 版本信息失败：" + d.error);
    auto release = json::read<GithubRelease>(d.body);
    if (!release) return err("解析 GitHub 版本信息失败：" + release.error());
    UpdateCheckResult r;
    r.currentVersion = version;
    // The stripped tag is what the user sees; the comparison strips its input again, which changes
    // nothing here.
    r.latestVersion = trim_version_prefix(release->tag_name);
    r.available = compare_release_versions(r.latestVersion, version);
    // The update button opens this link: one the link command would refuse gives way to
    // the build's release page.
    r.releaseUrl = checked_external_link(release->html_url) ? release->html_url
                                                            : app_setting("releasePageUrl").value_or("");
    r.inApp = false;
    return r;
}

namespace {

QUORVEX_COMMAND(check_for_updates) {
    auto updater = build_updater();
    // Two layers: the Result carries a failure, and the pointer inside it may still be null.
    if (!updater) return err(updater.error());
    if (*updater) {
        std::shared_ptr<Updater> up = *updater;
        // The task captures its own shared_ptr, which keeps the updater alive while the check
        // runs.
        auto update = rt::Runtime::shared().spawn_blocking([up] { return up->check(); }).get();
        if (!update) return err(update.error());
        UpdateCheckResult r;
        r.currentVersion = up->running_version();
        // `update` is a Result around an optional: an empty optional means up to date, and the
        // running version is then reported as the latest.
        r.latestVersion = *update ? (*update)->version : up->running_version();
        r.available = update->has_value();
        r.releaseUrl = app_setting("releasePageUrl").value_or("");
        r.inApp = true;
        return Answer::json_text(write_update_check_result(r));
    }
    auto release = rt::Runtime::shared().spawn_blocking([] { return fetch_latest_release(); }).get();
    if (!release) return err(release.error());
    return Answer::json_text(write_update_check_result(*release));
}

}  // namespace
}  // namespace quorvex::shell
