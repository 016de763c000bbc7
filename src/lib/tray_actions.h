// What the menu-bar item's menu, a click on its icon and the global shortcuts do.
// Handlers run on the main thread; what may wait runs on short-lived threads of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/app.h"
#include "platform/shortcuts.h"

namespace quorvex::shell {

// The pause after a window's appearance before its page is sent an action.
inline constexpr int kActionDelayMs = 250;

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayIconEvent {
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

void on_tray_menu_event(App& app, std::string_view id);
void on_tray_icon_event(App& app, const TrayIconEvent& event);

// A detached thread: show the floating window, wait when it was just created, then send
// the action (when one is given).
void spawn_floating_action(App& app, std::optional<std::string> action);

// A detached thread: open the preferences window and, 250 ms later, send the section
// text unchanged (when one is given).
void open_preferences_section(App& app, std::optional<std::string> section);

// Acts on presses only.
void run_shortcut_action(App& app, std::string_view action, platform::ShortcutState state);

// Sets the menu-bar item's icon for the theme; a missing item is ignored.
void apply_tray_theme(App& app, bool dark);

// Whether `main` exists and reports the dark theme. Any thread.
bool main_is_dark(App& app);

}  // namespace quorvex::shell
