// Launch at login: switches the login item and reports it as on only when a login start
// can really work (the entry exists, is not disabled, and names an existing program).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/login_items.h"

namespace quorvex::autostart {

inline constexpr std::string_view kTranslocated = "请先将 Quorvex 拖入应用程序文件夹，再开启登录时启动";
inline constexpr std::string_view kEnableFailed = "无法启用系统登录项：";
inline constexpr std::string_view kStatusUnreadable = "无法读取系统登录项状态";
inline constexpr std::string_view kNotSaved = "系统未保存登录时启动设置，请重试";

Result<bool> launch_at_login_status(platform::LoginItems& items);

// Switches the item for `program` and answers the state read back afterwards (equal to
// `enabled`, else an error). What the facility did stays after a later failure.
Result<bool> set_launch_at_login(platform::LoginItems& items, const std::filesystem::path& program, bool enabled);

// The entry text with the [Desktop Entry] group switched on (no Hidden=true, no
// X-GNOME-Autostart-enabled=false); nullopt when it already is.
std::optional<std::string> entry_switched_on(std::string_view text);

}  // namespace quorvex::autostart
