#include "platform/web_guard.h"

namespace quorvex::platform {

LivenessWatch::Act LivenessWatch::tick(Clock::time_point now, bool watched) {
    const bool late = last_tick_ && now - *last_tick_ > 3 * kGuardTick;
    last_tick_ = now;
    if (!watched) {
        sent_.reset();
        last_ping_.reset();  // shown again, it is pinged at once
        ++ping_;  // an answer to a ping of an unwatched time proves nothing now
        slow_in_row_ = 0;
        return Act::Nothing;
    }
    if (plugin_view_ && slow_in_row_ >= kPluginSlowAnswersInRow) return Act::End;
    if (!sent_) {
        // The tick's jitter is allowed for: a period one tick long must not skip a tick.
        if (last_ping_ && now - *last_ping_ < ping_every(plugin_view_) - kGuardTick / 2) return Act::Nothing;
        sent_ = now;
        last_ping_ = now;
        ++ping_;
        return Act::Ping;
    }
    if (late) {
        sent_ = now;
        return Act::Nothing;
    }
    if (!dialog_ && now - *sent_ >= limit()) return Act::End;
    return Act::Nothing;
}

void LivenessWatch::answered(std::uint64_t number) {
    if (number != ping_ || !sent_) return;
    sent_.reset();
    dialog_ = false;
}

void LivenessWatch::answered(std::uint64_t number, Clock::time_point now) {
    if (number != ping_ || !sent_) return;
    slow_in_row_ = now - *sent_ >= kPluginSlowAnswer && !dialog_ ? slow_in_row_ + 1 : 0;
    answered(number);
}

void LivenessWatch::reset() {
    sent_.reset();
    last_ping_.reset();
    dialog_ = false;
    plugin_view_ = false;
    slow_in_row_ = 0;
    ++ping_;
}

std::string recovered_page(std::string_view page) {
    std::string out(page);
    out += page.find('?') == std::string_view::npos ? '?' : '&';
    out += "recovered=1";
    return out;
}

}  // namespace quorvex::platform
