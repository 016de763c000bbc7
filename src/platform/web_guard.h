// The windows' guard against their pages: the rules of telling a web process that stopped
// responding, its memory limit, and the address a window reloads on once the guard has
// ended its process. The GTK side (platform/gtk/gtk_web_guard.cpp) pings and acts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::platform {

// A shown page that leaves a ping unanswered this long has stopped responding: briefly for
// a plugin page (it runs in a web view and process of its own, and only itself is lost),
// far longer for our own pages, whose long work (decoding a huge image) is no runaway and
// whose end loses the user's work.
inline constexpr std::chrono::seconds kPluginViewUnresponsiveAfter{10};
inline constexpr std::chrono::seconds kOwnPageUnresponsiveAfter{60};
inline constexpr std::chrono::seconds unresponsive_limit(bool plugin_view) {
    return plugin_view ? kPluginViewUnresponsiveAfter : kOwnPageUnresponsiveAfter;
}
// How often a shown page is pinged. A hang is seen at the first tick at least the limit
// after the ping that went unanswered: at most 3 + 12 s after the hang began in a plugin
// view (a period that divides the limit would put the judgement on the edge of a tick's
// jitter and often cost a tick more).
inline constexpr std::chrono::seconds kGuardTick{3};
// An answering page is pinged again after this, one tick apart while it shows a plugin view;
// our own pages, on the long limit, are asked far less often: every ping wakes the page's
// process and the shell, the most of an idle window's cost.
inline constexpr std::chrono::seconds kOwnPagePingEvery{15};
inline constexpr std::chrono::seconds ping_every(bool plugin_view) {
    return plugin_view ? kGuardTick : kOwnPagePingEvery;
}
// A plugin page that answers pings, but each of this many in a row only after this long,
// is busy nearly all the time (it spins and yields between) and is ended too.
inline constexpr std::chrono::seconds kPluginSlowAnswer{2};
inline constexpr int kPluginSlowAnswersInRow = 3;
// A web process that grows past this is ended by WebKit (at its next measure).
inline constexpr unsigned kWebProcessMemoryLimitMb = 2048;

// The guard's judgement of one view, fed by its timer ticks and its pings' answers. Only a
// watched page (loaded, its window shown) is pinged or judged.
class LivenessWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Act { Nothing, Ping, End };

    // At each tick: Ping asks for a ping numbered ping_number(); End says the page has
    // left one unanswered for limit(). A tick late by several periods (the main
    // loop itself was held, or the machine slept) restarts the wait, as the answer may be
    // waiting unread.
    Act tick(Clock::time_point now, bool watched);
    std::uint64_t ping_number() const { return ping_; }
    // An answer, or an error, of ping `number`: the process responded. With the time it
    // came, a plugin page's slow answers are counted.
    void answered(std::uint64_t number);
    void answered(std::uint64_t number, Clock::time_point now);
    // A script dialog holds the page's thread until the user answers it: no judgement
    // until a ping is answered again.
    void dialog_opened() { dialog_ = true; }
    // Whether the page judged is a plugin page; it picks the limit.
    void set_plugin_view(bool open) { plugin_view_ = open; }
    std::chrono::seconds limit() const { return unresponsive_limit(plugin_view_); }
    // A new web process (or a new page): earlier pings count for nothing, and no plugin
    // view is open until the page says so.
    void reset();

private:
    std::optional<Clock::time_point> sent_;
    std::optional<Clock::time_point> last_tick_;
    std::optional<Clock::time_point> last_ping_;
    std::uint64_t ping_ = 0;
    int slow_in_row_ = 0;
    bool dialog_ = false;
    bool plugin_view_ = false;
};

// The page of a window (as its WindowSpec names it) reloaded after the guard ended its web
// process: marked so that the interface says why.
std::string recovered_page(std::string_view page);

}  // namespace quorvex::platform
