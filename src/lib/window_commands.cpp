/*
 * Carries out the window commands: show, hide, open the preferences and quit. Window calls are
 * handed to the main thread through on_main, which blocks until they are done, so the callers may
 * sit on another thread. Tray actions are emitted as events instead, and the preferences command
 * combines both: window first, then the event that selects a section.
 */
#include "lib/window_commands.h"

#include <string>

#include "common/json.h"
#include "common/rt.h"
#include "lib/commands.h"
#include "platform/event_sink.h"
#include "platform/exit.h"
#include "platform/windows.h"

namespace quorvex::shell {

namespace {

// The window starts hidden; build_preferences_window shows it once it has been created.
platform::WindowSpec preferences_spec() {
    platform::WindowSpec s;
    s.label = std::string(kPreferencesLabel);
    s.page = "index.html?window=preferences";
    s.title = "Quorvex 应用设置";
    s.width = 980;
    s.height = 700;
    s.min_width = 680;
    s.min_height = 500;
    s.resizable = true;
    s.visible = false;
    return s;
}

// Window work runs on the main thread; the caller waits for it.
template <typename F>
auto on_main(F&& fn) {
    // Waiting here is what lets the callers' lambdas capture `app` and `ctx` by reference.
    return rt::run_on_main(std::forward<F>(fn)).get();
}

}  // namespace

void show_window(App& app, std::string_view label) {
    // An owned copy, so the lambda does not depend on the caller's view.
    std::string owned(label);
    (void)on_main([&app, owned] {
        auto& windows = app.platform.get<platform::Windows>();
        // On macOS the Regular policy gives the application its Dock icon, so it is set before the
        // window comes up.
        if (owned == "main" && app.state.showInTaskbarDock.load(std::memory_order_relaxed))
            (void)windows.set_activation_policy(platform::ActivationPolicy::Regular);
        if (!windows.exists(owned)) return;
        (void)windows.unminimize(owned);
        (void)windows.show(owned);
        (void)windows.focus(owned);
    });
}

Result<void> emit_tray_action(App& app, std::string_view id) {
    std::string payload;
    // The payload is JSON text: the id gallery is sent with its quotes.
    json::append_quoted(payload, id);
    return app.platform.get<platform::EventSink>().emit("tray:action", payload);
}

Result<void> build_preferences_window(App& app) {
    // The return type is spelled out because QV_TRY returns an error from the lambda while the
    // last line returns an empty value.
    return on_main([&app]() -> Result<void> {
        auto& windows = app.platform.get<platform::Windows>();
        if (!windows.exists(kPreferencesLabel)) {
            QV_TRY(windows.create(preferences_spec()));
        } else {
            (void)windows.unminimize(kPreferencesLabel);
        }
        QV_TRY(windows.show(kPreferencesLabel));
        (void)windows.focus(kPreferencesLabel);
        return {};
    });
}

bool is_preferences_section(std::string_view section) {
    static constexpr std::string_view kSections[] = {"files",   "zones",   "about",    "images",
                                                     "general", "hosting", "plugins",  "dropzone",
                                                     "floating", "clipboard", "shortcuts"};
    for (auto s : kSections)
        if (s == section) return true;
    return false;
}

QUORVEX_COMMAND(show_main_window) {
    show_window(ctx.app, "main");
    return Answer(nullptr);
}

QUORVEX_COMMAND(show_gallery_window) {
    // The event goes first; if it fails, the window is not raised.
    auto emitted = emit_tray_action(ctx.app, "gallery");
    if (!emitted) return err(emitted.error());
    show_window(ctx.app, "main");
    return Answer(nullptr);
}

QUORVEX_COMMAND(show_preferences_window) {
    QV_ARG(std::optional<std::string>, section, args.optional<std::string>("section"));
    auto built = build_preferences_window(ctx.app);
    if (!built) return err(built.error());
    // An unknown section is ignored and the window still opens. For "zones" the event id is
    // "preferences_section:zones".
    if (section && is_preferences_section(*section))
        (void)emit_tray_action(ctx.app, "preferences_section:" + *section);
    return Answer(nullptr);
}

QUORVEX_COMMAND(hide_current_window) {
    std::string label(ctx.window);
    // Hides the window named by the call's context, so no label argument is taken.
    auto hidden = on_main([&ctx, label] { return ctx.service<platform::Windows>().hide(label); });
    if (!hidden) return err(hidden.error());
    return Answer(nullptr);
}

QUORVEX_COMMAND(quit_application) {
    // The flag is stored before the exit is requested, so it is already set when the request is
    // made.
    ctx.state().quitting.store(true, std::memory_order_relaxed);
    ctx.service<platform::Exit>().request_exit(0);
    return Answer(nullptr);
}

}  // namespace quorvex::shell
