// The product's window layer: GTK3 windows, each holding one WebKitGTK view of the
// embedded interface, with the shell's script interface, events and drops. Everything
// GTK or WebKit runs on the main thread; other threads post.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/assets.h"
#include "platform/event_sink.h"
#include "platform/exit.h"
#include "platform/gtk/x11_pointer.h"
#include "platform/main_loop.h"
#include "platform/permissions.h"
#include "platform/plugin_page_lane.h"
#include "platform/services.h"
#include "platform/windows.h"

namespace quorvex::platform {
// Not included here: its window events are named like X11's event macros.
class WindowHost;
}

namespace quorvex::platform::gtk {

// Posts to the default GLib main context.
class GtkMainLoop : public MainLoop {
public:
    GtkMainLoop() : main_(std::this_thread::get_id()) {}
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

private:
    std::thread::id main_;
};

struct ViewEntry;

class GtkShell : public Windows, public EventSink, public Exit {
public:
    // `services` and `host` outlive the shell.
    GtkShell(Services& services, WindowHost& host, const AssetTable& assets, bool automation);
    // The window permissions of the configuration, set before any window exists.
    void set_permissions(Permissions permissions) { permissions_ = std::move(permissions); }
    // The plugin pages' network lane, set before any window exists; its web context, made
    // when the first plugin page is shown.
    PluginPageLane plugin_lane;
    WebKitWebContext* plugin_context = nullptr;
    bool automation() const { return automation_; }
    ~GtkShell() override;

    // Called just before an allowed exit ends the process (single-instance clean-up).
    std::function<void()> on_exit_cleanup;
    // For a restart: the executable and the original arguments.
    std::string executable;
    std::vector<std::string> arguments;

    // Windows
    Result<void> create(const WindowSpec& spec) override;
    bool exists(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> focus(std::string_view label) override;
    Result<bool> is_visible(std::string_view label) override;
    Result<bool> is_minimized(std::string_view label) override;
    Result<void> set_skip_taskbar(std::string_view label, bool skip) override;
    Result<bool> is_dark(std::string_view label) override;
    Result<WindowSize> outer_size(std::string_view label) override;
    Result<std::optional<MonitorFrame>> monitor_of(std::string_view label) override;
    Result<void> set_position(std::string_view label, int x, int y) override;
    Result<WindowPosition> outer_position(std::string_view label) override;
    Result<WindowPosition> inner_position(std::string_view label) override;
    Result<WindowSize> inner_size(std::string_view label) override;
    Result<double> scale_factor(std::string_view label) override;
    Result<bool> is_focused(std::string_view label) override;
    Result<void> set_inner_size(std::string_view label, double width, double height) override;
    Result<void> set_inner_size_physical(std::string_view label, int width, int height) override;
    Result<void> set_min_inner_size(std::string_view label, double width, double height) override;
    Result<void> set_resizable(std::string_view label, bool resizable) override;
    Result<void> set_ignore_cursor_events(std::string_view label, bool ignore,
                                          std::optional<LogicalRect> keep_clickable) override;
    Result<PointerPosition> pointer_position() override;
    Result<LogicalPoint> pointer_in_window(std::string_view label) override;
    Result<void> set_background(std::string_view label, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                std::uint8_t a) override;
    Result<void> set_activation_policy(ActivationPolicy policy) override;

    // EventSink
    Result<void> emit(std::string_view name, std::string_view payload_json) override;
    Result<void> send_channel(std::string_view window, std::uint64_t channel, std::uint64_t index,
                              std::string_view message_json) override;
    bool listening(std::string_view window, std::string_view name) override;

    // Exit
    void request_exit(std::optional<int> code) override;

    // Main thread: the exit request as the loop sees it.
    void handle_exit_request(std::optional<int> code);

    // Internal, main thread.
    ViewEntry* find(std::string_view label);
    ViewEntry* find_view(WebKitWebView* view);
    void window_destroyed(ViewEntry* entry);
    // Main thread: (re)publishes the window's X id and scale for other threads.
    void publish(const ViewEntry& entry);
    // Main thread: the window's page asks for event `name`; a page that starts loading, or
    // whose web process ended, has asked for none.
    void heard(const ViewEntry& entry, std::string name);
    void forget_heard(const ViewEntry& entry);
    void deliver(ViewEntry& entry, const char* kind, const std::string& name, const std::string& payload,
                 std::uint64_t seq);
    void on_message(ViewEntry& entry, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_automation_started(WebKitAutomationSession* session);
    WebKitWebView* main_view();
    // The window a file dialog belongs to: the active one, else `main` when shown.
    GtkWindow* dialog_parent();
    Services& services() { return services_; }
    WindowHost& host() { return host_; }
    const AssetTable& assets() const { return assets_; }
    bool system_dark() const;

private:
    void apply_skip_taskbar(ViewEntry& entry);
    Result<std::string> run_operation(ViewEntry& entry, const std::string& op, const std::string& args);
    [[noreturn]] void end_process(int code);

    Services& services_;
    WindowHost& host_;
    const AssetTable& assets_;
    Permissions permissions_;
    bool automation_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<ViewEntry>, std::less<>> entries_;
    // What other threads may know of each window of `entries_` without a trip to the main
    // loop (the click-through tracker asks on every pointer move over the floating window).
    // Written on the main thread with `entries_`.
    struct Published {
        std::uint32_t xid = 0;  // 0 off X11
        int scale = 1;
    };
    mutable std::mutex published_mutex_;
    std::map<std::string, Published, std::less<>> published_;
    // The events each window's page has asked for since it started loading.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> heard_;
    std::unique_ptr<X11PointerLink> pointer_link_;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
    bool initial_prefer_dark_ = false;
    bool exiting_ = false;
    std::uint64_t next_view_id_ = 1;
};

}  // namespace quorvex::platform::gtk
