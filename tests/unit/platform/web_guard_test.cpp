#include <gtest/gtest.h>

#include <vector>

#include "platform/web_guard.h"

namespace quorvex::platform {
namespace {

using Act = LivenessWatch::Act;
using std::chrono::seconds;

// Ticks every kGuardTick from t0, as the shell's timer does, its window showing a plugin view
// unless told otherwise.
struct Ticker {
    LivenessWatch watch;
    explicit Ticker(bool plugin_view = true) { watch.set_plugin_view(plugin_view); }
    LivenessWatch::Clock::time_point now{};
    Act tick(bool watched = true, seconds step = kGuardTick) {
        now += step;
        return watch.tick(now, watched);
    }
    // Ticks until the watch acts (or `limit` passes): the act and the time it took.
    std::pair<Act, seconds> until_act(seconds limit = seconds(60)) {
        const auto start = now;
        while (now - start < limit) {
            Act a = tick();
            if (a != Act::Nothing) return {a, std::chrono::duration_cast<seconds>(now - start)};
        }
        return {Act::Nothing, limit};
    }
    // Pings, then ticks unanswered until the watch ends the page: the silence that took.
    LivenessWatch::Clock::duration silence_until_end() {
        EXPECT_EQ(tick(), Act::Ping);
        const auto sent = now;
        Act last = Act::Nothing;
        while (last == Act::Nothing && now - sent < seconds(120)) last = tick();
        EXPECT_EQ(last, Act::End);
        return now - sent;
    }
};

TEST(LivenessWatchTest, AnAnsweringPageIsPingedEachTickAndNeverEnded) {
    Ticker t;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(t.tick(), Act::Ping) << i;
        t.watch.answered(t.watch.ping_number());
    }
}

TEST(LivenessWatchTest, APluginPageBusyNearlyAllTheTimeIsEndedThoughItAnswers) {
    // (case, how long each answer takes, whether the page is ended)
    struct Case {
        const char* what;
        std::vector<seconds> delays;
        bool ended;
    } cases[] = {
        {"spins and yields: three slow answers in a row", {seconds(8), seconds(8), seconds(8)}, true},
        {"a quick answer between slow ones", {seconds(8), seconds(8), seconds(0), seconds(8), seconds(8)}, false},
        {"slow just below the mark", {seconds(1), seconds(1), seconds(1), seconds(1)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ticker t;
        for (seconds delay : c.delays) {
            ASSERT_EQ(t.tick(), Act::Ping);
            t.watch.answered(t.watch.ping_number(), t.now + delay);
            t.now += delay;
        }
        EXPECT_EQ(t.tick(), c.ended ? Act::End : Act::Ping);
    }
    // Our own pages are judged by their silence alone.
    Ticker own(false);
    for (int i = 0; i < 4; ++i) {
        while (own.tick() != Act::Ping) {
        }
        own.watch.answered(own.watch.ping_number(), own.now + seconds(8));
        own.now += seconds(8);
    }
    EXPECT_NE(own.tick(), Act::End);
}

TEST(LivenessWatchTest, OurOwnPagesArePingedSeldomAndAPluginViewAtOnce) {
    Ticker t(false);
    std::vector<int> pinged_at;
    for (int i = 1; i <= 20; ++i) {
        if (t.tick() != Act::Ping) continue;
        pinged_at.push_back(i * 3);
        t.watch.answered(t.watch.ping_number());
    }
    EXPECT_EQ(pinged_at, (std::vector<int>{3, 18, 33, 48}));
    // A plugin view opened between two pings is asked at the next tick and every tick on.
    t.watch.set_plugin_view(true);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(t.tick(), Act::Ping) << i;
        t.watch.answered(t.watch.ping_number());
    }
}

TEST(LivenessWatchTest, APageSilentForTheLimitIsEnded) {
    Ticker t;
    const auto silence = t.silence_until_end();
    EXPECT_GE(silence, kPluginViewUnresponsiveAfter);
    EXPECT_LT(silence, kPluginViewUnresponsiveAfter + kGuardTick);
}

TEST(LivenessWatchTest, AHangIsEndedWellWithinTwentySecondsEvenWithEarlyTicks) {
    // GLib's second timers may fire a little early: a period that divides the limit would
    // then leave the judgement a tick later, near 20 s after the hang began.
    using std::chrono::milliseconds;
    LivenessWatch watch;
    watch.set_plugin_view(true);
    LivenessWatch::Clock::time_point now{};
    const auto step = std::chrono::duration_cast<LivenessWatch::Clock::duration>(kGuardTick - milliseconds(10));
    now += step;
    ASSERT_EQ(watch.tick(now, true), Act::Ping);
    watch.answered(watch.ping_number());
    const auto hang = now + milliseconds(1);  // just after the last answer
    Act act = Act::Nothing;
    while (act != Act::End && now - hang < seconds(60)) {
        now += step;
        act = watch.tick(now, true);
    }
    EXPECT_EQ(act, Act::End);
    EXPECT_LE(now - hang, seconds(16));
}

// Silence of the window's own page, without a plugin view, is borne far longer: its long
// work is no runaway page. The limit follows the view the page reports, and a new process
// starts with none.
TEST(LivenessWatchTest, TheLimitIsShortOnlyWhileAPluginViewIsOpen) {
    EXPECT_EQ(unresponsive_limit(true), seconds(10));
    EXPECT_EQ(unresponsive_limit(false), seconds(60));

    Ticker own(false);
    const auto silence = own.silence_until_end();
    EXPECT_GE(silence, kOwnPageUnresponsiveAfter);
    EXPECT_LT(silence, kOwnPageUnresponsiveAfter + kGuardTick);

    // A plugin view opened during a long silence: judged by its limit from then on.
    Ticker opened(false);
    ASSERT_EQ(opened.tick(), Act::Ping);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(opened.tick(), Act::Nothing) << i;  // 15 s of silence
    opened.watch.set_plugin_view(true);
    EXPECT_EQ(opened.tick(), Act::End);

    // Closed again: the long limit holds.
    Ticker closed;
    closed.watch.set_plugin_view(false);
    ASSERT_EQ(closed.tick(), Act::Ping);
    EXPECT_GE(closed.until_act().second, kOwnPageUnresponsiveAfter);

    // A new web process has no plugin view open.
    Ticker renewed;
    renewed.watch.reset();
    EXPECT_EQ(renewed.watch.limit(), kOwnPageUnresponsiveAfter);
    ASSERT_EQ(renewed.tick(), Act::Ping);
    EXPECT_GE(renewed.until_act().second, kOwnPageUnresponsiveAfter);
}

TEST(LivenessWatchTest, AStaleOrUnknownAnswerDoesNotCount) {
    Ticker t;
    ASSERT_EQ(t.tick(), Act::Ping);
    const auto first = t.watch.ping_number();
    t.watch.answered(first + 1);  // no such ping yet
    EXPECT_EQ(t.until_act().first, Act::End);

    Ticker u;
    ASSERT_EQ(u.tick(), Act::Ping);
    const auto old = u.watch.ping_number();
    u.watch.reset();  // a new process
    u.watch.answered(old);  // the dead process's error answer
    ASSERT_EQ(u.tick(), Act::Ping);
    EXPECT_EQ(u.until_act().first, Act::End);
}

TEST(LivenessWatchTest, AHiddenWindowIsNeitherPingedNorJudged) {
    Ticker t;
    ASSERT_EQ(t.tick(), Act::Ping);
    const auto while_shown = t.watch.ping_number();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(t.tick(false), Act::Nothing);
    t.watch.answered(while_shown);  // arrives late: proves nothing of now
    ASSERT_EQ(t.tick(), Act::Ping);  // shown again: a fresh ping, a fresh wait
    const auto [act, after] = t.until_act();
    EXPECT_EQ(act, Act::End);
    EXPECT_GE(after, kPluginViewUnresponsiveAfter);
}

TEST(LivenessWatchTest, AnOpenScriptDialogHoldsTheJudgementUntilAnAnswer) {
    Ticker t;
    ASSERT_EQ(t.tick(), Act::Ping);
    t.watch.dialog_opened();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(t.tick(), Act::Nothing) << i;
    t.watch.answered(t.watch.ping_number());  // the user answered; the page runs again
    ASSERT_EQ(t.tick(), Act::Ping);
    EXPECT_EQ(t.until_act().first, Act::End);  // a hang after the dialog is judged again
}

TEST(LivenessWatchTest, ALateTickRestartsTheWait) {
    Ticker t;
    ASSERT_EQ(t.tick(), Act::Ping);
    // The main loop was held for a minute: the answer may be unread in its queue.
    EXPECT_EQ(t.tick(true, seconds(60)), Act::Nothing);
    const auto [act, after] = t.until_act();
    EXPECT_EQ(act, Act::End);
    EXPECT_GE(after, kPluginViewUnresponsiveAfter - kGuardTick);
    // A tick only a little late is no stall.
    Ticker u;
    ASSERT_EQ(u.tick(), Act::Ping);
    const seconds late = kGuardTick + seconds(2);
    Act act_late = Act::Nothing;
    seconds waited{0};
    while (act_late == Act::Nothing && waited < seconds(60)) {
        act_late = u.tick(true, late);
        waited += late;
    }
    EXPECT_EQ(act_late, Act::End);
    EXPECT_LT(waited, kPluginViewUnresponsiveAfter + late);
}

TEST(LivenessWatchTest, TheRecoveredPageKeepsItsQuery) {
    EXPECT_EQ(recovered_page("index.html"), "index.html?recovered=1");
    EXPECT_EQ(recovered_page("index.html?window=crop&request=r1"), "index.html?window=crop&request=r1&recovered=1");
}

}  // namespace
}  // namespace quorvex::platform
