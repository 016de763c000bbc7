/*
 * Checks a growable byte buffer by appending pieces and comparing its content with a std::string
 * built alongside. The piece sizes fall on and around 64 KiB and 2 MiB and go well beyond them.
 * Further tests cover moving, clearing, and requests too large to meet, after which the old bytes
 * must still be there.
 */
#include "platform/mapped_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvex::platform {
namespace {

// Bytes that differ from one offset to the next, so a piece landing at the wrong place shows.
std::string pattern(std::size_t n, std::size_t seed) {
    std::string s(n, '\0');
    // 251 is prime, so no value repeats within 251 neighbouring offsets; seed 0 starts 0, 131, 11.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + seed) * 131 % 251);
    return s;
}

TEST(MappedBuffer, PiecesArriveIntactAcrossEveryGrowth) {
    constexpr std::size_t KiB = 1024, MiB = KiB * KiB;
    struct Case {
        const char* what;
        std::size_t reserved;
        std::vector<std::size_t> pieces;
    };
    const Case cases[] = {
        {"one byte", 0, {1}},
        {"empty pieces between", 0, {0, 3, 0, 5}},
        {"the first mapping exactly, then one more", 0, {64 * KiB, 1}},
        {"across the huge-page size", 0, {2 * MiB - 1, 2}},
        {"many transfer-sized pieces", 0, std::vector<std::size_t>(24, MiB + 7)},
        {"reserved from an announced size", 5 * MiB, {MiB, 4 * MiB, 3}},
        {"one piece larger than twice the mapping", 0, {10, 9 * MiB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MappedBuffer b;
        ASSERT_TRUE(b.reserve(c.reserved));
        EXPECT_GE(b.capacity(), c.reserved);
        std::string expected;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            // Each piece has its own seed, 0, 7, 14 and so on, so swapped pieces of equal length
            // show as well.
            const std::string piece = pattern(c.pieces[i], i * 7);
            ASSERT_TRUE(b.append(piece.data(), piece.size()));
            expected += piece;
            ASSERT_EQ(b.size(), expected.size());
        }
        // Not EXPECT_EQ, which would print megabytes on a mismatch.
        EXPECT_TRUE(b.view() == expected);
        EXPECT_GE(b.capacity(), b.size());
    }
}

TEST(MappedBuffer, MovesHandOverTheBytesAndClearKeepsTheMapping) {
    const std::string bytes = pattern(3 << 20, 1);
    MappedBuffer a;
    ASSERT_TRUE(a.append(bytes.data(), bytes.size()));

    MappedBuffer b(std::move(a));
    // Reading a here is intended: a moved-from buffer has to be empty, not merely valid.
    EXPECT_EQ(a.size(), 0u);
    EXPECT_TRUE(a.view().empty());
    EXPECT_TRUE(b.view() == bytes);

    MappedBuffer c;
    // Gives c bytes of its own, so the assignment has to replace a mapping in use.
    ASSERT_TRUE(c.append("old", 3));
    c = std::move(b);
    EXPECT_TRUE(c.view() == bytes);
    EXPECT_EQ(b.size(), 0u);

    // A buffer moved from is usable again.
    ASSERT_TRUE(a.append("x", 1));
    EXPECT_EQ(a.view(), "x");

    const std::size_t capacity = c.capacity();
    c.clear();
    EXPECT_EQ(c.size(), 0u);
    EXPECT_EQ(c.capacity(), capacity);
    ASSERT_TRUE(c.append("next", 4));
    EXPECT_EQ(c.view(), "next");
}

TEST(MappedBuffer, ARequestBeyondAnyMemoryFailsAndKeepsTheBytes) {
    MappedBuffer b;
    ASSERT_TRUE(b.append("kept", 4));
    // 2^63 where size_t has 64 bits.
    EXPECT_FALSE(b.reserve(std::size_t(-1) / 2 + 1));
    // Added to the 4 bytes held, this length wraps round to 3, so a plain check of the sum would
    // let it through.
    EXPECT_FALSE(b.append("x", std::size_t(-1)));
    EXPECT_EQ(b.view(), "kept");
}

}  // namespace
}  // namespace quorvex::platform
