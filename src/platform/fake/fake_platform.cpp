#include "platform/fake/fake_platform.h"

#include <memory>

#include "common/json.h"

namespace quorvex::platform::fake {

void FakeMainLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

bool FakeMainLoop::run_until(const std::function<bool()>& done,
                             std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (done()) return true;
        std::function<void()> next;
        {
            std::unique_lock lock(mu_);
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
        batch.swap(queue_);
    }
    for (auto& fn : batch) fn();
}

Result<void> FakeMenuItem::set_text(std::string_view text) {
    QV_TRY(fake_.check("relabel", id_, "relabel " + id_ + " " + std::string(text)));
    std::lock_guard lock(mu_);
    text_ = std::string(text);
    return {};
}

std::string FakeMenuItem::text() const {
    std::lock_guard lock(mu_);
    return text_;
}

FakePlatform::FakePlatform() { windows_.emplace("main", FakeWindow{}); }

void FakePlatform::install(Services& services) {
    services.provide<Windows>(*this);
    services.provide<EventSink>(*this);
    services.provide<Exit>(*this);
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

void FakePlatform::fail(std::string op, std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    if (text)
        failures_[std::move(op)] = std::move(*text);
    else
        failures_.erase(op);
}

std::optional<std::string> FakePlatform::failure_for(std::string_view verb,
                                                     std::string_view label) const {
    if (!label.empty()) {
        std::string both = std::string(verb) + " " + std::string(label);
        if (auto it = failures_.find(both); it != failures_.end()) return it->second;
    }
    if (auto it = failures_.find(verb); it != failures_.end()) return it->second;
    return std::nullopt;
}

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
        if (windows_.find(spec.label) != windows_.end()) {
            log_.push_back(entry + " failed: exists");
            return err("window " + spec.label + " already exists");
        }
        FakeWindow w;
        w.visible = spec.visible;
        w.skipTaskbar = spec.skip_taskbar;
        const int scale = monitor_ ? monitor_->scale : 1;
        w.outerWidth = spec.width * scale;
        w.outerHeight = spec.height * scale;
        windows_.emplace(spec.label, w);
        log_.push_back(std::move(entry));
    }
    if (reported(spec.label)) output(window_line("created", spec.label));
    return {};
}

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
    return change_window("focus", label, "focus " + std::string(label), [](FakeWindow&) {});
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

Result<WindowSize> FakePlatform::outer_size(std::string_view label) {
    std::lock_guard lock(mu_);
    if (auto text = failure_for("outer_size", label)) return err(*text);
    auto it = windows_.find(label);
    if (it == windows_.end()) return err("window not found");
    return WindowSize{it->second.outerWidth, it->second.outerHeight};
}

Result<std::optional<MonitorFrame>> FakePlatform::monitor_of(std::string_view label) {
    std::lock_guard lock(mu_);
    if (auto text = failure_for("monitor", label)) return err(*text);
    if (windows_.find(label) == windows_.end()) return err("window not found");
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
    if (auto text = failure_for("policy", "")) {
        log_.push_back(entry + " failed: " + *text);
        return err(*text);
    }
    policy_ = policy;
    log_.push_back(std::move(entry));
    return {};
}

Result<void> FakePlatform::emit(std::string_view name, std::string_view payload_json) {
    QV_TRY(check("emit", name, "emit " + std::string(name) + " " + std::string(payload_json)));
    if (on_event) on_event(name, payload_json);
    return {};
}

Result<void> FakePlatform::send_channel(std::string_view, std::uint64_t channel, std::uint64_t index,
                                        std::string_view message_json) {
    QV_TRY(check("channel", std::to_string(channel),
                 "channel " + std::to_string(channel) + " " + std::to_string(index) + " " +
                     std::string(message_json)));
    if (on_channel) on_channel(channel, index, message_json);
    return {};
}

void FakePlatform::request_exit(std::optional<int> code) {
    {
        std::lock_guard lock(mu_);
        exits_.push_back(code);
        if (!exit_rule) {
            log_.push_back(code ? "exit " + std::to_string(*code) : std::string("exit null"));
            return;
        }
    }
    judge_exit(code);
}

bool FakePlatform::judge_exit(std::optional<int> code) {
    const bool allowed = exit_rule ? exit_rule(code) : true;
    log("exit " + (code ? std::to_string(*code) : std::string("none")) + (allowed ? " allowed" : " refused"));
    return allowed;
}

namespace {
std::vector<FakeServiceRegistration::Installer>& installers() {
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
