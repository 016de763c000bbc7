/*
 * Holds the clipboard monitor's pause switch and the bell that wakes threads waiting on it. The
 * state lives in atomics of DesktopState; the bell carries none of its own. A waiter tests its
 * condition under the bell's mutex, and a writer stores first and rings afterwards, so a change
 * cannot slip in unnoticed between the test and the sleep.
 */
#include "lib/monitor_pause.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/json.h"
#include "lib/commands.h"
#include "platform/event_sink.h"
#include "platform/menu_item.h"

namespace quorvex::shell {

namespace {

struct MonitorBell {
    std::mutex mu;
    std::condition_variable rung;
};

// Never destroyed: the detached pasteboard thread may still wait on it while the process ends.
MonitorBell& monitor_bell() {
    static auto* bell = new MonitorBell;
    return *bell;
}

}  // namespace

bool monitor_watching(const DesktopState& state) {
    return state.clipboardWatcherEnabled.load(std::memory_order_relaxed) &&
           !state.monitorPaused.load(std::memory_order_relaxed);
}

void ring_monitor() {
    MonitorBell& bell = monitor_bell();
    // Taking the lock orders the caller's store before the waiter's next look.
    { std::lock_guard lock(bell.mu); }
    bell.rung.notify_all();
}

void wait_until_watching(const DesktopState& state) {
    // Quitting also ends the wait, but whoever sets that flag must ring the bell for a sleeper to
    // notice.
    wait_for_monitor([&] { return monitor_watching(state) || state.quitting.load(std::memory_order_relaxed); });
}

// `done` runs with the bell's mutex held, so it must not call ring_monitor, which would lock the
// same mutex again.
void wait_for_monitor(const std::function<bool()>& done) {
    MonitorBell& bell = monitor_bell();
    std::unique_lock lock(bell.mu);
    bell.rung.wait(lock, done);
}

bool set_monitor_paused(App& app, bool paused) {
    DesktopState& state = app.state;
    const bool before = state.monitorPaused.exchange(paused, std::memory_order_relaxed);
    // Counts real changes only: pausing twice in a row raises the generation once, though the
    // steps below run both times.
    if (before != paused) state.monitorGeneration.fetch_add(1, std::memory_order_relaxed);
    ring_monitor();

    if (paused) {
        auto pending = state.pendingClipboard.lock();
        if (!pending.poisoned()) pending->reset();
    }

    std::shared_ptr<platform::MenuItem> item;
    {
        // The pointer is copied and the slot unlocked before the menu is touched, so set_text does
        // not run under the lock.
        auto slot = state.trayPauseItem.lock();
        if (!slot.poisoned()) item = *slot;
    }
    if (item) (void)item->set_text(paused ? kResumeClipboardLabel : kPauseClipboardLabel);

    if (auto* events = app.platform.find<platform::EventSink>())
        (void)events->emit(kMonitorPausedEvent, paused ? "true" : "false");
    return paused;
}

namespace {

QUORVEX_COMMAND(get_floating_collapsed) {
    return Answer(json::Value(ctx.state().collapsed.load(std::memory_order_relaxed)));
}

QUORVEX_COMMAND(get_clipboard_monitor_paused) {
    return Answer(json::Value(ctx.state().monitorPaused.load(std::memory_order_relaxed)));
}

QUORVEX_COMMAND(set_clipboard_monitor_paused) {
    QV_ARG(bool, paused, args.required<bool>("paused"));
    return Answer(json::Value(set_monitor_paused(ctx.app, paused)));
}

}  // namespace
}  // namespace quorvex::shell
