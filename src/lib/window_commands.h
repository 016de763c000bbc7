// Bringing windows to the front, hiding them and ending the application.
#pragma once

#include <string_view>

#include "common/result.h"
#include "lib/app.h"

namespace quorvex::shell {

inline constexpr std::string_view kPreferencesLabel = "preferences";

// Unminimises, shows and focuses the window (with the taskbar policy first for `main`
// when it is wanted there). Never fails; an unknown label does nothing. Any thread.
void show_window(App& app, std::string_view label);

// Emits "tray:action" with `id` to every window.
Result<void> emit_tray_action(App& app, std::string_view id);

// Shows the preferences window, creating it the first time. Any thread.
Result<void> build_preferences_window(App& app);

// The eleven section ids of the preferences window.
bool is_preferences_section(std::string_view section);

}  // namespace quorvex::shell
