#include "lib/update_install.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvex::shell {
namespace {

using Sent = std::vector<std::optional<std::uint32_t>>;

Sent run(std::optional<std::uint64_t> size, const std::vector<std::size_t>& pieces) {
    DownloadProgress p;
    Sent sent;
    for (auto n : pieces)
        if (auto changed = p.on_piece(n, size)) sent.push_back(*changed);
    return sent;
}

TEST(DownloadProgress, PercentRule) {
    EXPECT_EQ(run(1000, {1, 9, 90, 400, 500}), (Sent{0, 1, 10, 50, 100}));
    // Pieces that leave the whole percent as it was send nothing.
    EXPECT_EQ(run(1000, {1, 1, 1, 7, 1}), (Sent{0, 1}));
    // More than announced stays at 100.
    EXPECT_EQ(run(10, {10, 5, 5}), (Sent{100}));
    // Unknown and 0 sizes send nothing at all.
    EXPECT_EQ(run(std::nullopt, {5, 5}), Sent{});
    EXPECT_EQ(run(0, {5, 5}), Sent{});
    // received * 100 saturates instead of wrapping.
    EXPECT_EQ(run(UINT64_MAX, {SIZE_MAX / 2, SIZE_MAX / 2}), (Sent{1}));
}

TEST(UpdateProgress, Messages) {
    using S = UpdateProgress::Stage;
    EXPECT_EQ(serialize_update_progress({S::downloading, 42}), R"({"stage":"downloading","percent":42})");
    EXPECT_EQ(serialize_update_progress({S::downloading, std::nullopt}), R"({"stage":"downloading","percent":null})");
    EXPECT_EQ(serialize_update_progress({S::installing, std::nullopt}), R"({"stage":"installing"})");
}

}  // namespace
}  // namespace quorvex::shell
