#include "floating_pointer/click_through.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/commands.h"
#include "lib/dropzone_window.h"
#include "platform/event_sink.h"
#include "platform/windows.h"

namespace quorvex::shell {

namespace {

constexpr std::string_view kClickThroughControl = "click-through";
constexpr std::string_view kCollapseControl = "collapse";
constexpr std::string_view kInvalidRegion = "无效的穿透开关区域";
constexpr double kRegionMaxValue = 4096;
constexpr double kRegionMaxExtent = 128;
using Clock = std::chrono::steady_clock;
// After a failed change the tracker tries again this often until the window takes it.
constexpr auto kRetryPeriod = std::chrono::milliseconds(120);
// The page hears of the pointer's moves at most this often, and once more after the last.
constexpr auto kPageNoticeGap = std::chrono::milliseconds(100);

// The tracker sleeps until something may have changed the hit test. Never destroyed: the
// detached tracker may still wait on it while the process ends.
struct TrackerBell {
    std::mutex mu;
    std::condition_variable rung;
    bool pending = false;
    bool moved = false;  // the pointer moved over the window since the tracker last looked
};

TrackerBell& tracker_bell() {
    static auto* bell = new TrackerBell;
    return *bell;
}

void ring(bool moved) {
    TrackerBell& bell = tracker_bell();
    {
        std::lock_guard lock(bell.mu);
        bell.pending = true;
        bell.moved = bell.moved || moved;
    }
    bell.rung.notify_all();
}

// Until woken (or `until`, when given) or quitting; answers whether the pointer moved.
bool wait_for_wake(const DesktopState& s, std::optional<Clock::time_point> until) {
    TrackerBell& bell = tracker_bell();
    std::unique_lock lock(bell.mu);
    auto woken = [&] { return bell.pending || s.quitting.load(std::memory_order_relaxed); };
    if (until)
        bell.rung.wait_until(lock, *until, woken);
    else
        bell.rung.wait(lock, woken);
    bell.pending = false;
    return std::exchange(bell.moved, false);
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// What the window should be told: ignore or not, and while ignoring the toggle that
// stays clickable (the X server cannot follow the pointer over other windows for us).
struct CursorWant {
    bool ignore = false;
    std::optional<platform::LogicalRect> keep;
};

CursorWant wanted_cursor(App& app) {
    DesktopState& s = app.state;
    if (!s.clickThrough.load(std::memory_order_relaxed)) return {};
    if (s.collapsed.load(std::memory_order_relaxed)) return {};

    auto regions = s.toggleRegions.lock();
    // The lock stays on this thread; the read wakes the main loop only where the platform
    // cannot answer from here.
    auto& windows = app.platform.get<platform::Windows>();
    auto p = windows.pointer_in_window(kDropzoneLabel);
    CursorWant everything{true, std::nullopt};
    if (regions.poisoned() || !p) return everything;
    auto found = regions->find(std::string(kClickThroughControl));
    if (found == regions->end()) return everything;
    const ToggleRegion& r = found->second;
    const double px = p->x;
    const double py = p->y;
    const bool inside = r.x <= px && px < r.x + r.width && r.y <= py && py < r.y + r.height;
    return {!inside, inside ? std::nullopt : std::optional(platform::LogicalRect{r.x, r.y, r.width, r.height})};
}

bool same_rect(const std::optional<platform::LogicalRect>& a, const std::optional<platform::LogicalRect>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

// The rectangle last kept clickable, per state; read and written only while that state's
// `pointerState` lock is held.
std::optional<platform::LogicalRect>& kept_rect(const DesktopState& s) {
    static std::mutex mu;
    static std::map<const DesktopState*, std::optional<platform::LogicalRect>> kept;
    std::lock_guard lock(mu);
    return kept[&s];
}

bool region_value_ok(double v, double max) { return std::isfinite(v) && v >= 0 && v <= max; }

Result<void> apply_cursor(App& app) {
    const CursorWant want = wanted_cursor(app);
    auto state = app.state.pointerState.lock();
    if (state.poisoned()) return err(std::string(kLockPoisoned));
    const PointerState wanted = want.ignore ? PointerState::Ignoring : PointerState::NotIgnoring;
    auto& kept = kept_rect(app.state);
    if (*state == wanted && (!want.ignore || same_rect(kept, want.keep))) return {};
    QV_TRY(app.platform.get<platform::Windows>().set_ignore_cursor_events(kDropzoneLabel, want.ignore, want.keep));
    *state = wanted;
    kept = want.ignore ? want.keep : std::nullopt;
    return {};
}

}  // namespace

Result<void> from_json(const json::Raw& raw, ToggleRegion& out) {
    return json::Record(raw, "ToggleRegion", json::Record::object_or_array)
        .required("x", out.x)
        .required("y", out.y)
        .required("width", out.width)
        .required("height", out.height)
        .done();
}

bool should_ignore_cursor(App& app) { return wanted_cursor(app).ignore; }

Result<void> apply_click_through(App& app) {
    auto applied = apply_cursor(app);
    // The tracker tries again until the window takes the change.
    if (!applied) wake_click_through_tracker();
    return applied;
}

void wake_click_through_tracker() { ring(false); }

void floating_pointer_moved() { ring(true); }

void track_click_through(App& app) {
    DesktopState& s = app.state;
    auto& windows = app.platform.get<platform::Windows>();
    bool moved = false;
    bool owed = false;  // a move the page has not heard of yet
    Clock::time_point told{};
    while (!s.quitting.load(std::memory_order_relaxed)) {
        // The lookup answers on this thread.
        bool failed = false;
        if (windows.exists(kDropzoneLabel)) {
            failed = !apply_cursor(app);
        } else {
            auto state = s.pointerState.lock();
            if (!state.poisoned()) *state = PointerState::Unknown;
        }
        // The page's pointer marks follow these moves: it asks where the pointer is when
        // told, the page's own pointer events being unreliable once the window has taken a
        // drop. A collapsed window's page marks nothing.
        owed = (owed || moved) && !s.collapsed.load(std::memory_order_relaxed);
        if (owed && Clock::now() - told >= kPageNoticeGap) {
            if (auto* events = app.platform.find<platform::EventSink>()) (void)events->emit(kFloatingPointerEvent, "null");
            told = Clock::now();
            owed = false;
        }
        // Nothing is polled: the window layer reports the pointer crossing and moving over
        // the window, the only places where the hit test's answer can change, and every
        // command that changes its other inputs applies the result itself.
        moved = wait_for_wake(s, earlier(failed ? std::optional(Clock::now() + kRetryPeriod) : std::nullopt,
                                         owed ? std::optional(told + kPageNoticeGap) : std::nullopt));
    }
}

namespace {

QUORVEX_COMMAND(set_floating_toggle_region) {
    QV_ARG(std::optional<ToggleRegion>, region, args.optional<ToggleRegion>("region"));
    QV_ARG(std::optional<std::string>, control, args.optional<std::string>("control"));
    const std::string name = control.value_or(std::string(kClickThroughControl));
    if (ctx.window != kDropzoneLabel) return err(std::string(kInvalidRegion));
    if (region) {
        if (!region_value_ok(region->x, kRegionMaxValue) || !region_value_ok(region->y, kRegionMaxValue) ||
            !region_value_ok(region->width, kRegionMaxExtent) || !region_value_ok(region->height, kRegionMaxExtent))
            return err(std::string(kInvalidRegion));
        // Negative zero is kept as zero.
        region->x += 0.0;
        region->y += 0.0;
        region->width += 0.0;
        region->height += 0.0;
    }
    if (name != kClickThroughControl && name != kCollapseControl) return err(std::string(kInvalidRegion));
    {
        auto regions = ctx.state().toggleRegions.lock();
        if (regions.poisoned()) return err(std::string(kLockPoisoned));
        if (region)
            (*regions)[name] = *region;
        else
            regions->erase(name);
    }
    QV_TRY(apply_click_through(ctx.app));
    return Answer(nullptr);
}

QUORVEX_COMMAND(get_floating_pointer_position) {
    if (ctx.window != kDropzoneLabel) return Answer(nullptr);
    auto& windows = ctx.service<platform::Windows>();
    QV_ARG(bool, visible, windows.is_visible(kDropzoneLabel));
    if (!visible) return Answer(nullptr);
    if (should_ignore_cursor(ctx.app)) return Answer(nullptr);
    QV_ARG(platform::LogicalPoint, pointer, windows.pointer_in_window(kDropzoneLabel));
    QV_ARG(bool, focused, windows.is_focused(kDropzoneLabel));
    json::Value answer = json::Value::object();
    answer.set("x", pointer.x);
    answer.set("y", pointer.y);
    answer.set("focused", focused);
    return Answer(answer);
}

}  // namespace
}  // namespace quorvex::shell
