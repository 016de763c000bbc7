#include "lib/monitor_pause.h"

#include <memory>

#include "common/json.h"
#include "lib/commands.h"
#include "platform/event_sink.h"
#include "platform/menu_item.h"

namespace quorvex::shell {

bool set_monitor_paused(App& app, bool paused) {
    DesktopState& state = app.state;
    const bool before = state.monitorPaused.exchange(paused, std::memory_order_relaxed);
    if (before != paused) state.monitorGeneration.fetch_add(1, std::memory_order_relaxed);

    if (paused) {
        auto pending = state.pendingClipboard.lock();
        if (!pending.poisoned()) pending->reset();
    }

    std::shared_ptr<platform::MenuItem> item;
    {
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
