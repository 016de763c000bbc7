/*
 * Tests the window side of the fake platform: sizes, positions, focus, and the log that other
 * tests can compare against. Each test builds its own Harness, changes windows through the
 * platform calls or through JSON control lines, and then reads back the window record, the query
 * calls or the log. Sizes mostly go in as logical units and are kept as physical pixels, with the
 * monitor's scale between them. Faults are switched on by operation name, and a failed change is
 * logged with its error.
 */
#include <gtest/gtest.h>

#include <functional>

#include "support/fake_harness.h"

namespace quorvex::platform::fake {
namespace {

struct Harness : FakeHarness {
    // The monitor's place and size stay fixed, so tests using this differ only in scale.
    void monitor(double scale) { fake.set_monitor(MonitorFrame{0, 0, 2880, 1800, scale}); }
    // Returns a copy, which does not follow later changes: fetch the window again after changing
    // it. An unknown label throws.
    FakeWindow window(const std::string& label) { return fake.windows().at(label); }
};

// Only label and size vary. The minimum size and the flags are fixed, and the tests below count on
// them.
WindowSpec spec(const std::string& label, int w, int h) {
    WindowSpec s;
    s.label = label;
    s.page = "index.html";
    s.width = w;
    s.height = h;
    s.min_width = 246;
    s.min_height = 188;
    s.resizable = false;
    s.content_protected = true;
    s.transparent = true;
    return s;
}

// Each size is multiplied by the scale and then rounded: at 1.25 the minimum width 246 becomes
// 307.5 and then 308.
TEST(FakeGeometry, CreatedAndResizedWindowsFollowTheScale) {
    struct Case {
        double scale;
        int width, height, min_width, min_height;  // created 282 x 202, minimum 246 x 188
        double resize_w, resize_h;
        int resized_w, resized_h;
    } cases[] = {
        {1, 282, 202, 246, 188, 300, 200, 300, 200},
        {1.25, 353, 253, 308, 235, 300, 200, 375, 250},  // 352.5 and 252.5 round away from zero
        {1.5, 423, 303, 369, 282, 300, 200, 450, 300},
        {2, 564, 404, 492, 376, 64.5, 64, 129, 128},
    };
    for (const auto& c : cases) {
        Harness h;
        // Comes before create, because the new window's pixel size is worked out from the scale at
        // that moment.
        h.monitor(c.scale);
        ASSERT_TRUE(h.fake.create(spec("dropzone", 282, 202)).ok());
        auto w = h.window("dropzone");
        EXPECT_EQ(w.outerWidth, c.width) << c.scale;
        EXPECT_EQ(w.outerHeight, c.height) << c.scale;
        EXPECT_EQ(w.minWidth, c.min_width) << c.scale;
        EXPECT_EQ(w.minHeight, c.min_height) << c.scale;
        EXPECT_FALSE(w.resizable);
        EXPECT_TRUE(w.contentProtected);
        // The spec asks for a transparent window, which shows up as a background with zero alpha.
        EXPECT_EQ(w.background, (std::array<int, 4>{0, 0, 0, 0}));
        EXPECT_EQ(*h.fake.scale_factor("dropzone"), c.scale);

        // The fraction has to survive until after scaling: 64.5 at scale 2 is 129, while rounding
        // first would give 130.
        ASSERT_TRUE(h.fake.set_inner_size("dropzone", c.resize_w, c.resize_h).ok());
        auto inner = h.fake.inner_size("dropzone");
        auto outer = h.fake.outer_size("dropzone");
        EXPECT_EQ(inner->width, c.resized_w) << c.scale;
        EXPECT_EQ(inner->height, c.resized_h) << c.scale;
        // Outer and inner size agree, as the fake adds no frame around its windows.
        EXPECT_EQ(outer->width, c.resized_w) << c.scale;
        // The log holds the physical size and not the logical one that was passed in.
        EXPECT_EQ(h.fake.log_entries().back(),
                  "resize dropzone " + std::to_string(c.resized_w) + " " + std::to_string(c.resized_h));
    }
}

TEST(FakeGeometry, WithoutAMonitorTheScaleIsOne) {
    Harness h;
    h.fake.set_monitor(std::nullopt);
    ASSERT_TRUE(h.fake.create(spec("dropzone", 282, 202)).ok());
    EXPECT_EQ(*h.fake.scale_factor("dropzone"), 1.0);
    EXPECT_EQ(h.window("dropzone").outerWidth, 282);
}

TEST(FakeGeometry, ChangesAreLoggedAndRecorded) {
    Harness h;
    h.monitor(2);
    ASSERT_TRUE(h.fake.create(spec("dropzone", 282, 202)).ok());
    // Positions are already physical: 2280 is stored as it is despite the scale of 2, while the
    // logical minimum of 64 below becomes 128.
    ASSERT_TRUE(h.fake.set_position("dropzone", 2280, 1360).ok());
    ASSERT_TRUE(h.fake.set_min_inner_size("dropzone", 64, 64).ok());
    ASSERT_TRUE(h.fake.set_resizable("dropzone", true).ok());
    // This variant skips the scaling, so 128 by 129 stays as given.
    ASSERT_TRUE(h.fake.set_inner_size_physical("dropzone", 128, 129).ok());
    ASSERT_TRUE(h.fake.set_ignore_cursor_events("dropzone", true, LogicalRect{10, 10, 20.5, 20}).ok());
    ASSERT_TRUE(h.fake.set_background("dropzone", 1, 2, 3, 4).ok());
    auto log = h.fake.log_entries();
    // Skips the first entry, which comes from create, and compares only the changes, in the order
    // they were made.
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.end()),
              (std::vector<std::string>{"move dropzone 2280 1360", "min_size dropzone 128 128",
                                        "resizable dropzone true", "resize dropzone 128 129",
                                        "ignore_cursor dropzone true", "background dropzone 1 2 3 4"}));
    auto w = h.window("dropzone");
    EXPECT_EQ(*h.fake.outer_position("dropzone"), (WindowPosition{2280, 1360}));
    EXPECT_EQ(h.fake.inner_position("dropzone")->x, 2280);
    EXPECT_TRUE(w.resizable);
    EXPECT_EQ(w.ignoreCursor, true);
    // The region is kept in the units it was given in: 20.5 is neither doubled nor rounded.
    EXPECT_EQ(w.inputRegion, (std::array<double, 4>{10, 10, 20.5, 20}));
    EXPECT_EQ(w.background, (std::array<int, 4>{1, 2, 3, 4}));

    // Taking clicks again drops the kept rectangle.
    ASSERT_TRUE(h.fake.set_ignore_cursor_events("dropzone", false, LogicalRect{10, 10, 20, 20}).ok());
    EXPECT_EQ(h.window("dropzone").ignoreCursor, false);
    // The rectangle passed with false is ignored, so no region is left over.
    EXPECT_FALSE(h.window("dropzone").inputRegion);
}

TEST(FakeGeometry, EachNewOperationFailsThroughItsOp) {
    using Op = std::function<bool(FakePlatform&)>;
    struct Case {
        const char* op;
        Op call;
        const char* logged;  // nullptr: a read, not logged
    } cases[] = {
        {"resize", [](FakePlatform& f) { return f.set_inner_size("main", 10, 10).ok(); }, "resize main 10 10 failed: T"},
        {"resize", [](FakePlatform& f) { return f.set_inner_size_physical("main", 7, 8).ok(); },
         "resize main 7 8 failed: T"},
        {"min_size", [](FakePlatform& f) { return f.set_min_inner_size("main", 3, 4).ok(); },
         "min_size main 3 4 failed: T"},
        {"resizable", [](FakePlatform& f) { return f.set_resizable("main", false).ok(); },
         "resizable main false failed: T"},
        {"ignore_cursor", [](FakePlatform& f) { return f.set_ignore_cursor_events("main", true, std::nullopt).ok(); },
         "ignore_cursor main true failed: T"},
        {"background", [](FakePlatform& f) { return f.set_background("main", 0, 0, 0, 255).ok(); },
         "background main 0 0 0 255 failed: T"},
        {"outer_position", [](FakePlatform& f) { return f.outer_position("main").ok(); }, nullptr},
        {"inner_position", [](FakePlatform& f) { return f.inner_position("main").ok(); }, nullptr},
        {"inner_size", [](FakePlatform& f) { return f.inner_size("main").ok(); }, nullptr},
        {"scale", [](FakePlatform& f) { return f.scale_factor("main").ok(); }, nullptr},
        {"pointer", [](FakePlatform& f) { return f.pointer_position().ok(); }, nullptr},
        {"focused", [](FakePlatform& f) { return f.is_focused("main").ok(); }, nullptr},
    };
    for (const auto& c : cases) {
        // A new harness already has a window "main" and an empty log, so the size check below
        // counts this one call alone.
        Harness h;
        h.fake.fail(c.op, "T");
        EXPECT_FALSE(c.call(h.fake)) << c.op;
        auto log = h.fake.log_entries();
        if (c.logged != nullptr) {
            ASSERT_EQ(log.size(), 1u) << c.op;
            EXPECT_EQ(log[0], c.logged);
        } else {
            EXPECT_TRUE(log.empty()) << c.op;
        }
        // A fault stays on until it is cleared with nullopt. The call succeeding afterwards shows
        // that the fault alone had made it fail.
        h.fake.fail(c.op, std::nullopt);
        EXPECT_TRUE(c.call(h.fake)) << c.op;
    }
}

TEST(FakeGeometry, FocusMovesBetweenWindows) {
    Harness h;
    ASSERT_TRUE(h.fake.create(spec("dropzone", 282, 202)).ok());
    // No window starts with the focus here; creating one does not give it to "main".
    EXPECT_FALSE(*h.fake.is_focused("main"));
    ASSERT_TRUE(h.fake.focus("main").ok());
    EXPECT_TRUE(*h.fake.is_focused("main"));
    ASSERT_TRUE(h.fake.focus("dropzone").ok());
    // Focus is exclusive: giving it to one window takes it from the other.
    EXPECT_FALSE(*h.fake.is_focused("main"));
    EXPECT_TRUE(*h.fake.is_focused("dropzone"));
    // A failed focus moves nothing.
    h.fake.fail("focus", "no");
    EXPECT_FALSE(h.fake.focus("main").ok());
    EXPECT_TRUE(*h.fake.is_focused("dropzone"));
}

TEST(FakeGeometry, ControlLinesSetPositionScaleAndPointer) {
    Harness h;
    // No window "dropzone" was created in this test, so the control line itself has to bring it
    // into being.
    ASSERT_TRUE(h.control(R"({"fake":"window","label":"dropzone","x":-10,"y":500,"outerWidth":600,"outerHeight":400})").ok());
    ASSERT_TRUE(h.control(R"({"fake":"monitor","x":0,"y":0,"width":1600,"height":1000,"scale":1.25})").ok());
    ASSERT_TRUE(h.control(R"({"fake":"pointer","x":2320.5,"y":1400})").ok());
    EXPECT_EQ(*h.fake.outer_position("dropzone"), (WindowPosition{-10, 500}));
    // The width from the control line is physical and stays 600, although the scale was set to
    // 1.25 afterwards.
    EXPECT_EQ(h.fake.inner_size("dropzone")->width, 600);
    EXPECT_EQ(*h.fake.scale_factor("dropzone"), 1.25);
    EXPECT_EQ(h.fake.monitor_of("dropzone")->value().scale, 1.25);
    auto p = h.fake.pointer_position();
    EXPECT_EQ(p->x, 2320.5);
    EXPECT_EQ(p->y, 1400);
    // Refused are a scale that is not above zero, a coordinate that is no number, and a pointer
    // without its y.
    for (auto bad : {R"({"fake":"monitor","x":0,"y":0,"width":9,"height":9,"scale":0})",
                     R"({"fake":"monitor","x":0,"y":0,"width":9,"height":9,"scale":-1})",
                     R"({"fake":"window","label":"main","x":"a"})", R"({"fake":"pointer","x":1})"})
        EXPECT_FALSE(h.control(bad).ok()) << bad;
}

}  // namespace
}  // namespace quorvex::platform::fake
