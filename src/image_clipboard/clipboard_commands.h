// The clipboard cache and the ignore window shared by the commands that write the
// pasteboard (clipboard_commands.cpp).
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "lib/desktop_state.h"

namespace quorvex::image_clipboard {

inline constexpr std::uint64_t kIgnoreWindowMs = 3000;

// The monitor leaves pasteboard changes alone until now + 3000 ms (one store, saturating).
void open_ignore_window(shell::DesktopState& state);

// app cache / "clipboard" / "{now_ms}-{seq}" / the sanitised name ("quorvex-result.png"
// for a blank one). The folder is new; the file is not created here.
Result<std::filesystem::path> clipboard_cache_path(std::string_view file_name);

}  // namespace quorvex::image_clipboard
