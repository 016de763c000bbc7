// Headless fakes of the platform layer for the harness and unit tests.
//
// FakePlatform keeps windows in memory (at start `main` exists, visible, not minimised,
// skip-taskbar false, light; policy regular), writes every change and emission to an
// ordered log ("show main", "policy accessory", "skip_taskbar main true",
// "relabel pause_clipboard 恢复剪贴板检测", "emit clipboard:monitor-paused true",
// "channel 3 0 {...}", "move dropzone 2280 1360", "resize dropzone 600 400",
// "min_size dropzone 128 128", "resizable dropzone false", "ignore_cursor dropzone true",
// "background dropzone 0 0 0 0", "exit 0" / "exit null"), and records exit requests instead
// of exiting. Queries are not logged. A create entry ends " centered" for a centred window.
// A window labelled "crop-..." is also reported through on_output as it comes and goes:
// {"window":"created","label":L} and {"window":"closed","label":L}.
//
// fail(op, text) makes every later operation `op` fail with `text` until fail(op, nullopt).
// `op` is the log verb ("show", "hide", "unminimize", "focus", "skip_taskbar", "policy",
// "relabel", "emit", "channel", "close", "is_visible", "is_minimized", "theme", "resize",
// "min_size", "resizable", "ignore_cursor", "background"; the reads "outer_size", "outer_position",
// "inner_position", "inner_size", "scale", "pointer", "focused", "monitor") or the verb and
// a label ("show main"). A failed operation is logged as "<entry> failed: <text>".
//
// A later fake adds itself from its own file in this folder:
//
//   static FakeServiceRegistration reg([](FakePlatform& fake, platform::Services& s) {
//       s.provide_owned<platform::Opener>(std::make_shared<FakeOpener>(fake));
//   });
//
// and, for harness control lines {"fake":"<kind>", ...}, a FakeControlRegistration
// (see tests/harness/harness.h).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/result.h"
#include "platform/event_sink.h"
#include "platform/exit.h"
#include "platform/main_loop.h"
#include "platform/menu_item.h"
#include "platform/services.h"
#include "platform/windows.h"

namespace quorvex::platform::fake {

struct FakeWindow {
    bool visible = true;
    bool minimized = false;
    bool skipTaskbar = false;
    bool dark = false;
    // Outer size in physical pixels.
    int outerWidth = 0;
    int outerHeight = 0;
    // Outer position in physical pixels. Fake windows have no decorations: the inner
    // rectangle is the outer one.
    int x = 0;
    int y = 0;
    // Minimum inner size, physical pixels.
    int minWidth = 0;
    int minHeight = 0;
    bool resizable = true;
    std::optional<bool> ignoreCursor;  // unknown until set
    // The rectangle kept clickable while ignoring, logical [x, y, width, height].
    std::optional<std::array<double, 4>> inputRegion;
    bool focused = false;
    bool contentProtected = false;
    std::array<int, 4> background{255, 255, 255, 255};  // RGBA
    // Whether its page listens for events; false for a page still loading.
    bool pageListening = true;
};
// A main loop driven by whoever calls run(): the thread that constructed it is the main
// thread.
class FakeMainLoop : public MainLoop {
public:
    FakeMainLoop() : main_(std::this_thread::get_id()) {}
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

    // Runs posted work until `done()` holds (checked after each item and on every wake)
    // or `deadline` passes; true when done() held.
    bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    // Runs what is queued now, without waiting.
    void run_pending();

private:
    std::thread::id main_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

class FakePlatform;

class FakeMenuItem : public MenuItem {
public:
    FakeMenuItem(FakePlatform& fake, std::string id) : fake_(fake), id_(std::move(id)) {}
    const std::string& id() const override { return id_; }
    Result<void> set_text(std::string_view text) override;
    std::string text() const;

private:
    FakePlatform& fake_;
    std::string id_;
    mutable std::mutex mu_;
    std::string text_;
};

class FakePlatform : public Windows, public EventSink, public Exit {
public:
    FakePlatform();

    // Provides the fakes to `services`: Windows, EventSink, Exit (and every registered
    // later fake). The main loop is provided separately.
    void install(Services& services);

    // Called with every emission (event name, payload JSON) and channel message.
    std::function<void(std::string_view, std::string_view)> on_event;
    std::function<void(std::uint64_t, std::uint64_t, std::string_view)> on_channel;
    // The shell's exit rule: with it, every exit request is logged "exit CODE allowed" or
    // "exit CODE refused" (CODE a number or "none"); without it "exit CODE" / "exit null".
    std::function<bool(std::optional<int>)> exit_rule;
    // The road of close(label) once the window was found: the harness routes it through the
    // shell's window-event handler as a close request. Without it the fake logs
    // "close L" and removes the window.
    std::function<void(const std::string&)> close_handler;
    // Passes one exit request through the rule and logs the outcome; true when allowed.
    bool judge_exit(std::optional<int> code);
    // Called with each line a fake service reports as it happens (a JSON object text).
    std::function<void(std::string_view)> on_output;
    void output(std::string_view line) {
        if (on_output) on_output(line);
    }

    void log(std::string entry);
    std::vector<std::string> log_entries() const;

    void fail(std::string op, std::optional<std::string> text);
    // The failure set for `verb` (or "verb label"), without logging.
    std::optional<std::string> failure(std::string_view verb, std::string_view label = {}) const;
    // The failure set for `verb` (or "verb label"), logging it; success when none.
    Result<void> check(std::string_view verb, std::string_view label, std::string_view entry);

    void set_window(const std::string& label, std::optional<FakeWindow> window);
    // The one monitor every window is on (nullopt: none). Windows created later start
    // with their inner size times its scale (rounded half away from zero); a window's
    // scale factor is the monitor's, 1 without one.
    void set_monitor(std::optional<MonitorFrame> monitor);
    void set_pointer(PointerPosition pointer);
    // How many times the pointer has been read (pointer_position, pointer_in_window).
    std::uint64_t pointer_reads() const;
    std::map<std::string, FakeWindow> windows() const;
    ActivationPolicy policy() const;
    std::vector<std::optional<int>> exit_requests() const;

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
    // A window's page listens for every event unless its FakeWindow says it does not.
    bool listening(std::string_view window, std::string_view name) override;

    // Exit
    void request_exit(std::optional<int> code) override;

private:
    std::optional<std::string> failure_for(std::string_view verb, std::string_view label) const;
    Result<void> change_window(std::string_view verb, std::string_view label, std::string entry,
                               const std::function<void(FakeWindow&)>& change);
    Result<bool> query_window(std::string_view verb, std::string_view label,
                              bool FakeWindow::*field);
    // Under the lock: the window `label` for a read failing through `verb`.
    Result<const FakeWindow*> read_window(std::string_view verb, std::string_view label) const;
    double scale_locked() const { return monitor_ ? monitor_->scale : 1.0; }

    mutable std::mutex mu_;
    std::vector<std::string> log_;
    std::map<std::string, std::string, std::less<>> failures_;
    std::map<std::string, FakeWindow, std::less<>> windows_;
    ActivationPolicy policy_ = ActivationPolicy::Regular;
    std::vector<std::optional<int>> exits_;
    std::optional<MonitorFrame> monitor_ = MonitorFrame{0, 0, 1920, 1080, 1};
    PointerPosition pointer_;
    std::uint64_t pointer_reads_ = 0;
};

// Adds a later fake service from its own file (static initialisation).
class FakeServiceRegistration {
public:
    using Installer = void (*)(FakePlatform& fake, Services& services);
    explicit FakeServiceRegistration(Installer installer);
    static const std::vector<Installer>& all();
};

}  // namespace quorvex::platform::fake
