// The menu of the menu-bar item: what it holds, in which order it is created and shown.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/tray.h"

namespace quorvex::shell {

inline constexpr std::string_view kTrayId = "quorvex-tray";
inline constexpr std::string_view kTrayTooltip = "Quorvex · Drop to optimise";
inline constexpr std::string_view kPauseItemId = "pause_clipboard";

using platform::TrayMenuEntry;

// The twelve top-level entries in display order.
const std::vector<TrayMenuEntry>& tray_menu();

// Every entry of the menu (submenus and separators included) in the order the menu
// builders create them: window items, clipboard items, their submenu, the upload items,
// their submenu, the remaining items, then the separators. Each points into tray_menu().
std::vector<const TrayMenuEntry*> tray_menu_creation_order();

}  // namespace quorvex::shell
