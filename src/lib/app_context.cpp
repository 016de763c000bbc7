/*
 * Assembles the start-up configuration from compiled-in values and setting texts. Window settings
 * are decoded from JSON into WindowEntry and copied to platform specs, then permissions and the
 * remaining values are added. The work runs on a separate thread while the caller waits in
 * pthread_join, so the context is complete when it is returned. On that thread a failure doesn't
 * come back to the caller: an exception from the builder ends the process, as does a thread that
 * can't start.
 */
#include "lib/app_context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "assets/window_icon.h"
#include "common/app_config.h"
#include "common/app_settings.h"
#include "common/json.h"
#include "common/panic.h"

namespace quorvex::shell {

namespace {

// The initialisers are the defaults for keys the JSON leaves out: an entry with just label, url
// and title becomes a visible 800 by 600 window without minimum sizes.
struct WindowEntry {
    std::string label, url, title;
    int width = 800, height = 600;
    std::optional<int> minWidth, minHeight;
    bool resizable = true, visible = true, focus = true, decorations = true, transparent = false;
    bool alwaysOnTop = false, skipTaskbar = false, contentProtected = false, dragDropEnabled = true;
    std::optional<std::string> backgroundColor;
};

Result<void> from_json(const json::Raw& raw, WindowEntry& out) {
    return json::Record(raw, "WindowConfig")
        .required("label", out.label)
        .required("url", out.url)
        .required("title", out.title)
        .with_default("width", out.width)
        .with_default("height", out.height)
        .optional("minWidth", out.minWidth)
        .optional("minHeight", out.minHeight)
        .with_default("resizable", out.resizable)
        .with_default("visible", out.visible)
        .with_default("focus", out.focus)
        .with_default("decorations", out.decorations)
        .with_default("transparent", out.transparent)
        .with_default("alwaysOnTop", out.alwaysOnTop)
        .with_default("skipTaskbar", out.skipTaskbar)
        .with_default("contentProtected", out.contentProtected)
        .with_default("dragDropEnabled", out.dragDropEnabled)
        .optional("backgroundColor", out.backgroundColor)
        .done();
}

// Some names change here, such as dragDropEnabled, which becomes file_drop. A new window setting
// has to be added to WindowEntry, from_json and this copy, or it won't reach the platform.
platform::WindowSpec to_spec(const WindowEntry& e) {
    platform::WindowSpec s;
    s.label = e.label;
    s.page = e.url;
    s.title = e.title;
    s.width = e.width;
    s.height = e.height;
    s.min_width = e.minWidth;
    s.min_height = e.minHeight;
    s.resizable = e.resizable;
    s.visible = e.visible;
    s.focus = e.focus;
    s.decorations = e.decorations;
    s.transparent = e.transparent;
    s.always_on_top = e.alwaysOnTop;
    s.skip_taskbar = e.skipTaskbar;
    s.content_protected = e.contentProtected;
    s.file_drop = e.dragDropEnabled;
    s.background = e.backgroundColor;
    return s;
}

constexpr std::size_t kConfigStack = 8u * 1024u * 1024u;

// Lives on the stack of run_on_config_thread, which joins the thread before returning, so the
// pointer handed to the thread stays valid.
struct ThreadJob {
    AppContextBuilder builder;
    const platform::AssetTable* assets;
    std::vector<std::string> hashes;
    std::optional<AppContext> out;
};

void* config_thread_main(void* p) {
    auto* job = static_cast<ThreadJob*>(p);
    // An exception leaving a thread's start function would end in std::terminate, so every one is
    // caught here.
    try {
        job->out = job->builder(*job->assets, std::move(job->hashes));
    } catch (...) {
        std::fputs("Quorvex: the generated application configuration panicked during creation\n", stderr);
        std::fflush(stderr);
        // _Exit skips destructors and exit handlers, hence the flush before it.
        std::_Exit(101);
    }
    return nullptr;
}

}  // namespace

AppContext build_app_context(const platform::AssetTable& assets, std::vector<std::string> script_hashes) {
    AppContext ctx;
    ctx.identifier = kAppConfig.identifier;
    ctx.productName = kAppConfig.productName;
    ctx.version = kAppConfig.version;
    ctx.packageName = kAppConfig.packageName;
    ctx.description = kAppConfig.description;
    // A missing setting counts as an empty list and gives no windows; malformed text or an entry
    // without a required key throws.
    auto windows = json::read<std::vector<WindowEntry>>(app_setting("windows").value_or("[]"));
    if (!windows) throw std::runtime_error("window list: " + windows.error());
    for (const auto& w : *windows) ctx.windows.push_back(to_spec(w));
    auto permissions = platform::Permissions::from_config();
    if (!permissions) throw std::runtime_error(permissions.error());
    ctx.permissions = std::move(*permissions);
    ctx.updater = app_setting("updater").value_or("");
    ctx.default_icon_png = quorvex::assets::default_window_icon_png();
    // Borrowed, not copied: the table has to outlive the context.
    ctx.assets = &assets;
    ctx.csp_script_hashes = std::move(script_hashes);
    return ctx;
}

AppContext run_on_config_thread(AppContextBuilder builder, const platform::AssetTable& assets,
                                std::vector<std::string> script_hashes) {
    ThreadJob job{builder, &assets, std::move(script_hashes), std::nullopt};
    pthread_attr_t attr;
    pthread_t thread;
    // The && chain stops at the first failure, so `thread` is set only when `started` is true; the
    // check below must stay ahead of its use.
    bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kConfigStack) == 0 &&
                   pthread_create(&thread, &attr, &config_thread_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!started) panic_exit("unable to create thread with 8MiB stack");
    pthread_setname_np(thread, "app-config");
    pthread_join(thread, nullptr);
    // `out` holds a value here, since a builder that throws ends the process before the join can
    // return.
    return std::move(*job.out);
}

AppContext build_app_context_on_config_thread(const platform::AssetTable& assets,
                                              std::vector<std::string> script_hashes) {
    return run_on_config_thread(&build_app_context, assets, std::move(script_hashes));
}

}  // namespace quorvex::shell
