#include "image_clipboard/pasteboard_monitor.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "lib/monitor_pause.h"
#include "platform/fake/fake_platform.h"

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
    std::vector<std::string> images;  // data of the "clipboard:image" events, in order

    Monitor() {
        fake.install(app.platform);
        app.platform.provide<platform::Pasteboard>(board);
        fake.set_window("dropzone", platform::fake::FakeWindow{});  // hand-offs are events
        fake.on_event = [this](std::string_view name, std::string_view payload) {
            if (name != kClipboardImageEvent) return;
            auto v = json::read<json::Value>(payload);
            ASSERT_TRUE(v.ok());
            images.push_back(v->find("data")->as_string());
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

}  // namespace
}  // namespace quorvex::image_clipboard
