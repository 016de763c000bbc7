/*
 * Stands in for the desktop: windows are plain records in a map, and changes to them are written
 * to a log that can be read back. Most operations follow one path: take mu_, look for an injected
 * failure, find the window, change the record and log the outcome. Helpers such as failure_for and
 * read_window expect mu_ to be held already, while log, set_window and change_window take it
 * themselves, so they must be called without it. Callbacks such as on_event and exit_rule run with
 * the lock released. A separate main loop queues jobs for the thread that runs it.
 */
#include "platform/fake/fake_platform.h"

#include <cstdio>
#include <memory>

#include "common/json.h"

namespace quorvex::platform::fake {

// May be called from any thread, also from inside a running job, because the loops below release
// the lock before they call one.
void FakeMainLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

// Runs queued jobs on the calling thread until done() holds, testing it before each job. If
// another thread makes done() true without posting a job, a waiting loop notices only at the next
// post or at the deadline.
bool FakeMainLoop::run_until(const std::function<bool()>& done,
                             std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (done()) return true;
        std::function<void()> next;
        {
            std::unique_lock lock(mu_);
            // The queue is looked at before the clock, so a job already waiting still runs after
            // the deadline. With an empty queue at the deadline, done() gets one last test.
            if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return done();
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        next();
    }
}

void FakeMainLoop::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mu_);
        // Takes the whole queue at once, so jobs posted by these jobs wait for the next call and a
        // job that posts itself again cannot keep this one going forever.
        batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
}

Result<void> FakeMenuItem::set_text(std::string_view text) {
    // An injected failure, for all items or for this id, returns here and leaves the old text. The
    // platform's own lock is released again before the item's is taken.
    QV_TRY(fake_.check("relabel", id_, "relabel " + id_ + " " + std::string(text)));
    std::lock_guard lock(mu_);
    text_ = std::string(text);
    return {};
}

std::string FakeMenuItem::text() const {
    std::lock_guard lock(mu_);
    return text_;
}

// The main window exists from the start, so it can be used without a create call.
FakePlatform::FakePlatform() { windows_.emplace("main", FakeWindow{}); }

void FakePlatform::install(Services& services) {
    services.provide<Windows>(*this);
    services.provide<EventSink>(*this);
    services.provide<Exit>(*this);
    // Runs after the platform has provided itself. The order between installers from different
    // source files is not fixed, so one must not rely on another having run.
    for (auto installer : FakeServiceRegistration::all()) installer(*this, services);
}

void FakePlatform::log(std::string entry) {
    std::lock_guard lock(mu_);
    log_.push_back(std::move(entry));
}

std::vector<std::string> FakePlatform::log_entries() const {
    std::lock_guard lock(mu_);
    return log_;
}

// Sets or replaces the failure for a key, or removes it when no text is given; removing an unknown
// key does nothing.
void FakePlatform::fail(std::string op, std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    if (text)
        failures_[std::move(op)] = std::move(*text);
    else
        failures_.erase(op);
}

// The caller must hold mu_. The key with a label is tried before the bare verb, so with "show" set
// to A and "show main" set to B, showing main fails with B and any other window with A. Finding a
// failure does not use it up.
std::optional<std::string> FakePlatform::failure_for(std::string_view verb,
                                                     std::string_view label) const {
    if (!label.empty()) {
        std::string both = std::string(verb) + " " + std::string(label);
        if (auto it = failures_.find(both); it != failures_.end()) return it->second;
    }
    if (auto it = failures_.find(verb); it != failures_.end()) return it->second;
    return std::nullopt;
}

std::optional<std::string> FakePlatform::failure(std::string_view verb, std::string_view label) const {
    std::lock_guard lock(mu_);
    return failure_for(verb, label);
}

// For operations that change no window record: logs the entry as done and succeeds, or logs it
// with " failed: " and the text and returns that text as the error.
Result<void> FakePlatform::check(std::string_view verb, std::string_view label,
                                 std::string_view entry) {
    std::lock_guard lock(mu_);
    if (auto text = failure_for(verb, label)) {
        log_.push_back(std::string(entry) + " failed: " + *text);
        return err(*text);
    }
    log_.push_back(std::string(entry));
    return {};
}

namespace {

// Only these windows have their creation and closing printed as output lines. A label shorter than
// the prefix is fine, since substr just returns what there is.
bool reported(std::string_view label) { return label.substr(0, 5) == "crop-"; }

std::string window_line(std::string_view what, std::string_view label) {
    std::string line = "{\"window\":";
    json::append_quoted(line, what);
    line += ",\"label\":";
    json::append_quoted(line, label);
    return line + "}";
}

}  // namespace

void FakePlatform::set_window(const std::string& label, std::optional<FakeWindow> window) {
    bool gone = false;
    {
        std::lock_guard lock(mu_);
        if (window)
            windows_[label] = *window;
        else
            gone = windows_.erase(label) > 0;
    }
    if (gone && reported(label)) output(window_line("closed", label));
}

// Returns a copy taken under the lock; later changes to the platform do not show in it.
std::map<std::string, FakeWindow> FakePlatform::windows() const {
    std::lock_guard lock(mu_);
    return {windows_.begin(), windows_.end()};
}

void FakePlatform::set_monitor(std::optional<MonitorFrame> monitor) {
    std::lock_guard lock(mu_);
    monitor_ = monitor;
}

ActivationPolicy FakePlatform::policy() const {
    std::lock_guard lock(mu_);
    return policy_;
}

std::vector<std::optional<int>> FakePlatform::exit_requests() const {
    std::lock_guard lock(mu_);
    return exits_;
}

Result<void> FakePlatform::create(const WindowSpec& spec) {
    // The logged sizes are the logical ones of the spec, while the record below holds physical
    // pixels. A missing minimum is logged as 0.
    std::string entry = "create " + spec.label + " " + spec.page + " " + std::to_string(spec.width) +
                        "x" + std::to_string(spec.height) + " min " +
                        std::to_string(spec.min_width.value_or(0)) + "x" +
                        std::to_string(spec.min_height.value_or(0)) + " \"" + spec.title + "\"";
    if (spec.centered) entry += " centered";
    {
        std::lock_guard lock(mu_);
        if (auto text = failure_for("create", spec.label)) {
            log_.push_back(entry + " failed: " + *text);
            return err(*text);
        }
        // Tested after the injected failure, so an injected text wins even when the label is
        // taken. Neither error touches the existing window.
        if (windows_.find(spec.label) != windows_.end()) {
            log_.push_back(entry + " failed: exists");
            return err("window " + spec.label + " already exists");
        }
        FakeWindow w;
        w.visible = spec.visible;
        w.skipTaskbar = spec.skip_taskbar;
        const double scale = scale_locked();
        // At a scale of 2, a 400 by 300 spec is stored as 800 by 600.
        w.outerWidth = round_to_pixels(spec.width * scale);
        w.outerHeight = round_to_pixels(spec.height * scale);
        w.minWidth = round_to_pixels(spec.min_width.value_or(0) * scale);
        w.minHeight = round_to_pixels(spec.min_height.value_or(0) * scale);
        w.resizable = spec.resizable;
        w.contentProtected = spec.content_protected;
        // As the window layer paints the view: the given colour, else clear or white.
        unsigned r = 0, g = 0, b = 0;
        // All three pairs must be read: "#1e90ff" gives 30, 144, 255, while "#fff" yields only two
        // numbers and is treated as if no colour were given.
        if (spec.background && std::sscanf(spec.background->c_str(), "#%2x%2x%2x", &r, &g, &b) == 3)
            w.background = {int(r), int(g), int(b), 255};
        else if (spec.transparent)
            w.background = {0, 0, 0, 0};
        windows_.emplace(spec.label, w);
        log_.push_back(std::move(entry));
    }
    if (reported(spec.label)) output(window_line("created", spec.label));
    return {};
}

// Checks under the lock, then acts without it, because the handler may call back into the platform
// and log and set_window lock for themselves.
Result<void> FakePlatform::close(std::string_view label) {
    const std::string l(label);
    {
        std::lock_guard lock(mu_);
        if (auto text = failure_for("close", l)) {
            log_.push_back("close " + l + " failed: " + *text);
            return err(*text);
        }
        if (windows_.find(l) == windows_.end()) {
            log_.push_back("close " + l + " failed: no window " + l);
            return err("window not found");
        }
    }
    // With a handler set, closing is left wholly to it: this method then neither logs the close
    // nor removes the window.
    if (close_handler) {
        close_handler(l);
        return {};
    }
    log("close " + l);
    set_window(l, std::nullopt);
    return {};
}

bool FakePlatform::exists(std::string_view label) {
    std::lock_guard lock(mu_);
    return windows_.find(label) != windows_.end();
}

// The shared path of the window setters. Failures are logged too, and the record is changed only
// when the window exists and no failure is set. The change runs with mu_ held, so it must touch
// nothing but the record it is given.
Result<void> FakePlatform::change_window(std::string_view verb, std::string_view label,
                                         std::string entry,
                                         const std::function<void(FakeWindow&)>& change) {
    std::lock_guard lock(mu_);
    if (auto text = failure_for(verb, label)) {
        log_.push_back(entry + " failed: " + *text);
        return err(*text);
    }
    auto it = windows_.find(label);
    if (it == windows_.end()) {
        log_.push_back(entry + " failed: no window " + std::string(label));
        return err("window not found");
    }
    change(it->second);
    log_.push_back(std::move(entry));
    return {};
}

// Reads one flag and logs nothing, neither on success nor on failure.
Result<bool> FakePlatform::query_window(std::string_view verb, std::string_view label,
                                        bool FakeWindow::*field) {
    std::lock_guard lock(mu_);
    if (auto text = failure_for(verb, label)) return err(*text);
    auto it = windows_.find(label);
    if (it == windows_.end()) return err("window not found");
    return it->second.*field;
}

Result<void> FakePlatform::show(std::string_view label) {
    return change_window("show", label, "show " + std::string(label), [](FakeWindow& w) { w.visible = true; });
}

Result<void> FakePlatform::hide(std::string_view label) {
    return change_window("hide", label, "hide " + std::string(label), [](FakeWindow& w) { w.visible = false; });
}

Result<void> FakePlatform::unminimize(std::string_view label) {
    return change_window("unminimize", label, "unminimize " + std::string(label),
                         [](FakeWindow& w) { w.minimized = false; });
}

Result<void> FakePlatform::focus(std::string_view label) {
    // The empty change serves only for the failure test, the existence test and the log entry; the
    // loop below moves the focus, taking it from every other window.
    QV_TRY(change_window("focus", label, "focus " + std::string(label), [](FakeWindow&) {}));
    std::lock_guard lock(mu_);
    for (auto& [l, w] : windows_) w.focused = l == label;
    return {};
}

Result<bool> FakePlatform::is_visible(std::string_view label) {
    return query_window("is_visible", label, &FakeWindow::visible);
}

Result<bool> FakePlatform::is_minimized(std::string_view label) {
    return query_window("is_minimized", label, &FakeWindow::minimized);
}

Result<bool> FakePlatform::is_dark(std::string_view label) {
    return query_window("theme", label, &FakeWindow::dark);
}

// The caller must hold mu_ for as long as it uses the pointer, which points into the map and
// dangles once the window is erased.
Result<const FakeWindow*> FakePlatform::read_window(std::string_view verb, std::string_view label) const {
    if (auto text = failure_for(verb, label)) return err(*text);
    auto it = windows_.find(label);
    if (it == windows_.end()) return err("window not found");
    return &it->second;
}

Result<WindowSize> FakePlatform::outer_size(std::string_view label) {
    std::lock_guard lock(mu_);
    auto w = read_window("outer_size", label);
    if (!w) return err(w.error());
    return WindowSize{(*w)->outerWidth, (*w)->outerHeight};
}

Result<WindowSize> FakePlatform::inner_size(std::string_view label) {
    std::lock_guard lock(mu_);
    auto w = read_window("inner_size", label);
    if (!w) return err(w.error());
    // The fake windows have no frame, so the inner size and position are the same as the outer
    // ones, and resizing the inside changes the outer fields.
    return WindowSize{(*w)->outerWidth, (*w)->outerHeight};
}

Result<WindowPosition> FakePlatform::outer_position(std::string_view label) {
    std::lock_guard lock(mu_);
    auto w = read_window("outer_position", label);
    if (!w) return err(w.error());
    return WindowPosition{(*w)->x, (*w)->y};
}

Result<WindowPosition> FakePlatform::inner_position(std::string_view label) {
    std::lock_guard lock(mu_);
    auto w = read_window("inner_position", label);
    if (!w) return err(w.error());
    return WindowPosition{(*w)->x, (*w)->y};
}

Result<double> FakePlatform::scale_factor(std::string_view label) {
    std::lock_guard lock(mu_);
    // The scale does not come from the window record; this call only makes a missing window or an
    // injected failure an error.
    QV_TRY(read_window("scale", label));
    return scale_locked();
}

Result<bool> FakePlatform::is_focused(std::string_view label) {
    return query_window("focused", label, &FakeWindow::focused);
}

Result<PointerPosition> FakePlatform::pointer_position() {
    std::lock_guard lock(mu_);
    // Counted before the failure test, so failed reads are included in the number.
    ++pointer_reads_;
    if (auto text = failure_for("pointer", "")) return err(*text);
    return pointer_;
}

// The three reads it stands for, failing as each of them would.
Result<LogicalPoint> FakePlatform::pointer_in_window(std::string_view label) {
    std::lock_guard lock(mu_);
    ++pointer_reads_;
    if (auto text = failure_for("pointer", "")) return err(*text);
    auto w = read_window("inner_position", label);
    if (!w) return err(w.error());
    QV_TRY(read_window("scale", label));
    const double s = scale_locked();
    // Physical offset divided by the scale: pointer (2320.5, 1400), window at (2000, 1000) and
    // scale 2 give (160.25, 200). A pointer left of or above the window gives negative values.
    return LogicalPoint{(pointer_.x - (*w)->x) / s, (pointer_.y - (*w)->y) / s};
}

void FakePlatform::set_pointer(PointerPosition pointer) {
    std::lock_guard lock(mu_);
    pointer_ = pointer;
}

std::uint64_t FakePlatform::pointer_reads() const {
    std::lock_guard lock(mu_);
    return pointer_reads_;
}

Result<void> FakePlatform::set_inner_size(std::string_view label, double width, double height) {
    double scale = 1;
    {
        std::lock_guard lock(mu_);
        // Only the scale is read under this lock; it must be released before the call below, which
        // takes mu_ again.
        scale = scale_locked();
    }
    return set_inner_size_physical(label, round_to_pixels(width * scale), round_to_pixels(height * scale));
}

Result<void> FakePlatform::set_inner_size_physical(std::string_view label, int width, int height) {
    return change_window("resize", label,
                         "resize " + std::string(label) + " " + std::to_string(width) + " " + std::to_string(height),
                         [width, height](FakeWindow& w) {
                             w.outerWidth = width;
                             w.outerHeight = height;
                         });
}

// The minimum is only recorded and logged, in physical pixels; later resizes are not held to it.
Result<void> FakePlatform::set_min_inner_size(std::string_view label, double width, double height) {
    double scale = 1;
    {
        std::lock_guard lock(mu_);
        scale = scale_locked();
    }
    const int w = round_to_pixels(width * scale), h = round_to_pixels(height * scale);
    return change_window("min_size", label,
                         "min_size " + std::string(label) + " " + std::to_string(w) + " " + std::to_string(h),
                         [w, h](FakeWindow& win) {
                             win.minWidth = w;
                             win.minHeight = h;
                         });
}

Result<void> FakePlatform::set_resizable(std::string_view label, bool resizable) {
    return change_window("resizable", label,
                         "resizable " + std::string(label) + (resizable ? " true" : " false"),
                         [resizable](FakeWindow& w) { w.resizable = resizable; });
}

Result<void> FakePlatform::set_ignore_cursor_events(std::string_view label, bool ignore,
                                                    std::optional<LogicalRect> keep_clickable) {
    return change_window("ignore_cursor", label,
                         "ignore_cursor " + std::string(label) + (ignore ? " true" : " false"),
                         [ignore, keep_clickable](FakeWindow& w) {
                             w.ignoreCursor = ignore;
                             // Cleared first, so a region from an earlier call does not outlive a
                             // call that stops ignoring the pointer or names no region. The region
                             // is kept in logical units, as passed in.
                             w.inputRegion.reset();
                             if (ignore && keep_clickable)
                                 w.inputRegion = std::array<double, 4>{keep_clickable->x, keep_clickable->y,
                                                                       keep_clickable->width, keep_clickable->height};
                         });
}

Result<void> FakePlatform::set_background(std::string_view label, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                          std::uint8_t a) {
    std::string entry = "background " + std::string(label);
    for (int c : {r, g, b, a}) entry += " " + std::to_string(c);
    return change_window("background", label, std::move(entry),
                         [r, g, b, a](FakeWindow& w) { w.background = {r, g, b, a}; });
}

Result<std::optional<MonitorFrame>> FakePlatform::monitor_of(std::string_view label) {
    std::lock_guard lock(mu_);
    if (auto text = failure_for("monitor", label)) return err(*text);
    if (windows_.find(label) == windows_.end()) return err("window not found");
    // An empty value is a success and means the window is on no monitor. All windows share this
    // one monitor.
    return monitor_;
}

Result<void> FakePlatform::set_position(std::string_view label, int x, int y) {
    return change_window("move", label,
                         "move " + std::string(label) + " " + std::to_string(x) + " " + std::to_string(y),
                         [x, y](FakeWindow& w) {
                             w.x = x;
                             w.y = y;
                         });
}

Result<void> FakePlatform::set_skip_taskbar(std::string_view label, bool skip) {
    return change_window("skip_taskbar", label,
                         "skip_taskbar " + std::string(label) + (skip ? " true" : " false"),
                         [skip](FakeWindow& w) { w.skipTaskbar = skip; });
}

Result<void> FakePlatform::set_activation_policy(ActivationPolicy policy) {
    const bool regular = policy == ActivationPolicy::Regular;
    std::lock_guard lock(mu_);
    std::string entry = regular ? "policy regular" : "policy accessory";
    // There is no window here, so the empty label leaves "policy" as the only failure key. On
    // failure the old policy stays.
    if (auto text = failure_for("policy", "")) {
        log_.push_back(entry + " failed: " + *text);
        return err(*text);
    }
    policy_ = policy;
    log_.push_back(std::move(entry));
    return {};
}

Result<void> FakePlatform::emit(std::string_view name, std::string_view payload_json) {
    // The event name acts as the label, so a failure can be set for one event alone. A failed emit
    // does not reach on_event.
    QV_TRY(check("emit", name, "emit " + std::string(name) + " " + std::string(payload_json)));
    if (on_event) on_event(name, payload_json);
    return {};
}

bool FakePlatform::listening(std::string_view window, std::string_view) {
    std::lock_guard lock(mu_);
    auto found = windows_.find(window);
    // One flag answers for all event names, and a missing window counts as not listening.
    return found != windows_.end() && found->second.pageListening;
}

Result<void> FakePlatform::send_channel(std::string_view, std::uint64_t channel, std::uint64_t index,
                                        std::string_view message_json) {
    // The channel number is the label: the key "channel 7" fails channel 7 only. The window label
    // plays no part.
    QV_TRY(check("channel", std::to_string(channel),
                 "channel " + std::to_string(channel) + " " + std::to_string(index) + " " +
                     std::string(message_json)));
    if (on_channel) on_channel(channel, index, message_json);
    return {};
}

void FakePlatform::request_exit(std::optional<int> code) {
    {
        std::lock_guard lock(mu_);
        // Recorded before any rule is asked, so refused requests are in the list as well.
        exits_.push_back(code);
        if (!exit_rule) {
            log_.push_back(code ? "exit " + std::to_string(*code) : std::string("exit null"));
            return;
        }
    }
    // Called with the lock released, since the rule may use the platform and log takes mu_. For
    // code 3 the log reads "exit 3" without a rule, and "exit 3 allowed" or "exit 3 refused" with
    // one.
    judge_exit(code);
}

bool FakePlatform::judge_exit(std::optional<int> code) {
    // Without a rule every exit is allowed.
    const bool allowed = exit_rule ? exit_rule(code) : true;
    log("exit " + (code ? std::to_string(*code) : std::string("none")) + (allowed ? " allowed" : " refused"));
    return allowed;
}

namespace {
std::vector<FakeServiceRegistration::Installer>& installers() {
    // Created on first use, because registrations run during static initialization, possibly
    // before this file's own statics are ready.
    static std::vector<FakeServiceRegistration::Installer> list;
    return list;
}
}  // namespace

FakeServiceRegistration::FakeServiceRegistration(Installer installer) {
    installers().push_back(installer);
}

const std::vector<FakeServiceRegistration::Installer>& FakeServiceRegistration::all() {
    return installers();
}

}  // namespace quorvex::platform::fake
