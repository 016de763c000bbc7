#include "image_clipboard/pasteboard_monitor.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "common/rt.h"
#include "image_clipboard/pasteboard_reader.h"
#include "lib/handoff_queues.h"
#include "lib/desktop_preferences.h"
#include "lib/monitor_pause.h"
#include "platform/fake/fake_platform.h"
#include "platform/result_addresses.h"
#include "platform/webview_rules.h"

namespace quorvex::image_clipboard {
namespace {

using namespace std::string_literals;

TEST(NormaliseAppName, TrimsTakesTheLastComponentAndFoldsCase) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  /Applications/Microsoft Excel.app  ", "microsoft excel"},
        {"C:\\Program Files\\Office\\WINWORD.EXE", "winword"},
        {"a/b\\c", "c"},
        {"Foo.app.exe.EXE", "foo"},
        {"foo.exe.app", "foo.exe"},
        {"com.microsoft.Excel", "com.microsoft.excel"},
        {"ÄRGER.App", "ärger"},
        {"\u3000Straße\u00a0", "straße"},
        {"/", ""},
        {"   ", ""},
        {".app", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_app_name(c.in), c.out) << c.in;
}

// A pasteboard holding one PNG under "image/png"; `on_read` runs inside every read of
// the image data, as a change made by another thread in the middle of an examination.
class RacingBoard final : public platform::Pasteboard {
public:
    std::function<void()> on_read;

    void copy(const std::string& png) {
        std::lock_guard lock(mu_);
        png_ = png;
        ++count_;
    }

    bool available() override { return true; }
    Result<void> write(std::vector<platform::PasteboardEntry>) override { return err("read only"); }
    Result<void> write_text(std::string_view) override { return err("read only"); }
    std::optional<std::uint64_t> change_count() override {
        std::lock_guard lock(mu_);
        return count_;
    }
    Result<std::vector<std::string>> targets() override { return std::vector<std::string>{"image/png"}; }
    Result<std::optional<std::string>> contents(std::string_view target) override {
        if (target != "image/png") return std::optional<std::string>();
        if (on_read) std::exchange(on_read, nullptr)();
        std::lock_guard lock(mu_);
        return std::optional<std::string>(png_);
    }
    Result<std::optional<platform::PasteboardPixels>> pixels() override {
        return std::optional<platform::PasteboardPixels>();
    }
    Result<std::optional<platform::PasteboardOwner>> owner() override {
        return std::optional<platform::PasteboardOwner>();
    }

private:
    std::mutex mu_;
    std::string png_ = "\x89PNG\r\n\x1a\n" "start"s;
    std::uint64_t count_ = 1;
};

struct Monitor : ::testing::Test {
    platform::fake::FakePlatform fake;
    shell::App app;
    RacingBoard board;
    std::vector<std::string> images;  // base64 of the "clipboard:image" events' bytes, in order

    Monitor() {
        fake.install(app.platform);
        app.platform.provide<platform::Pasteboard>(board);
        fake.set_window("dropzone", platform::fake::FakeWindow{});  // hand-offs are events
        fake.on_event = [this](std::string_view name, std::string_view payload) {
            if (name != kClipboardImageEvent) return;
            auto v = json::read<json::Value>(payload);
            ASSERT_TRUE(v.ok());
            // The bytes wait at an address for the floating window alone.
            const std::string& url = v->find("dataUrl")->as_string();
            auto& addresses = app.platform.get<platform::ResultAddresses>();
            const auto path = std::string_view(url).substr(platform::kAppOrigin.size());
            ASSERT_FALSE(addresses.take("main", path));
            auto held = addresses.take("dropzone", path);
            ASSERT_TRUE(held);
            images.push_back(base64::encode(std::string(held->bytes.begin(), held->bytes.end())));
        };
        app.state.clipboardWatcherEnabled = true;
    }

    static std::string png(const std::string& tag) { return "\x89PNG\r\n\x1a\n"s + tag; }
};

TEST_F(Monitor, AChangeDuringTheExaminationStopsTheHandOff) {
    PasteboardMonitor monitor(app);
    ASSERT_TRUE(monitor.cycle());  // the baseline
    EXPECT_TRUE(images.empty());

    board.copy(png("first"));
    ASSERT_TRUE(monitor.cycle());
    ASSERT_EQ(images, std::vector<std::string>{base64::encode(png("first"))});

    struct Race {
        const char* what;
        std::function<void()> during;
        std::function<void()> after;
    } races[] = {
        {"paused and resumed", [&] {
             shell::set_monitor_paused(app, true);
             shell::set_monitor_paused(app, false);
         }, nullptr},
        {"watching switched off", [&] { app.state.clipboardWatcherEnabled = false; },
         [&] {
             app.state.clipboardWatcherEnabled = true;
             ASSERT_TRUE(monitor.cycle());  // a new baseline
         }},
        {"a newer copy", [&] { board.copy(png("newer")); }, nullptr},
    };
    for (auto& race : races) {
        images.clear();
        board.copy(png(race.what));
        board.on_read = race.during;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(monitor.cycle());
        if (race.after) race.after();
        for (const auto& data : images) EXPECT_NE(data, base64::encode(png(race.what))) << race.what;
    }
    // A newer copy made during the examination is itself handed off afterwards.
    EXPECT_EQ(images, std::vector<std::string>{base64::encode(png("newer"))});

    app.state.quitting = true;
    EXPECT_FALSE(monitor.cycle());
}

// The floating window is there but its page has not started listening yet: the copy waits as
// the pending item, which the page takes once it listens, instead of going out as an event
// nobody receives.
TEST_F(Monitor, ACopyWhileTheFloatingPageLoadsWaitsForIt) {
    platform::fake::FakeWindow loading;
    loading.pageListening = false;
    fake.set_window("dropzone", loading);
    PasteboardMonitor monitor(app);
    ASSERT_TRUE(monitor.cycle());  // the baseline
    board.copy(png("early"));
    ASSERT_TRUE(monitor.cycle());
    EXPECT_TRUE(images.empty());
    auto pending = shell::take_pending_clipboard(app.state);
    ASSERT_TRUE(pending.ok());
    ASSERT_TRUE(pending->is_object());
    EXPECT_EQ(pending->find("kind")->as_string(), "image");
    EXPECT_EQ(pending->find("data")->as_string(), base64::encode(png("early")));

    fake.set_window("dropzone", platform::fake::FakeWindow{});  // the page now listens
    board.copy(png("later"));
    ASSERT_TRUE(monitor.cycle());
    EXPECT_EQ(images, std::vector<std::string>{base64::encode(png("later"))});
    auto none = shell::take_pending_clipboard(app.state);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->is_null());
}

// Off, the thread sleeps until watching comes on; each way of turning it on must wake it.
TEST_F(Monitor, TheThreadWakesWhenWatchingComesOn) {
    platform::fake::FakePlatform windows;
    shell::NativeDesktopPreferences enabled;
    enabled.clipboardWatcherEnabled = true;
    struct Case {
        const char* how;
        std::function<void()> off;
        std::function<void()> on;
    } cases[] = {
        {"enabled in the preferences", [&] { app.state.clipboardWatcherEnabled = false; },
         [&] { ASSERT_TRUE(shell::update_desktop_preferences(app.state, windows, enabled).ok()); }},
        {"resumed", [&] { shell::set_monitor_paused(app, true); }, [&] { shell::set_monitor_paused(app, false); }},
    };
    for (auto& c : cases) {
        app.state.quitting = false;
        c.off();
        std::mutex seen_mu;
        std::vector<std::string> seen;
        fake.on_event = [&](std::string_view name, std::string_view) {
            std::lock_guard lock(seen_mu);
            if (name == kClipboardImageEvent) seen.emplace_back(name);
        };
        std::thread thread([this] { poll_pasteboard(app); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well past a cycle off
        c.on();
        // The first look after coming on only takes the baseline; later copies are handed off.
        bool handed_off = false;
        for (int i = 0; i < 200 && !handed_off; ++i) {
            board.copy(png(c.how + std::to_string(i)));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard lock(seen_mu);
            handed_off = !seen.empty();
        }
        EXPECT_TRUE(handed_off) << c.how;
        app.state.quitting = true;
        shell::ring_monitor();  // so that a thread left asleep ends too
        thread.join();
    }
}

// A pasteboard whose image is one byte over the limit (address space only: nothing reads
// past the length), or a small PNG after `copy_small`; it counts the reads of its image
// and, like the window layer's, tells a listener of every change.
class OversizeBoard final : public platform::Pasteboard {
public:
    static constexpr std::size_t kSize = kMaxClipboardImageBytes + 1;

    OversizeBoard() {
        void* p = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        big_ = p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
    }
    ~OversizeBoard() override {
        if (big_ != nullptr) ::munmap(const_cast<char*>(big_), kSize);
    }
    bool mapped() const { return big_ != nullptr; }

    void copy_big() { change(std::nullopt); }
    void copy_small(const std::string& png) { change(png); }
    int image_reads() {
        std::lock_guard lock(mu_);
        return reads_;
    }
    int count_reads() {
        std::lock_guard lock(mu_);
        return count_reads_;
    }

    bool available() override { return true; }
    Result<void> write(std::vector<platform::PasteboardEntry>) override { return err("read only"); }
    Result<void> write_text(std::string_view) override { return err("read only"); }
    std::optional<std::uint64_t> change_count() override {
        std::lock_guard lock(mu_);
        ++count_reads_;
        return count_;
    }
    bool set_change_listener(std::function<void()> listener) override {
        std::lock_guard lock(mu_);
        listener_ = std::move(listener);
        return true;
    }
    Result<std::vector<std::string>> targets() override { return std::vector<std::string>{"image/png"}; }
    Result<std::optional<std::string>> contents(std::string_view) override {
        return err("read through use_contents only");
    }
    Result<bool> use_contents(std::string_view target, const std::function<void(std::string_view)>& use) override {
        if (target != "image/png") return false;
        std::optional<std::string> small;
        {
            std::lock_guard lock(mu_);
            ++reads_;
            small = small_;
        }
        use(small ? std::string_view(*small) : std::string_view(big_, kSize));
        return true;
    }
    Result<std::optional<platform::PasteboardPixels>> pixels() override {
        return std::optional<platform::PasteboardPixels>();
    }
    Result<std::optional<platform::PasteboardOwner>> owner() override {
        return std::optional<platform::PasteboardOwner>();
    }

private:
    void change(std::optional<std::string> small) {
        std::function<void()> listener;
        {
            std::lock_guard lock(mu_);
            small_ = std::move(small);
            ++count_;
            listener = listener_;
        }
        if (listener) listener();
    }

    std::mutex mu_;
    const char* big_ = nullptr;
    std::optional<std::string> small_ = "\x89PNG\r\n\x1a\n" "start"s;
    std::uint64_t count_ = 1;
    int reads_ = 0;
    int count_reads_ = 0;
    std::function<void()> listener_;
};

struct Oversize : ::testing::Test {
    platform::fake::FakePlatform fake;
    shell::App app;
    OversizeBoard board;
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> events;  // name, payload

    Oversize() {
        fake.install(app.platform);
        app.platform.provide<platform::Pasteboard>(board);
        fake.set_window("dropzone", platform::fake::FakeWindow{});
        fake.on_event = [this](std::string_view name, std::string_view payload) {
            std::lock_guard lock(mu);
            events.emplace_back(name, payload);
        };
        app.state.clipboardWatcherEnabled = true;
    }
    std::vector<std::pair<std::string, std::string>> seen() {
        std::lock_guard lock(mu);
        return events;
    }
    std::size_t refusals() {
        std::lock_guard lock(mu);
        return std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == kClipboardRefusedEvent; });
    }
};

TEST_F(Oversize, ARefusedCopyIsReadOnceAndItsRefusalHandedOffOnce) {
    ASSERT_TRUE(board.mapped());
    PasteboardMonitor monitor(app);
    ASSERT_TRUE(monitor.cycle());  // the baseline: the small PNG
    board.copy_big();
    ASSERT_TRUE(monitor.cycle());
    EXPECT_EQ(board.image_reads(), 2);
    const std::vector<std::pair<std::string, std::string>> refusal = {
        {std::string(kClipboardRefusedEvent), R"({"message":"剪贴板图片无效或超过 128 MB"})"}};
    EXPECT_EQ(seen(), refusal);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(monitor.cycle());
    EXPECT_TRUE(monitor.idle());
    // A pause and resume forgets the baseline, not the refusal.
    shell::set_monitor_paused(app, true);
    shell::set_monitor_paused(app, false);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(monitor.cycle());
    EXPECT_EQ(board.image_reads(), 2);
    EXPECT_EQ(refusals(), 1u);
    // The next copy is taken as usual, and a later over-size copy is refused anew.
    board.copy_small("\x89PNG\r\n\x1a\n" "after"s);
    ASSERT_TRUE(monitor.cycle());
    auto last = seen().back();
    EXPECT_EQ(last.first, kClipboardImageEvent);
    // Its bytes wait at the event's address for the floating window.
    auto v = json::read<json::Value>(last.second);
    ASSERT_TRUE(v.ok());
    const std::string url = v->find("dataUrl")->as_string();
    auto held = app.platform.get<platform::ResultAddresses>().take(
        "dropzone", std::string_view(url).substr(platform::kAppOrigin.size()));
    ASSERT_TRUE(held);
    EXPECT_EQ(std::string(held->bytes.begin(), held->bytes.end()), "\x89PNG\r\n\x1a\n" "after"s);
    board.copy_big();
    ASSERT_TRUE(monitor.cycle());
    EXPECT_EQ(seen().back(), refusal.front());
    EXPECT_EQ(board.image_reads(), 4);
}

TEST_F(Oversize, ARefusalWithoutTheWindowWaitsAsThePendingItem) {
    ASSERT_TRUE(board.mapped());
    platform::fake::FakeMainLoop loop;  // this thread is its main thread: the window is made here
    rt::set_main_loop(&loop);
    fake.set_window("dropzone", std::nullopt);
    PasteboardMonitor monitor(app);
    ASSERT_TRUE(monitor.cycle());
    board.copy_big();
    ASSERT_TRUE(monitor.cycle());
    auto pending = shell::take_pending_clipboard(app.state);
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(json::write(*pending), R"({"kind":"refused","message":"剪贴板图片无效或超过 128 MB"})");
    EXPECT_TRUE(fake.windows().count("dropzone"));  // created for it
    rt::set_main_loop(nullptr);
}

// A pasteboard that tells of its changes lets the idle thread sleep until one comes.
TEST_F(Oversize, TheIdleThreadSleepsUntilThePasteboardChanges) {
    std::thread thread([this] { poll_pasteboard(app); });
    auto wait_for = [&](auto done) {
        for (int i = 0; i < 600 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done();
    };
    // Past the baseline's examination and its 650 ms pause, the thread has gone idle.
    ASSERT_TRUE(wait_for([&] { return board.image_reads() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
    const int looks = board.count_reads();
    std::this_thread::sleep_for(std::chrono::milliseconds(1'500));  // a polling thread would look twice more
    EXPECT_EQ(board.count_reads(), looks);
    board.copy_small("\x89PNG\r\n\x1a\n" "woken"s);
    EXPECT_TRUE(wait_for([&] { return !seen().empty(); }));
    app.state.quitting = true;
    shell::ring_monitor();
    thread.join();
}

}  // namespace
}  // namespace quorvex::image_clipboard
