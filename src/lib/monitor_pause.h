// Pausing and resuming the clipboard monitor (menu item, command).
#pragma once

#include <functional>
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

// Watching is on: enabled and not paused.
bool monitor_watching(const DesktopState& state);

// While watching is off the pasteboard thread has nothing to do, so it sleeps until
// `ring_monitor` tells it that watching may have come on. Every writer of
// `clipboardWatcherEnabled` and `monitorPaused` rings after its store. Quitting need not
// ring: the thread is detached, and while off it has nothing left to finish.
void ring_monitor();
void wait_until_watching(const DesktopState& state);
// The same bell for any other wait of the pasteboard thread: returns once `done` holds,
// looked at first and after every ring. A pasteboard that reports its changes rings it.
void wait_for_monitor(const std::function<bool()>& done);

}  // namespace quorvex::shell
