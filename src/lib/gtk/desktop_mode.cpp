// The desktop mode of build/quorvex: single instance, GTK, the shell's services, the
// configuration thread, the windows, the set-up step and the event loop. Here the GTK
// implementations are built and handed what they ask of the application.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "assets/embedded.h"
#include "common/app_config.h"
#include "common/app_settings.h"
#include "common/rt.h"
#include "common/thread.h"
#include "lib/app.h"
#include "lib/app_context.h"
#include "lib/desktop_startup.h"
#include "lib/dropzone_window.h"
#include "lib/entry.h"
#include "lib/lifecycle.h"
#include "lib/plugin_proxy.h"
#include "lib/tray_actions.h"
#include "lib/tray_menu.h"
#include "lib/window_host.h"
#include "platform/gtk/app_assets.h"
#include "platform/gtk/file_dialogs_gtk.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/pasteboard_gtk.h"
#include "platform/gtk/result_scheme.h"
#include "platform/single_instance.h"
#include "platform/shortcuts.h"
#include "platform/shortcuts_keybinder.h"
#include "platform/sni/sni_tray.h"
#include "platform/tray.h"

namespace quorvex::shell {

namespace {

namespace gtk = platform::gtk;
namespace sni = platform::sni;
using platform::gtk::GtkFileDialogs;
using platform::gtk::GtkMainLoop;
using platform::gtk::GtkPasteboard;
using platform::gtk::GtkShell;

struct Running {
    App* app = nullptr;
    GtkShell* shell = nullptr;
    std::optional<platform::InstanceLock> instance;
};
Running g_running;

gboolean on_quit_signal(gpointer) {
    g_running.app->state.quitting.store(true, std::memory_order_relaxed);
    g_running.shell->request_exit(0);
    return G_SOURCE_CONTINUE;
}

gboolean on_launch_connection(gint fd, GIOCondition, gpointer) {
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return G_SOURCE_CONTINUE;
    auto* app = g_running.app;
    // The read may take up to 2 s: never on the main thread.
    auto t = spawn_thread("second-launch", [app, conn] {
        platform::serve_launch_connection(files::Fd(conn), ::getuid(), [app] { on_reopen(*app); });
    });
    if (t) t->detach();
    return G_SOURCE_CONTINUE;
}

// Returns when this process is the first instance (or runs without one); ends the
// process after handing a second launch over.
void single_instance(const std::vector<std::string>& args) {
    auto unavailable = [](const std::string& reason) {
        std::fprintf(stderr, "Quorvex single instance unavailable: %s\n", reason.c_str());
    };
    const auto located = platform::single_instance_folder();
    if (!located) return unavailable(located.error());
    const std::filesystem::path& folder = *located;
    if (auto ok = platform::prepare_single_instance_folder(folder, ::getuid()); !ok)
        return unavailable(ok.error());
    auto lock = platform::take_instance_lock(folder);
    if (!lock) return unavailable(lock.error());
    if (*lock) {
        g_running.instance = std::move(**lock);
        return;
    }
    std::string cwd;
    if (char* c = ::getcwd(nullptr, 0)) {
        cwd = c;
        std::free(c);
    }
    if (auto sent = platform::send_launch(folder, args, cwd); !sent)
        std::fprintf(stderr, "Quorvex: %s\n", sent.error().c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

// Every window of the process gets the configuration's icon.
void set_default_icon(std::span<const unsigned char> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // always, even after a failed write
    if (written && closed) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
}

bool automation_wanted() {
    const char* v = std::getenv("QUORVEX_AUTOMATION");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

int run_desktop(int argc, char** argv, bool automation) {
    const std::vector<std::string> args = process_args(argc, argv);
    const std::string executable = current_executable().string();

    single_instance(args);

    const char* display = std::getenv("DISPLAY");
    gdk_set_allowed_backends("x11");
    // The windows' WM_CLASS, whatever the executable's file is called: the installed desktop
    // entry's StartupWMClass names it. The class is set once GTK is up: its start-up sets a
    // class of its own over one set before.
    g_set_prgname(kAppConfig.packageName);
    if (display == nullptr || *display == '\0' || !gtk_init_check(nullptr, nullptr)) {
        print_no_display();
        return 1;
    }
    gdk_set_program_class(kAppConfig.productName);

    // Kept for the life of the process: tasks and threads may still hold them at exit.
    auto* loop = new GtkMainLoop();
    auto* app = new App();
    app->platform.provide<platform::MainLoop>(*loop);
    rt::set_main_loop(loop);

    auto* host = make_window_host(*app).release();
    auto* shell = new GtkShell(app->platform, *host, gtk::app_asset_table(), automation && automation_wanted());
    app->platform.provide_owned<platform::FileDialogs>(
        std::make_shared<GtkFileDialogs>(*loop, [shell] { return shell->dialog_parent(); }));
    install_framework_services(*app);
    shell->executable = executable;
    shell->arguments = args;
    app->platform.provide<platform::Windows>(*shell);
    app->platform.provide<platform::EventSink>(*shell);
    app->platform.provide<platform::Exit>(*shell);
    app->platform.provide_owned<platform::Pasteboard>(std::make_shared<GtkPasteboard>());
    app->platform.provide_owned<platform::ResultAddresses>(gtk::make_result_addresses());
    app->platform.provide_owned<platform::SentBytes>(gtk::make_sent_bytes());
    app->platform.provide_owned<platform::DesktopServices>(make_dropzone_services(*app));
    sni::TrayLayout tray_layout{std::string(kTrayId), std::string(kTrayTooltip), std::string(kPauseItemId),
                                &tray_menu(), tray_menu_creation_order()};
    sni::TrayHandlers tray_handlers;
    tray_handlers.menu = [app](std::string_view id) { on_tray_menu_event(*app, id); };
    tray_handlers.activate = [app] { on_tray_icon_event(*app, {MouseButton::Left, ButtonState::Up}); };
    app->platform.provide_owned<platform::Tray>(
        std::make_shared<sni::SniTray>(std::move(tray_layout), std::move(tray_handlers)));
    // The global-shortcut service: nothing is registered until the interface asks.
    app->platform.provide_owned<platform::Shortcuts>(
        std::make_shared<platform::Shortcuts>(platform::make_keybinder_grabber()));
    g_running.app = app;
    g_running.shell = shell;

    shell->on_exit_cleanup = [] {
        if (g_running.instance) {
            g_running.instance->listen = files::Fd();
            g_running.instance->lock = files::Fd();
        }
    };
    if (g_running.instance)
        g_unix_fd_add(g_running.instance->listen.get(), G_IO_IN, &on_launch_connection, nullptr);
    g_unix_signal_add(SIGTERM, &on_quit_signal, nullptr);
    g_unix_signal_add(SIGINT, &on_quit_signal, nullptr);

    AppContext ctx = build_app_context_on_config_thread(gtk::app_asset_table(), assets::script_hashes());
    shell->set_permissions(ctx.permissions);
    shell->plugin_lane = shell::plugin_page_lane();
    set_default_icon(ctx.default_icon_png);
    build_desktop(*app, ctx, args);
    gtk_main();
    return 0;
}

const bool g_registered = (set_desktop_runner(&run_desktop), true);

}  // namespace
}  // namespace quorvex::shell
