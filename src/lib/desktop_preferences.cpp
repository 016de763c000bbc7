/*
 * Reads the desktop preferences from JSON and applies them to the running process. The flags are
 * stored first and the monitor is rung, then the clipboard sources are replaced under their lock,
 * and last the main window and the activation policy follow. An error ends the sequence and leaves
 * the earlier steps in force.
 */
#include "lib/desktop_preferences.h"

#include "lib/commands.h"
#include "lib/monitor_pause.h"

namespace quorvex::shell {

Result<void> from_json(const json::Raw& raw, NativeDesktopPreferences& out) {
    // Reading into a local leaves `out` untouched when a field is refused. The two clipboard
    // source keys are flat in the JSON but nested in the struct.
    NativeDesktopPreferences p;
    QV_TRY(json::Record(raw, "NativeDesktopPreferences")
               .required("minimizeToTray", p.minimizeToTray)
               .with_default("showInTaskbarDock", p.showInTaskbarDock)
               .required("clipboardWatcherEnabled", p.clipboardWatcherEnabled)
               .with_default("clipboardExcludeOffice", p.clipboardSources.clipboardExcludeOffice)
               .with_default("clipboardExcludedApps", p.clipboardSources.clipboardExcludedApps)
               .done());
    out = std::move(p);
    return {};
}

Result<void> update_desktop_preferences(DesktopState& state, platform::Windows& windows,
                                        const NativeDesktopPreferences& preferences) {
    // Relaxed stores make each flag atomic by itself but promise readers no order between them.
    state.minimizeToTray.store(preferences.minimizeToTray, std::memory_order_relaxed);
    state.showInTaskbarDock.store(preferences.showInTaskbarDock, std::memory_order_relaxed);
    state.clipboardWatcherEnabled.store(preferences.clipboardWatcherEnabled, std::memory_order_relaxed);
    ring_monitor();
    {
        auto sources = state.clipboardSources.lock();
        if (sources.poisoned()) return err(std::string(kClipboardSourcesPoisoned));
        *sources = preferences.clipboardSources;
    }
    constexpr std::string_view kMain = "main";
    if (windows.exists(kMain)) QV_TRY(windows.set_skip_taskbar(kMain, !preferences.showInTaskbarDock));
    // Stays false both without a main window and when the visibility query fails; that failure is
    // not returned.
    bool visible = false;
    if (windows.exists(kMain)) {
        auto shown = windows.is_visible(kMain);
        visible = shown.ok() && *shown;
    }
    // Both conditions are needed: a wanted dock entry with a hidden main window still gives
    // Accessory.
    const bool regular = preferences.showInTaskbarDock && visible;
    return windows.set_activation_policy(regular ? platform::ActivationPolicy::Regular
                                                 : platform::ActivationPolicy::Accessory);
}

namespace {

QUORVEX_COMMAND(update_desktop_preferences) {
    QV_ARG(NativeDesktopPreferences, preferences, args.required<NativeDesktopPreferences>("preferences"));
    QV_TRY(update_desktop_preferences(ctx.state(), ctx.service<platform::Windows>(), preferences));
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
