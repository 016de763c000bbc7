/*
 * Decides for each window event whether a window hides, closes or sets something else in motion.
 * Crop windows are dealt with first and never reach the rules of the switch. For the others, a
 * close turns into hiding only while `trayReady` is set and `quitting` is not, and exit_allowed
 * tests the same two flags, so closing and exiting follow one rule.
 */
#include "lib/lifecycle.h"

#include <string>

#include "floating_pointer/click_through.h"
#include "lib/crop_requests.h"
#include "lib/dropzone_window.h"
#include "lib/window_commands.h"
#include "platform/updater.h"
#include "platform/windows.h"

namespace quorvex::shell {

namespace {
bool flag(const std::atomic<bool>& f) { return f.load(std::memory_order_relaxed); }
}  // namespace

bool is_crop_window(std::string_view label) {
    return label.size() >= 5 && label.substr(0, 5) == "crop-";
}

void on_window_event(App& app, std::string_view label, const WindowEvent& event) {
    auto& s = app.state;
    auto& windows = app.platform.get<platform::Windows>();

    if (is_crop_window(label)) {
        // The request's id is the label after the five-byte prefix: "crop-42" completes request
        // "42" with no result.
        if (event.kind == WindowEventKind::CloseRequested || event.kind == WindowEventKind::Destroyed)
            complete_crop_request(app.cropRequests, label.substr(5), std::nullopt);
        return;
    }

    switch (event.kind) {
    case WindowEventKind::Resized:
        if (flag(s.trayReady) && flag(s.minimizeToTray) && !flag(s.showInTaskbarDock)) {
            // The query can fail; the window is then left as it is.
            auto minimized = windows.is_minimized(label);
            if (minimized && *minimized) (void)windows.hide(label);
        }
        return;
    case WindowEventKind::CloseRequested:
        if (label == kPreferencesLabel) return;
        if (!flag(s.trayReady) || flag(s.quitting)) return;
        // The callback may be empty and is tested before the call.
        if (event.refuse_close) event.refuse_close();
        (void)windows.hide(label);
        if (label == "main") (void)windows.set_activation_policy(platform::ActivationPolicy::Accessory);
        return;
    case WindowEventKind::FocusOut:
        if (label == "main" && flag(s.trayReady) && !flag(s.showInTaskbarDock) && !flag(s.quitting))
            (void)windows.hide(label);
        return;
    case WindowEventKind::Destroyed:
        if (label == kDropzoneLabel) wake_click_through_tracker();
        return;
    case WindowEventKind::PointerMoved:
        if (label == kDropzoneLabel) floating_pointer_moved();
        return;
    case WindowEventKind::FocusIn:
        return;
    }
}

// With the tray ready and no quit under way, code 0 or no code is refused, while the restart code
// passes. Without the tray every exit passes.
bool exit_allowed(App& app, std::optional<int> code) {
    const bool restart = code && *code == platform::kRestartExitCode;
    return !(flag(app.state.trayReady) && !flag(app.state.quitting) && !restart);
}

void on_reopen(App& app) { show_window(app, "main"); }

}  // namespace quorvex::shell
