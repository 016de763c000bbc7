/*
 * Checks where the dropzone window goes for a named corner of a monitor, in physical pixels, and
 * how fractional pixel values become integers, including values an int cannot hold.
 */
#include "lib/dropzone_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvex::shell {
namespace {

TEST(DropzoneCorner, PositionsOnAScaledMonitor) {
    // The size and the margin of 18 are scaled by 2. For bottom-right at 282 x 202, x is 2880 -
    // 564 - 36 = 2280 and y is 1800 - 404 - 36 = 1360.
    const platform::MonitorFrame retina{0, 0, 2880, 1800, 2};
    struct Case {
        const char* corner;
        platform::MonitorFrame m;
        double w, h;
        int x, y;
    } cases[] = {
        {"bottom-right", retina, 282, 202, 2280, 1360},
        {"bottom-right", retina, 300, 200, 2244, 1364},
        {"top-left", retina, 282, 202, 36, 36},
        {"top-right", retina, 282, 202, 2280, 36},
        {"bottom-left", retina, 282, 202, 36, 1360},
        // A second monitor to the right: its own origin counts.
        {"top-left", {1920, 0, 1920, 1080, 1}, 282, 202, 1938, 18},
    };
    for (const auto& c : cases) {
        auto p = dropzone_corner_position(c.corner, c.m, c.w, c.h);
        EXPECT_EQ(p.x, c.x) << c.corner;
        EXPECT_EQ(p.y, c.y) << c.corner;
    }
}

TEST(DropzoneCorner, RoundsHalfAwayFromZeroAndSaturates) {
    EXPECT_EQ(round_to_pixels(22.5), 23);  // 18 x 1.25
    EXPECT_EQ(round_to_pixels(-22.5), -23);
    EXPECT_EQ(round_to_pixels(22.49), 22);
    // NaN has no nearest integer and gives 0, while values beyond the int range stop at its ends.
    EXPECT_EQ(round_to_pixels(std::nan("")), 0);
    EXPECT_EQ(round_to_pixels(1e12), std::numeric_limits<int>::max());
    EXPECT_EQ(round_to_pixels(-1e12), std::numeric_limits<int>::min());
}

}  // namespace
}  // namespace quorvex::shell
