/*
 * Brings the desktop mode up in a fixed order. build_desktop creates the configured windows first,
 * because setup_app then looks up "main" by its label for the tray theme and for hiding. setup_app
 * builds the tray, sets the activation policy, starts two detached threads and applies
 * "--minimized". A tray that cannot be built is only reported on standard error, while a failed
 * window or activation policy ends the process through panic_exit.
 */
#include "lib/desktop_startup.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/app_config.h"
#include "common/panic.h"
#include "common/thread.h"
#include "floating_pointer/click_through.h"
#include "image_clipboard/pasteboard_monitor.h"
#include "platform/fs_notify.h"
#include "platform/login_items.h"
#include "platform/notifier.h"
#include "platform/tray.h"
#include "platform/windows.h"

namespace quorvex::shell {

namespace {

void start_background_thread(const char* name, std::function<void()> body) {
    auto t = spawn_thread(name, std::move(body));
    if (!t) panic_exit("failed to spawn thread");
    t->detach();
}

}  // namespace

std::vector<std::string> process_args(int argc, char** argv) {
    std::vector<std::string> out;
    // A null entry becomes an empty string, so the result has argc elements and keeps the
    // positions of argv.
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return out;
}

void install_framework_services(App& app) {
    if (app.platform.find<platform::LoginItems>() == nullptr)
        app.platform.provide_owned<platform::LoginItems>(std::make_shared<platform::AutostartLoginItems>(
            kAppConfig.productName, std::vector<std::string>{"--minimized"}));
    if (app.platform.find<platform::FsStreams>() == nullptr)
        app.platform.provide_owned<platform::FsStreams>(std::make_shared<platform::InotifyStreams>());
    if (app.platform.find<platform::Notifier>() == nullptr)
        app.platform.provide_owned<platform::Notifier>(std::make_shared<platform::LibnotifyNotifier>());
}

Result<void> setup_app(App& app, const std::vector<std::string>& args) {
    auto& s = app.state;
    auto& windows = app.platform.get<platform::Windows>();
    auto* tray = app.platform.find<platform::Tray>();
    platform::UnavailableTray none;
    // With no tray provided, the local object takes its place, so the steps below need no null
    // check.
    if (tray == nullptr) tray = &none;

    Result<void> built;
    auto menu = tray->build_menu();
    // The item is built only after the menu, and the pause item is stored in between, so it stays
    // in the state even if build_item fails.
    if (menu) {
        *s.trayPauseItem.lock() = *menu;
        built = tray->build_item();
    } else {
        built = err(menu.error());
    }
    if (built) {
        s.trayReady.store(true, std::memory_order_relaxed);
        bool dark = false;
        if (windows.exists("main")) {
            auto d = windows.is_dark("main");
            dark = d && *d;
        }
        tray->apply_theme(dark);
    } else {
        std::string line = std::string(kTrayUnavailablePrefix) + built.error() + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }

    QV_TRY(windows.set_activation_policy(platform::ActivationPolicy::Regular));

    // Both threads keep this plain pointer and are never joined, so the App must outlive them.
    App* handle = &app;
    start_background_thread("pasteboard", [handle] { image_clipboard::poll_pasteboard(*handle); });
    start_background_thread("click-through", [handle] { track_click_through(*handle); });

    for (const auto& a : args) {
        // Only the exact text counts, argument 0 included. The policy set to Regular above becomes
        // Accessory here, and the break makes a repeated flag act once.
        if (a != "--minimized") continue;
        QV_TRY(windows.set_activation_policy(platform::ActivationPolicy::Accessory));
        if (windows.exists("main")) (void)windows.hide("main");
        break;
    }
    return {};
}

void build_desktop(App& app, const AppContext& ctx, const std::vector<std::string>& args) {
    auto& windows = app.platform.get<platform::Windows>();
    for (const auto& spec : ctx.windows) {
        auto created = windows.create(spec);
        if (!created) panic_exit("error while building Quorvex: " + created.error());
    }
    auto set_up = setup_app(app, args);
    if (!set_up) panic_exit("error while building Quorvex: " + set_up.error());
}

}  // namespace quorvex::shell
