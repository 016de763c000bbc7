/*
 * Decides, from plain strings and values, what a page's message, navigation, new-window request,
 * drop or download may lead to; the caller carries out the verdict. The functions stand alone,
 * except that navigation_verdict builds on top_frame_allowed and system_theme_is_dark on
 * theme_name_is_dark. The one piece of shared state is the atomic file maker, which
 * set_free_file_maker must store before reserve_download_path can succeed. Refusals come back as
 * an error, an empty optional or, for drops, a count.
 */
#include "platform/webview_rules.h"

#include <glib.h>
#include <sys/random.h>

#include <atomic>
#include <cctype>
#include <cerrno>

#include "common/os_error.h"
#include "common/text.h"
#include "common/url.h"

namespace quorvex::platform {

Result<BridgeMessage> check_bridge_message(std::optional<std::vector<std::string>> items,
                                           std::string_view token) {
    // The size is tested before the first element is read, since an empty array has none.
    if (!items || items->size() != 4 || (*items)[0] != token) return err(std::string(kForbidden));
    auto& v = *items;
    BridgeMessage m;
    if (v[1] == "cmd")
        m.kind = BridgeKind::Command;
    else if (v[1] == "op")
        m.kind = BridgeKind::Operation;
    else
        return err(std::string(kForbidden));
    m.name = std::move(v[2]);
    m.args = std::move(v[3]);
    return m;
}

namespace {
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
}  // namespace

NavigationVerdict navigation_verdict(std::string_view uri) {
    // The two about: addresses must match whole, so one with a fragment or query added is refused.
    if (top_frame_allowed(uri) || uri == "about:srcdoc" || uri == "about:blank") return NavigationVerdict::Render;
    if (starts_with(uri, "blob:quorvex://localhost/")) return NavigationVerdict::Download;
    return NavigationVerdict::Refuse;
}

// The slash that ends the prefix closes the host name: without it, a host that merely begins with
// "localhost" would pass.
bool top_frame_allowed(std::string_view uri) { return starts_with(uri, "quorvex://localhost/"); }

std::optional<std::string> new_window_target(std::string_view uri, bool user_gesture) {
    if (!user_gesture) return std::nullopt;
    auto link = url::parse(uri);
    if (!link || (link->scheme != "http" && link->scheme != "https")) return std::nullopt;
    // The parser's serialised form is handed on, not the page's raw text, so what opens is what
    // was checked.
    return std::move(link->href);
}

bool theme_name_is_dark(std::string_view name) {
    // Both suffixes are five characters long; a shorter name would make the subtraction below wrap
    // around.
    if (name.size() < 5) return false;
    std::string tail(name.substr(name.size() - 5));
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ":dark" || tail == "-dark";
}

bool system_theme_is_dark(std::optional<bool> prefer_dark, std::optional<std::string> theme_name) {
    // A false setting does not settle it: the theme name can still say dark.
    if (prefer_dark && *prefer_dark) return true;
    return theme_name && theme_name_is_dark(*theme_name);
}

DroppedPaths paths_from_uris(const std::vector<std::string>& uris) {
    DroppedPaths out;
    for (const auto& uri : uris) {
        gchar* host = nullptr;
        // A URI that is not a file URI gives a null path and is counted as left out; g_free
        // accepts the nulls.
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        const bool local = host == nullptr || host[0] == '\0' || g_ascii_strcasecmp(host, "localhost") == 0;
        if (path != nullptr && local && text::is_valid_utf8(path))
            out.paths.emplace_back(path);
        else
            ++out.left_out;
        g_free(path);
        g_free(host);
    }
    return out;
}

namespace {
std::atomic<FreeFileMaker> g_free_file_maker{nullptr};
}

void set_free_file_maker(FreeFileMaker maker) { g_free_file_maker.store(maker); }

Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& folder,
                                                    std::string_view suggested) {
    // "a/b/" becomes "a/b" and then "b"; "//" becomes empty and so "download".
    std::string_view name = suggested;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    if (name.empty()) name = "download";
    FreeFileMaker make = g_free_file_maker.load();
    if (make == nullptr) return err("no rule for new file names");
    return make(folder, name);
}

Result<std::string> random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it has.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error_text());
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first: 0x3f gives "3" and then "f".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string window_url(std::string_view page) { return std::string(kAppOrigin) + "/" + std::string(page); }

ScriptDialogTexts script_dialog_texts(std::string_view window_title, std::string_view language) {
    const bool english = language == "en";
    return {window_title.empty() ? std::string("Quorvex Lumaro") : std::string(window_title),
            english ? "OK" : "确定", english ? "Cancel" : "取消"};
}

}  // namespace quorvex::platform
