// The web views' rules that need no display: bridge messages, navigation, theme,
// download names and dropped URIs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

inline constexpr std::string_view kAppOrigin = "quorvex://localhost";
inline constexpr std::string_view kForbidden = "forbidden";

enum class BridgeKind { Command, Operation };

struct BridgeMessage {
    BridgeKind kind;
    std::string name;
    std::string args;  // JSON text
};

// A posted message is [token, kind, name, argumentsJsonText]: anything else, another
// view's token or an unknown kind is "forbidden". `items` is nullopt when the message was
// not an array of strings.
Result<BridgeMessage> check_bridge_message(std::optional<std::vector<std::string>> items,
                                           std::string_view token);

enum class NavigationVerdict { Render, Download, Refuse };

// A navigation of a frame not yet known to be the top one: the app origin and, for
// subframes, about:blank and about:srcdoc render; a blob of the app origin is saved as a
// download (rendered, a user's SVG would run with the app's rights); anything else is refused.
NavigationVerdict navigation_verdict(std::string_view uri);

// The top frame of a window shows the app origin and nothing else.
bool top_frame_allowed(std::string_view uri);

// A frame's request for a new window: the address to hand to the system browser (parsed
// and serialised) for an http or https request made by a user gesture; nothing for any
// other request, which opens nowhere.
std::optional<std::string> new_window_target(std::string_view uri, bool user_gesture);

// A GTK theme name that asks for the dark variant (":dark" or "-dark" at the end, any case).
bool theme_name_is_dark(std::string_view name);
// The system's dark rule: the prefer-dark setting, else the theme name; an unreadable
// theme counts as light.
bool system_theme_is_dark(std::optional<bool> prefer_dark, std::optional<std::string> theme_name);

// The URIs of a drop as local paths, in order. Left out, and counted: URIs that are not
// file URIs, file URIs of another host than "" or "localhost", and names that are not
// valid UTF-8 (their text form would be lossy, and could name another file).
struct DroppedPaths {
    std::vector<std::string> paths;
    std::size_t left_out = 0;
};
DroppedPaths paths_from_uris(const std::vector<std::string>& uris);

// The application's rule for a new file under a free name: creates it in `folder` from
// `name` and answers its path. Set once at start-up; downloads are refused without one.
using FreeFileMaker = Result<std::filesystem::path> (*)(const std::filesystem::path& folder, std::string_view name);
void set_free_file_maker(FreeFileMaker maker);

// Reserves a free name for a download in `folder` (the suggested name's last component,
// "download" when empty, then stem-2.ext, ...) and answers its path. The file exists
// afterwards, empty; nothing is ever replaced.
Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& folder,
                                                    std::string_view suggested);

// 32 hex digits of 128 random bits.
Result<std::string> random_token();

// The page URL of a window: "quorvex://localhost/" + page.
std::string window_url(std::string_view page);

// What the shell's own dialog for a page's alert, confirm or prompt reads: the calling
// window's title ("Quorvex Lumaro" for an untitled one) and the two buttons in the
// interface's language ("en", else Chinese).
struct ScriptDialogTexts {
    std::string title;
    std::string ok;
    std::string cancel;
};
ScriptDialogTexts script_dialog_texts(std::string_view window_title, std::string_view language);

}  // namespace quorvex::platform
