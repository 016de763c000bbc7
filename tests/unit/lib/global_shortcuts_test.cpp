/*
 * Checks that shortcut text loses its outer Unicode white space and that two simultaneous
 * configuration calls leave one caller's complete set registered, not a mix. For the second check
 * two worker threads configure different bindings while the test thread runs the fake main loop,
 * and the registered list is read after both have been joined.
 */
#include "lib/global_shortcuts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/rt.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/tray_fake.h"

namespace quorvex::shell {
namespace {

TEST(GlobalShortcuts, TrimsUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_unicode_space(" \t Ctrl+Alt+V\u3000"), "Ctrl+Alt+V");
    EXPECT_EQ(trim_unicode_space("\u00a0\u2003Ctrl + K\u2029\u0085"), "Ctrl + K");
    EXPECT_EQ(trim_unicode_space("\u3000 \u3000"), "");
    EXPECT_EQ(trim_unicode_space(""), "");
    // A zero-width space is not White_Space; a lone continuation byte ends the trim.
    EXPECT_EQ(trim_unicode_space("\u200bA"), "\u200bA");
    EXPECT_EQ(trim_unicode_space("A \x80"), "A \x80");
    // These are the first two bytes of the three-byte U+3000, not a complete character, so they
    // are kept.
    EXPECT_EQ(trim_unicode_space("\xe3\x80"), "\xe3\x80");
}

TEST(GlobalShortcuts, ConcurrentCallsEndWithOneWholeSet) {
    platform::fake::FakeMainLoop loop;  // this thread is its main thread
    rt::set_main_loop(&loop);
    platform::fake::FakePlatform fake;
    App app;
    fake.install(app.platform);
    auto& shortcuts = app.platform.get<platform::Shortcuts>();

    ShortcutBindings a;
    a.enabled = true;
    a.toggleDropzone = "Ctrl+Alt+1";
    a.optimiseClipboard = "Ctrl+Alt+2";
    a.showMain = "Ctrl+Alt+3";
    a.showGallery = "Ctrl+Alt+4";
    a.uploadCurrent = "Ctrl+Alt+5";
    ShortcutBindings b = a;
    b.toggleDropzone = "Alt+F1";
    b.optimiseClipboard = "Alt+F2";
    b.showMain = "Alt+F3";
    b.showGallery = "Alt+F4";
    b.uploadCurrent = "Alt+F5";
    const std::vector<std::pair<std::string, std::string>> set_a = {
        {"<Ctrl><Alt>1", "toggle_dropzone"}, {"<Ctrl><Alt>2", "optimise_clipboard"}, {"<Ctrl><Alt>3", "show_main"},
        {"<Ctrl><Alt>4", "show_gallery"},    {"<Ctrl><Alt>5", "upload_current"}};
    const std::vector<std::pair<std::string, std::string>> set_b = {
        {"<Alt>F1", "toggle_dropzone"}, {"<Alt>F2", "optimise_clipboard"}, {"<Alt>F3", "show_main"},
        {"<Alt>F4", "show_gallery"},    {"<Alt>F5", "upload_current"}};

    for (int round = 0; round < 20; ++round) {
        std::atomic<int> done{0};
        Result<void> ra, rb;
        std::thread ta([&] {
            ra = configure_global_shortcuts(app, a);
            // The count must rise before the wake-up is posted; otherwise the loop could test the
            // predicate too early and go back to waiting.
            ++done;
            loop.post([] {});  // wakes the loop to see it
        });
        std::thread tb([&] {
            rb = configure_global_shortcuts(app, b);
            ++done;
            loop.post([] {});
        });
        ASSERT_TRUE(loop.run_until([&] { return done.load() == 2; },
                                   std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        ta.join();
        tb.join();
        ASSERT_TRUE(ra) << ra.error();
        ASSERT_TRUE(rb) << rb.error();
        auto now = shortcuts.registered();
        // Either call may finish last, but keys, ids and their order must all come from one set:
        // <Ctrl><Alt>1 beside <Alt>F2 matches neither.
        EXPECT_TRUE(now == set_a || now == set_b) << round;
    }
    // The loop is a local object, so the global pointer is cleared before it goes out of scope.
    rt::set_main_loop(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
