// The desktop mode of build/quorvex: single instance, GTK, the shell's services, the
// configuration thread, the windows, the set-up step and the event loop.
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
#include "common/app_settings.h"
#include "common/rt.h"
#include "common/thread.h"
#include "lib/app.h"
#include "lib/app_context.h"
#include "lib/desktop_startup.h"
#include "lib/dropzone_window.h"
#include "lib/entry.h"
#include "lib/lifecycle.h"
#include "platform/gtk/app_assets.h"
#include "platform/gtk/file_dialogs_gtk.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/pasteboard_gtk.h"
#include "platform/gtk/result_scheme.h"
#include "platform/single_instance.h"
#include "lib/tray_actions.h"
#include "platform/shortcuts.h"
#include "platform/shortcuts_keybinder.h"
#include "platform/sni/sni_tray.h"
#include "platform/tray.h"

namespace quorvex::platform::gtk {

namespace {

// State for the GLib callbacks below, which are given no user data. run_desktop must fill app and
// shell before it adds their sources, since the callbacks use both pointers unchecked.
struct Running {
    shell::App* app = nullptr;
    GtkShell* shell = nullptr;
    std::optional<InstanceLock> instance;
};
Running g_running;

// GLib delivers the signal from the main loop rather than in signal context, so ordinary code may
// run here. The source stays installed, so a second SIGTERM or SIGINT is handled as well.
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
        serve_launch_connection(files::Fd(conn), ::getuid(), [app] { shell::on_reopen(*app); });
    });
    if (t) t->detach();
    return G_SOURCE_CONTINUE;
}

// Returns when this process is the first instance (or runs without one); ends the
// process after handing a second launch over.
void single_instance(const std::vector<std::string>& args) {
    // Each failure up to the lock is printed and then passed over: the desktop starts without
    // g_running.instance, and so without a socket to watch.
    auto unavailable = [](const std::string& reason) {
        std::fprintf(stderr, "Quorvex single instance unavailable: %s\n", reason.c_str());
    };
    const auto located = single_instance_folder();
    if (!located) return unavailable(located.error());
    const std::filesystem::path& folder = *located;
    if (auto ok = prepare_single_instance_folder(folder, ::getuid()); !ok) return unavailable(ok.error());
    auto lock = take_instance_lock(folder);
    if (!lock) return unavailable(lock.error());
    // Errors were handled above; a filled optional means this process holds the lock, and an empty
    // one means another process does.
    if (*lock) {
        g_running.instance = std::move(**lock);
        return;
    }
    std::string cwd;
    // With a null buffer getcwd allocates the result, so it is freed here; on failure cwd stays
    // empty.
    if (char* c = ::getcwd(nullptr, 0)) {
        cwd = c;
        std::free(c);
    }
    if (auto sent = send_launch(folder, args, cwd); !sent)
        std::fprintf(stderr, "Quorvex: %s\n", sent.error().c_str());
    // _Exit runs no atexit handlers or static destructors and need not flush stdio, hence the
    // flush by hand.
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
        // The loader owns this pixbuf and gives null if no image came of the data; GTK takes its
        // own reference, so the loader can be released below.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
    }
    g_object_unref(loader);
}

std::string resolve_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

bool automation_wanted() {
    const char* v = std::getenv("QUORVEX_AUTOMATION");
    // Only the exact value "1" counts; "true" or "01" leaves automation off.
    return v != nullptr && std::strcmp(v, "1") == 0;
}

int run_desktop(int argc, char** argv, bool automation) {
    const std::vector<std::string> args = shell::process_args(argc, argv);
    const std::string executable = resolve_executable();

    // Comes before GTK starts, so a second launch is handed over and ends here without needing a
    // display.
    single_instance(args);

    const char* display = std::getenv("DISPLAY");
    // The backend list has to be set before gtk_init_check opens a display; with x11 alone, a
    // Wayland session needs an X server such as XWayland.
    gdk_set_allowed_backends("x11");
    if (display == nullptr || *display == '\0' || !gtk_init_check(nullptr, nullptr)) {
        shell::print_no_display();
        return 1;
    }

    // Kept for the life of the process: tasks and threads may still hold them at exit.
    auto* loop = new GtkMainLoop();
    auto* app = new shell::App();
    app->platform.provide<MainLoop>(*loop);
    rt::set_main_loop(loop);

    // Automation needs both the caller's flag and the environment variable.
    auto* shell = new GtkShell(*app, app_asset_table(), automation && automation_wanted());
    app->platform.provide_owned<FileDialogs>(
        std::make_shared<GtkFileDialogs>(*loop, [shell] { return shell->dialog_parent(); }));
    shell::install_framework_services(*app);
    shell->executable = executable;
    shell->arguments = args;
    app->platform.provide<Windows>(*shell);
    app->platform.provide<EventSink>(*shell);
    app->platform.provide<Exit>(*shell);
    app->platform.provide_owned<Pasteboard>(std::make_shared<GtkPasteboard>());
    app->platform.provide_owned<ResultAddresses>(make_result_addresses());
    app->platform.provide_owned<SentBytes>(make_sent_bytes());
    app->platform.provide_owned<DesktopServices>(shell::make_dropzone_services(*app));
    sni::TrayHandlers tray_handlers;
    tray_handlers.menu = [app](std::string_view id) { shell::on_tray_menu_event(*app, id); };
    tray_handlers.activate = [app] {
        // Activation carries no button details, so it is passed on as the release of a left click.
        shell::on_tray_icon_event(*app, {shell::MouseButton::Left, shell::ButtonState::Up});
    };
    app->platform.provide_owned<Tray>(std::make_shared<sni::SniTray>(std::move(tray_handlers)));
    // The global-shortcut service: nothing is registered until the interface asks.
    app->platform.provide_owned<Shortcuts>(std::make_shared<Shortcuts>(make_keybinder_grabber()));
    g_running.app = app;
    g_running.shell = shell;

    shell->on_exit_cleanup = [] {
        // The socket is given up before the lock, so a process that gains the lock next does not
        // find this one still listening.
        if (g_running.instance) {
            g_running.instance->listen = files::Fd();
            g_running.instance->lock = files::Fd();
        }
    };
    if (g_running.instance)
        g_unix_fd_add(g_running.instance->listen.get(), G_IO_IN, &on_launch_connection, nullptr);
    g_unix_signal_add(SIGTERM, &on_quit_signal, nullptr);
    g_unix_signal_add(SIGINT, &on_quit_signal, nullptr);

    shell::AppContext ctx = shell::build_app_context_on_config_thread(app_asset_table(), assets::script_hashes());
    // Permissions go in before build_desktop, because run_operation consults them for the
    // operations that pages ask for.
    shell->set_permissions(ctx.permissions);
    set_default_icon(ctx.default_icon_png);
    shell::build_desktop(*app, ctx, args);
    gtk_main();
    return 0;
}

// The initialiser runs for its side effect: during static initialisation it hands run_desktop
// over, and the comma operator makes the constant true.
const bool g_registered = (shell::set_desktop_runner(&run_desktop), true);

}  // namespace
}  // namespace quorvex::platform::gtk
