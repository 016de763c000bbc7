// The floating window's desktop services and the lock order of collapsing, on the fake
// platform.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "common/rt.h"
#include "floating_pointer/click_through.h"
#include "lib/command_table.h"
#include "lib/commands.h"
#include "lib/dropzone_window.h"
#include "platform/fake/fake_platform.h"

namespace quorvex::shell {
namespace {

using platform::fake::FakeMainLoop;
using platform::fake::FakePlatform;

const platform::MonitorFrame kRetina{0, 0, 2880, 1800, 2};

struct Fixture {
    FakeMainLoop loop;  // this thread is its main thread
    App app;
    explicit Fixture(FakePlatform& fake) {
        rt::set_main_loop(&loop);
        fake.set_monitor(kRetina);
        fake.install(app.platform);
    }
    ~Fixture() { rt::set_main_loop(nullptr); }
};

TEST(FloatingWindow, DesktopServicesShowAndSizeTheWindow) {
    FakePlatform fake;
    Fixture f(fake);
    auto services = make_dropzone_services(f.app);

    auto created = services->show_dropzone();
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_TRUE(*created);
    services->resize_dropzone(420, 320);
    auto again = services->show_dropzone();
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);

    const auto w = fake.windows().at("dropzone");
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(w.outerWidth, 840);
    EXPECT_EQ(w.outerHeight, 640);
    // Placed at the corner on the show, then kept inside the margin at its new size.
    EXPECT_EQ(w.x, 2004);
    EXPECT_EQ(w.y, 1124);
    const auto log = fake.log_entries();
    EXPECT_NE(std::find(log.begin(), log.end(), "move dropzone 2280 1360"), log.end());
    EXPECT_EQ(log.back(), "focus dropzone");
}

TEST(FloatingWindow, SizeRequestsAreDroppedWhileCollapsed) {
    FakePlatform fake;
    Fixture f(fake);
    auto services = make_dropzone_services(f.app);
    ASSERT_TRUE(services->show_dropzone().ok());
    f.app.state.collapsed.store(true);
    const auto before = fake.log_entries().size();
    services->resize_dropzone(420, 320);
    EXPECT_EQ(fake.log_entries().size(), before);
}

// Which of the three click-through locks another thread finds taken, seen from inside
// the window calls collapsing makes.
class LockProbe : public FakePlatform {
public:
    App* app = nullptr;
    std::vector<std::string> seen;

    Result<platform::LogicalPoint> pointer_in_window(std::string_view label) override {
        seen.push_back("pointer " + held());
        return FakePlatform::pointer_in_window(label);
    }
    Result<void> set_ignore_cursor_events(std::string_view label, bool ignore,
                                          std::optional<platform::LogicalRect> keep) override {
        seen.push_back("ignore_cursor " + held());
        return FakePlatform::set_ignore_cursor_events(label, ignore, keep);
    }
    Result<void> set_resizable(std::string_view label, bool resizable) override {
        seen.push_back("resizable " + held());
        return FakePlatform::set_resizable(label, resizable);
    }

private:
    // "E T P" with a dash for each lock that is free.
    std::string held() {
        return std::async(std::launch::async, [this] {
                   auto& s = app->state;
                   std::string out;
                   out += s.expandedSize.try_lock() ? "-" : "E";
                   out += s.toggleRegions.try_lock() ? "-" : "T";
                   out += s.pointerState.try_lock() ? "-" : "P";
                   return out;
               }).get();
    }
};

CommandResult run_command(App& app, std::string_view name, std::string args, std::string_view window) {
    auto handler = registered_handler(match_command(name));
    EXPECT_NE(handler, nullptr);
    auto parsed = Args::parse(name, std::move(args));
    EXPECT_TRUE(parsed.ok());
    CommandContext ctx{name, window, app};
    return handler(ctx, *parsed);
}

TEST(FloatingWindow, CollapseNestsTheLocksInOneOrder) {
    LockProbe fake;
    Fixture f(fake);
    fake.app = &f.app;
    platform::fake::FakeWindow w;
    w.x = 1000, w.y = 500, w.outerWidth = 600, w.outerHeight = 400;
    fake.set_window("dropzone", w);
    f.app.state.clickThrough.store(true);
    f.app.state.toggleRegions.lock()->emplace("click-through", ToggleRegion{10, 10, 20, 20});

    // With click-through on and expanded, applying reads the pointer under the region
    // lock and changes the window under the state lock.
    ASSERT_TRUE(apply_click_through(f.app).ok());
    EXPECT_EQ(fake.seen, (std::vector<std::string>{"pointer -T-", "ignore_cursor --P"}));

    // Collapsing holds the saved frame's lock throughout; the collapsed window takes
    // clicks, so no pointer read, and the state lock is taken inside.
    fake.seen.clear();
    auto collapsed = run_command(f.app, "set_floating_collapsed", R"({"collapsed":true})", "dropzone");
    ASSERT_TRUE(collapsed.ok()) << collapsed.error();
    EXPECT_EQ(fake.seen, (std::vector<std::string>{"resizable E--", "ignore_cursor E-P"}));

    // Expanding: the region lock nested inside for the hit test, released before the state lock.
    fake.seen.clear();
    auto expanded = run_command(f.app, "set_floating_collapsed", R"({"collapsed":false})", "dropzone");
    ASSERT_TRUE(expanded.ok()) << expanded.error();
    EXPECT_EQ(fake.seen, (std::vector<std::string>{"resizable E--", "pointer ET-", "ignore_cursor E-P"}));
    EXPECT_FALSE(f.app.state.collapsed.load());
}

}  // namespace
}  // namespace quorvex::shell
