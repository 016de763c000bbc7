/*
 * Follows a command from its name and JSON argument text to its one answer, and checks shared
 * state that commands work on. Dispatcher tests send a Call whose Responder writes into Answers,
 * under a mutex because an answer may come from another thread, and then read the recorded lines.
 * The remaining tests call their subject directly: the responder, argument parsing, channels, the
 * update lock, crop requests, the pause switch and the memory parser.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/rt.h"
#include "lib/app.h"
#include "lib/command_table.h"
#include "lib/commands.h"
#include "lib/crop_requests.h"
#include "lib/dispatcher.h"
#include "lib/monitor_pause.h"
#include "lib/system_info.h"
#include "platform/fake/fake_platform.h"

namespace quorvex::shell {
namespace {

using namespace std::chrono_literals;

// Collects the answers of calls from any thread.
struct Answers {
    // Guards lines; cv is notified after each append so that wait_one can wake up.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;

    Responder responder(std::string name) {
        // The callback keeps a pointer to this object, so the Answers must outlive the responders
        // it hands out.
        return Responder(std::move(name), [this](CommandResult r) {
            std::lock_guard lock(mu);
            lines.push_back(r ? "ok " + r->text() : "err " + r.error());
            cv.notify_all();
        });
    }
    std::string wait_one() {
        std::unique_lock lock(mu);
        // The predicate is tested before sleeping, so an answer that came in before this call is
        // not missed. After five seconds the text "timeout" is returned, which makes the
        // comparison in the test fail instead of hanging the run.
        if (!cv.wait_for(lock, 5s, [&] { return !lines.empty(); })) return "timeout";
        auto first = lines.front();
        lines.erase(lines.begin());
        return first;
    }
};

struct Fixture : ::testing::Test {
    // Declared before app and therefore destroyed after it, so the platform installed into the app
    // is still there while the app is torn down.
    platform::fake::FakePlatform fake;
    App app;
    Answers answers;
    Fixture() { fake.install(app.platform); }

    bool dispatch(std::string name, std::string args) {
        Call call{name, std::move(args), "main", answers.responder(name)};
        bool handled = dispatch_command(app, call);
        if (!handled) {
            // For a name it does not handle, the dispatcher must leave the responder armed,
            // because the duty to answer stays with the caller. Releasing it here keeps its
            // destructor from recording a "dropped without an answer" error.
            EXPECT_TRUE(call.responder.armed());
            call.responder.release();
        }
        return handled;
    }
};

using Dispatcher = Fixture;

TEST_F(Dispatcher, ImmediateCommandsAnswerBeforeReturning) {
    ASSERT_TRUE(dispatch("set_clipboard_monitor_paused", R"({"paused":true})"));
    {
        // The lines are read without waiting, since the answer has to be there once dispatch
        // returns. The lock lives in its own block because the next dispatch answers on this same
        // thread and takes the mutex again; holding it would deadlock.
        std::lock_guard lock(answers.mu);
        ASSERT_EQ(answers.lines, std::vector<std::string>{"ok true"});
        answers.lines.clear();
    }
    ASSERT_TRUE(dispatch("get_clipboard_monitor_paused", "{}"));
    std::lock_guard lock(answers.mu);
    EXPECT_EQ(answers.lines, std::vector<std::string>{"ok true"});
}

TEST_F(Dispatcher, TaskCommandsWithoutHandlerAnswerNotAvailable) {
    int missing = -1;
    // Picks the first task command that has no handler registered; missing stays -1 if there is
    // none, and the test is then skipped.
    for (int i = 0; i < static_cast<int>(kCommandCount) && missing < 0; ++i)
        if (kCommands[i].mode == CommandMode::Task && registered_handler(i) == nullptr) missing = i;
    if (missing < 0) GTEST_SKIP() << "every task command has its handler";
    const std::string name(kCommands[missing].name);
    ASSERT_TRUE(dispatch(name, "this is not even JSON"));  // not read on this thread
    EXPECT_EQ(answers.wait_one(), "err command " + name + " is not available yet");
}

TEST_F(Dispatcher, UnknownNamesAreLeftToTheShell) {
    EXPECT_FALSE(dispatch("upload_imagE", "{}"));
    EXPECT_FALSE(dispatch("", "{}"));
}

TEST_F(Dispatcher, ArgumentErrorsOfTheImmediateCommand) {
    struct Case {
        const char* args;
        const char* answer_prefix;
    };
    // The message tells how far reading got: an absent key, a value of the wrong type under a
    // named key, or a document that is no object at all. A repeated key is accepted and its last
    // value wins, so true followed by false answers false.
    for (const Case& c : {
             Case{"{}", "err command set_clipboard_monitor_paused missing required key paused"},
             Case{R"({"paused":"yes"})",
                  "err invalid args `paused` for command `set_clipboard_monitor_paused`: invalid type: string"},
             Case{R"({"paused":null})",
                  "err invalid args `paused` for command `set_clipboard_monitor_paused`: invalid type: null"},
             Case{R"({"paused":true,"paused":false})", "ok false"},
             Case{"[]", "err invalid args for command `set_clipboard_monitor_paused`: invalid type: sequence"},
             Case{"{", "err invalid args for command `set_clipboard_monitor_paused`: "},
         }) {
        ASSERT_TRUE(dispatch("set_clipboard_monitor_paused", c.args));
        std::string got = answers.wait_one();
        EXPECT_EQ(got.rfind(c.answer_prefix, 0), 0u) << c.args << " -> " << got;
    }
    EXPECT_FALSE(app.state.monitorPaused.load());  // the repeated key's last value counted
}

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
    std::vector<std::string> got;
    // Runs on this thread, within resolve or in the responder's destructor, so got needs no lock.
    auto sink = [&](CommandResult r) { got.push_back(r ? r->text() : "err " + r.error()); };
    {
        Responder r("copy_text", sink);
        r.resolve(Answer(nullptr));
        r.reject("second answer is ignored");
    }
    {
        Responder r("copy_text", sink);
        // Both objects are destroyed at the end of the block, but the moved-from one stays silent,
        // so a single drop error is recorded.
        Responder moved = std::move(r);  // only the new owner answers
    }
    {
        Responder r("copy_text", sink);
        r.release();
    }
    // Three blocks give two entries: the resolved null and the drop error of the moved responder.
    // The released one adds nothing.
    EXPECT_EQ(got, (std::vector<std::string>{"null", "err command copy_text was dropped without an answer"}));
}

TEST(Args, ReadsByKeyWithTheArgumentErrorTexts) {
    auto args = Args::parse("save_imported_font",
                            R"({"family":"A","family":"B","data":[0,255,7],"n":null,"big":256,"progress":{"__channel":42}})");
    ASSERT_TRUE(args.ok()) << args.error();
    EXPECT_EQ(*args->required<std::string>("family"), "B");
    EXPECT_EQ(*args->required<std::vector<std::uint8_t>>("data"), (std::vector<std::uint8_t>{0, 255, 7}));
    // For an optional argument, an explicit null and an absent key both read as no value.
    EXPECT_FALSE(args->optional<std::string>("n")->has_value());
    EXPECT_FALSE(args->optional<std::string>("absent")->has_value());
    EXPECT_EQ(args->required<std::string>("absent").error(),
              "command save_imported_font missing required key absent");
    auto big = args->required<std::vector<std::uint8_t>>("big");
    EXPECT_EQ(big.error().rfind("invalid args `big` for command `save_imported_font`: invalid type: integer `256`", 0), 0u)
        << big.error();
    // The same 256 fails differently by target: for a byte list a number is the wrong type, while
    // for a single byte the type fits but the value is above 255. The second error also carries
    // the position in the text.
    auto byte = args->required<std::uint8_t>("big");
    EXPECT_NE(byte.error().find("invalid value: integer `256`"), std::string::npos) << byte.error();
    EXPECT_NE(byte.error().find(" at line 1 column "), std::string::npos) << byte.error();
    EXPECT_EQ(args->channel("progress")->id(), 42u);
    EXPECT_EQ(args->channel("data").error().rfind("invalid args `data` for command `save_imported_font`:", 0), 0u);
    EXPECT_FALSE(args->channel("family").ok());
}

TEST(Args, ChannelMessagesAreNumberedInOrder) {
    platform::fake::FakePlatform fake;
    std::vector<std::string> sent;
    // Records each message as channel id, slash, index, then the JSON text, so strings keep their
    // quotes.
    fake.on_channel = [&](std::uint64_t c, std::uint64_t i, std::string_view m) {
        sent.push_back(std::to_string(c) + "/" + std::to_string(i) + " " + std::string(m));
    };
    // The platform is passed along so that messages sent on the channel reach the fake.
    auto args = Args::parse("install_update", R"({"progress":{"__channel":3}})", &fake);
    auto ch = args->channel("progress");
    ASSERT_TRUE(ch.ok());
    ASSERT_TRUE(ch->send(json::Value("downloading")).ok());
    ASSERT_TRUE(ch->send(json::Value(nullptr)).ok());
    EXPECT_EQ(sent, (std::vector<std::string>{"3/0 \"downloading\"", "3/1 null"}));
    // A channel argument must be an object holding __channel alone with a non-negative number: a
    // negative id, another key, an extra key and a bare number are each refused.
    for (const char* bad : {R"({"progress":{"__channel":-1}})", R"({"progress":{"id":1}})",
                            R"({"progress":{"__channel":1,"x":2}})", R"({"progress":7})"}) {
        auto a = Args::parse("install_update", bad, &fake);
        EXPECT_EQ(a->channel("progress").error().rfind("invalid args `progress` for command `install_update`: ", 0), 0u)
            << bad;
    }
}

TEST(UpdateLock, TryLockOnlyAndReleasedOnEveryWayOut) {
    UpdateLock lock;
    {
        auto held = lock.try_lock();
        ASSERT_TRUE(held.has_value());
        // A second attempt while the lock is held comes back empty at once instead of waiting.
        EXPECT_FALSE(lock.try_lock().has_value());
    }
    try {
        auto held = lock.try_lock();
        ASSERT_TRUE(held.has_value());
        // Unwinding destroys held before the handler runs, so the lock has to be free again
        // afterwards.
        throw std::runtime_error("install failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(lock.try_lock().has_value());
}

TEST(CropRequests, CompleteHandsTheResultToTheWaitingOpener) {
    CropRequests crops;
    auto first = make_crop_answer();
    auto second = make_crop_answer();
    // The map owns the sending half while the opener keeps the receiver; completing a request by
    // its id connects the two.
    crops.requests.lock()->emplace("1-1", CropRequest{"/a.png", std::move(first.sender)});
    crops.requests.lock()->emplace("1-2", CropRequest{"/b.png", std::move(second.sender)});

    std::optional<std::string> waited;
    std::thread opener([&] { waited = first.receiver.wait(); });
    complete_crop_request(crops, "1-1", std::string("/a-edited.png"));
    // Joining first makes the read of waited below free of a race with the opener thread.
    opener.join();
    EXPECT_EQ(waited, std::optional<std::string>("/a-edited.png"));

    complete_crop_request(crops, "nope", std::string("x"));  // unknown id: nothing happens
    crops.requests.poison();
    complete_crop_request(crops, "1-2", std::nullopt);  // poisoned lock still used
    EXPECT_EQ(second.receiver.wait(), std::nullopt);
    // Completing a request also removes it, so after both ids nothing is left in the map.
    EXPECT_TRUE(crops.requests.lock()->empty());

    // A request dropped without a message counts as no result.
    auto third = make_crop_answer();
    { auto gone = std::move(third.sender); }
    EXPECT_EQ(third.receiver.wait(), std::nullopt);
}

TEST(MonitorPause, ConcurrentTogglersBumpOncePerRealChange) {
    platform::fake::FakePlatform fake;
    App app;
    fake.install(app.platform);
    *app.state.pendingClipboard.lock() = PendingClipboard(std::vector<std::string>{"/x.png"});
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { set_monitor_paused(app, true); });
    for (auto& t : threads) t.join();
    // Eight threads ask for the same change, but one alone finds the flag still false, so the
    // generation goes up once.
    EXPECT_EQ(app.state.monitorGeneration.load(), 1u);
    EXPECT_FALSE(app.state.pendingClipboard.lock()->has_value());

    // Pausing with a poisoned pending lock skips only the clearing.
    set_monitor_paused(app, false);
    *app.state.pendingClipboard.lock() = PendingClipboard(std::vector<std::string>{"/y.png"});
    app.state.pendingClipboard.poison();
    set_monitor_paused(app, true);
    // One from the threads, two from resuming, three from pausing again: the poisoned lock does
    // not stop the count.
    EXPECT_EQ(app.state.monitorGeneration.load(), 3u);
    EXPECT_TRUE(app.state.pendingClipboard.lock()->has_value());
}

TEST(SystemMemory, ParsesMeminfo) {
    struct Case {
        const char* text;
        // Total and available memory in bytes, in that order; nullopt for text that must be
        // refused.
        std::optional<std::pair<std::uint64_t, std::uint64_t>> want;
    };
    // Values are kB times 1024, so 20000000 kB gives 20480000000 bytes. Line order does not
    // matter, and available is capped at the total: 30 kB of 20 kB becomes 20480. A zero total, a
    // missing line, an unreadable number or a longer key such as MemTotalX gives no result.
    for (const Case& c : {
             Case{"MemTotal:       24682128 kB\nMemFree: 1 kB\nMemAvailable:   20000000 kB\n",
                  std::pair<std::uint64_t, std::uint64_t>{25274499072ull, 20480000000ull}},
             Case{"MemAvailable: 30 kB\nMemTotal: 20 kB\n", std::pair<std::uint64_t, std::uint64_t>{20480, 20480}},
             Case{"MemTotal: 0 kB\nMemAvailable: 0 kB\n", std::nullopt},
             Case{"MemTotal: 100 kB\n", std::nullopt},
             Case{"MemTotal: x kB\nMemAvailable: 1 kB\n", std::nullopt},
             Case{"MemTotalX: 5 kB\nMemAvailable: 1 kB\n", std::nullopt},
             Case{"", std::nullopt},
             // saturates instead of wrapping
             Case{"MemTotal: 18446744073709551615 kB\nMemAvailable: 18446744073709551615 kB\n",
                  std::pair<std::uint64_t, std::uint64_t>{UINT64_MAX, UINT64_MAX}},
         }) {
        auto got = parse_meminfo(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(got->totalBytes, c.want->first) << c.text;
            EXPECT_EQ(got->availableBytes, c.want->second) << c.text;
        }
    }
}

}  // namespace
}  // namespace quorvex::shell
