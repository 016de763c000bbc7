// Pausing and resuming the clipboard monitor (menu item, command).
#pragma once

#include <string_view>

#include "lib/app.h"

namespace quorvex::shell {

inline constexpr std::string_view kResumeClipboardLabel = "恢复剪贴板检测";
inline constexpr std::string_view kPauseClipboardLabel = "临时关闭剪贴板检测";
inline constexpr std::string_view kMonitorPausedEvent = "clipboard:monitor-paused";

// Exchanges `monitorPaused`; bumps `monitorGeneration` only on a real change; pausing
// drops the pending clipboard item (unless its lock is poisoned); relabels the menu's
// pause item when there is one (failures ignored); tells every window the new state.
// Gives back the new flag.
bool set_monitor_paused(App& app, bool paused);

}  // namespace quorvex::shell
