/*
 * Pins down how desktop preferences are read from JSON and what applying them does to the
 * platform. The reading test works on text alone and checks defaults, refusals and the start of
 * each error message. The applying tests start from a fresh FakePlatform and DesktopState, run
 * update_desktop_preferences, and read the outcome back from the fake as an activation policy and
 * a taskbar flag.
 */
#include <gtest/gtest.h>

#include "lib/desktop_preferences.h"
#include "platform/fake/fake_platform.h"

namespace quorvex::shell {
namespace {

TEST(DesktopPreferencesReaderTest, DefaultsAndRefusals) {
    // The key x is not a known field, and even with a null value it is ignored. Keys left out take
    // their defaults: the dock flag and the Office exclusion come out true, the application list
    // empty.
    auto minimal = json::read<NativeDesktopPreferences>(R"({"minimizeToTray":true,"clipboardWatcherEnabled":false,"x":null})");
    ASSERT_TRUE(minimal.ok()) << minimal.error();
    EXPECT_TRUE(minimal->minimizeToTray);
    EXPECT_TRUE(minimal->showInTaskbarDock);
    EXPECT_FALSE(minimal->clipboardWatcherEnabled);
    EXPECT_TRUE(minimal->clipboardSources.clipboardExcludeOffice);
    EXPECT_TRUE(minimal->clipboardSources.clipboardExcludedApps.empty());

    // The two exclusion keys sit flat beside the others in the JSON, although they land in the
    // nested clipboardSources struct.
    auto full = json::read<NativeDesktopPreferences>(
        R"({"minimizeToTray":false,"showInTaskbarDock":false,"clipboardWatcherEnabled":true,)"
        R"("clipboardExcludeOffice":false,"clipboardExcludedApps":["a","b"]})");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_FALSE(full->showInTaskbarDock);
    EXPECT_FALSE(full->clipboardSources.clipboardExcludeOffice);
    EXPECT_EQ(full->clipboardSources.clipboardExcludedApps, (std::vector<std::string>{"a", "b"}));

    // Holds both required fields but no braces, so a case can append one more field and close the
    // object. This is also why appending minimizeToTray gives a duplicate.
    const std::string base = R"("minimizeToTray":true,"clipboardWatcherEnabled":true)";
    struct Case {
        std::string text;
        const char* message;
    };
    // Leaving out an optional key is fine, but giving it as null is refused, so null never stands
    // for the default. A repeated key is an error here even when both values are equal, as with
    // the two empty lists.
    const Case cases[] = {
        {R"({"clipboardWatcherEnabled":true})", "missing field `minimizeToTray`"},
        {R"({"minimizeToTray":true})", "missing field `clipboardWatcherEnabled`"},
        {R"({"minimizeToTray":null,"clipboardWatcherEnabled":true})", "invalid type: null"},
        {R"({"minimizeToTray":true,"clipboardWatcherEnabled":null})", "invalid type: null"},
        {"{" + base + R"(,"showInTaskbarDock":null})", "invalid type: null"},
        {"{" + base + R"(,"clipboardExcludeOffice":null})", "invalid type: null"},
        {"{" + base + R"(,"clipboardExcludedApps":null})", "invalid type: null"},
        {"{" + base + R"(,"showInTaskbarDock":1})", "invalid type: integer `1`"},
        {"{" + base + R"(,"clipboardExcludeOffice":"yes"})", "invalid type: string \"yes\""},
        {"{" + base + R"(,"clipboardExcludedApps":"a"})", "invalid type: string \"a\""},
        {"{" + base + R"(,"clipboardExcludedApps":[true]})", "invalid type: boolean `true`"},
        {"{" + base + R"(,"minimizeToTray":false})", "duplicate field `minimizeToTray`"},
        {"{" + base + R"(,"clipboardExcludedApps":[],"clipboardExcludedApps":[]})", "duplicate field `clipboardExcludedApps`"},
        {"[false,true,false]", "invalid type: sequence, expected struct NativeDesktopPreferences"},
        {"null", "invalid type: null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = json::read<NativeDesktopPreferences>(c.text);
        ASSERT_FALSE(r.ok());
        // rfind with position 0 can match at the start of the text and nowhere else, which makes
        // this a prefix test; whatever follows the expected words is left open.
        EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << r.error();
    }
}

TEST(DesktopPreferencesTest, PolicyFollowsTheDockFlagAndMainsVisibility) {
    struct Case {
        bool dock;
        std::optional<bool> main_visible;  // nullopt: no main window
        platform::ActivationPolicy policy;
    };
    const Case cases[] = {
        {true, true, platform::ActivationPolicy::Regular},
        {true, false, platform::ActivationPolicy::Accessory},
        {true, std::nullopt, platform::ActivationPolicy::Accessory},
        {false, true, platform::ActivationPolicy::Accessory},
        {false, false, platform::ActivationPolicy::Accessory},
    };
    for (const auto& c : cases) {
        platform::fake::FakePlatform fake;
        if (c.main_visible)
            fake.set_window("main", platform::fake::FakeWindow{.visible = *c.main_visible});
        else
            fake.set_window("main", std::nullopt);
        DesktopState state;
        NativeDesktopPreferences p;
        p.showInTaskbarDock = c.dock;
        // Twice: the same preferences sent again leave the same state.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(update_desktop_preferences(state, fake, p).ok());
        EXPECT_EQ(fake.policy(), c.policy);
        // The taskbar flag follows the dock flag alone. With the dock on and the window hidden,
        // the policy is Accessory while skipTaskbar stays false.
        if (c.main_visible) EXPECT_EQ(fake.windows().at("main").skipTaskbar, !c.dock);
    }
}

TEST(DesktopPreferencesTest, AFailedVisibilityQueryCountsAsHidden) {
    platform::fake::FakePlatform fake;
    // The failing query must not fail the update: the call still returns ok, and the policy ends
    // up as it does for a hidden window.
    fake.fail("is_visible", "no answer");
    DesktopState state;
    ASSERT_TRUE(update_desktop_preferences(state, fake, NativeDesktopPreferences{}).ok());
    EXPECT_EQ(fake.policy(), platform::ActivationPolicy::Accessory);
}

}  // namespace
}  // namespace quorvex::shell
