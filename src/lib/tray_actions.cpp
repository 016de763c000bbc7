/*
 * Maps menu ids, icon clicks and shortcut names to window changes and to actions sent to the page.
 * Work that must wait for a new window runs on a detached thread, which shows the window, pauses
 * if needed and then emits the action. Questions about windows are passed to the main thread and
 * waited for. Failures along the way are mostly dropped, as no caller awaits a result.
 */
#include "lib/tray_actions.h"

#include <chrono>
#include <thread>

#include "common/app_settings.h"
#include "common/panic.h"
#include "common/rt.h"
#include "common/thread.h"
#include "lib/commands.h"
#include "lib/dropzone_window.h"
#include "lib/external_links.h"
#include "lib/monitor_pause.h"
#include "lib/window_commands.h"
#include "platform/exit.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace quorvex::shell {

namespace {

// The thread is never joined, so whatever body refers to must outlive it; failing to start it is
// treated as fatal.
void detach(const char* name, std::function<void()> body) {
    auto t = spawn_thread(name, std::move(body));
    if (!t) panic_exit("failed to spawn thread");
    t->detach();
}

void wait_for_page() { std::this_thread::sleep_for(std::chrono::milliseconds(kActionDelayMs)); }

template <typename F>
auto on_main(F&& fn) {
    // Blocks until the main thread has run fn, so lambdas may capture the caller's locals by
    // reference.
    return rt::run_on_main(std::forward<F>(fn)).get();
}

}  // namespace

void spawn_floating_action(App& app, std::optional<std::string> action) {
    // The action is moved into the thread because the caller returns at once, while app is held by
    // reference and must live on.
    detach("floating-action", [&app, action = std::move(action)] {
        auto shown = show_dropzone(app);
        if (!action) return;
        // Only a true result brings the pause; a window that was already there gets its action at
        // once, and a failed show does not stop the action.
        if (shown && *shown) wait_for_page();
        (void)emit_tray_action(app, *action);
    });
}

void open_preferences_section(App& app, std::optional<std::string> section) {
    detach("preferences", [&app, section = std::move(section)] {
        // No window means no page to receive the section, so nothing is sent.
        if (!build_preferences_window(app)) return;
        if (!section) return;
        wait_for_page();
        (void)emit_tray_action(app, *section);
    });
}

// Ids without a branch of their own, such as quicklook_clipboard, fall through to the end and are
// sent to the page as they are.
void on_tray_menu_event(App& app, std::string_view id) {
    if (id == "show") return show_window(app, "main");
    if (id == "preferences") return open_preferences_section(app, std::nullopt);
    if (id == "image_host_settings") return open_preferences_section(app, "image_host_settings");
    if (id == "check_updates") return open_preferences_section(app, "preferences_section:about");
    if (id == "dropzone") return spawn_floating_action(app, std::nullopt);
    if (id == "optimise_clipboard" || id == "optimise_clipboard_aggressive" || id == "downscale_clipboard" ||
        id == "upload_current")
        return spawn_floating_action(app, std::string(id));
    if (id == "pause_clipboard") {
        (void)set_monitor_paused(app, !app.state.monitorPaused.load(std::memory_order_relaxed));
        return;
    }
    if (id == "about") {
        // A missing or unparsable home page address makes this entry do nothing.
        auto home = url::parse(app_setting("homePageUrl").value_or(""));
        if (!home) return;
        rt::Runtime::shared().spawn([link = std::move(*home)] { (void)open_with_system(link); });
        return;
    }
    if (id == "quit") {
        // Set before the exit is requested, so that code run by the request can already see that
        // the app is quitting.
        app.state.quitting.store(true, std::memory_order_relaxed);
        app.platform.get<platform::Exit>().request_exit(0);
        return;
    }
    (void)emit_tray_action(app, id);
}

void on_tray_icon_event(App& app, const TrayIconEvent& event) {
    // Acting on release alone makes one click count once, as it brings both a Down and an Up.
    if (event.button == MouseButton::Left && event.state == ButtonState::Up) show_window(app, "main");
}

void run_shortcut_action(App& app, std::string_view action, platform::ShortcutState state) {
    if (state != platform::ShortcutState::Pressed) return;
    if (action == "show_main") return show_window(app, "main");
    if (action == "show_gallery") {
        show_window(app, "main");
        (void)emit_tray_action(app, "gallery");
        return;
    }
    if (action == "optimise_clipboard" || action == "upload_current")
        return spawn_floating_action(app, std::string(action));
    if (action != "toggle_dropzone") return;
    auto& windows = app.platform.get<platform::Windows>();
    auto exists = on_main([&windows] { return windows.exists(kDropzoneLabel); });
    // A failed query is treated like a missing window, and the detached thread then shows it.
    if (!exists || !*exists) return spawn_floating_action(app, std::nullopt);
    auto visible = on_main([&windows] { return windows.is_visible(kDropzoneLabel); });
    // If visibility cannot be read, the window is shown rather than hidden.
    if (visible && *visible) {
        (void)on_main([&windows] { return windows.hide(kDropzoneLabel); });
        return;
    }
    // Placed before it is shown, so it does not appear in one spot and then jump to another.
    place_dropzone_once(app);
    show_window(app, kDropzoneLabel);
}

void apply_tray_theme(App& app, bool dark) {
    if (auto* tray = app.platform.find<platform::Tray>()) tray->apply_theme(dark);
}

bool main_is_dark(App& app) {
    auto dark = on_main([&app]() -> bool {
        auto& windows = app.platform.get<platform::Windows>();
        if (!windows.exists("main")) return false;
        auto d = windows.is_dark("main");
        // An unknown theme counts as light, as do a missing window and a failed call to the main
        // thread.
        return d && *d;
    });
    return dark && *dark;
}

namespace {

QUORVEX_COMMAND(set_tray_theme) {
    QV_ARG(std::string, theme, args.required<std::string>("theme"));
    // Any value other than "dark" or "light" takes the main window's present theme.
    bool dark = false;
    if (theme == "dark")
        dark = true;
    else if (theme != "light")
        dark = main_is_dark(ctx.app);
    apply_tray_theme(ctx.app, dark);
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
