// The default window icon (config/icons/window-32.png), built into the executable: a
// 32 x 32 RGBA PNG. Windows get it as their default icon; the menu-bar item falls back
// to it when its own icon is missing.
#pragma once

#include <cstddef>
#include <span>

namespace quorvex::assets {

inline constexpr int kWindowIconSize = 32;

// The PNG file's bytes.
std::span<const unsigned char> default_window_icon_png();

}  // namespace quorvex::assets
