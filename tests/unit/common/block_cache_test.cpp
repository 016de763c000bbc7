#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/block_cache.h"

namespace quorvex::memory {
namespace {

constexpr std::size_t MB = std::size_t(1) << 20;

std::vector<void*> g_released;
void record_release(void* block) { g_released.push_back(block); }

void* fake(std::uintptr_t n) { return reinterpret_cast<void*>(n * 4096); }

class BlockCacheTest : public ::testing::Test {
protected:
    void SetUp() override { g_released.clear(); }
    BlockCache cache;  // 16 KiB: fine on the fixture
};

TEST_F(BlockCacheTest, ServesTheSmallestKeptBlockWithinAnEighthOfTheSize) {
    cache.allocated(100 * MB);
    cache.allocated(90 * MB);
    cache.allocated(60 * MB);
    ASSERT_TRUE(cache.keep(fake(1), 100 * MB));
    ASSERT_TRUE(cache.keep(fake(2), 90 * MB));
    ASSERT_TRUE(cache.keep(fake(3), 60 * MB));
    EXPECT_EQ(cache.take(95 * MB), fake(1));  // 90 is too small, 100 within an eighth
    std::size_t usable = 0;
    EXPECT_EQ(cache.take(85 * MB, &usable), fake(2));
    EXPECT_EQ(usable, 90 * MB);
    EXPECT_EQ(cache.take(50 * MB), nullptr);  // 60 is more than an eighth above
    EXPECT_EQ(cache.take(60 * MB), fake(3));
    EXPECT_EQ(cache.kept_count(), 0u);
    EXPECT_EQ(cache.in_use_bytes(), 250 * MB);
    EXPECT_TRUE(g_released.empty());
}

// Images of a batch: each allocates its blocks, then frees them all. Whatever the sizes,
// in use plus kept stays under the most ever in use; images of one size reuse every block.
TEST_F(BlockCacheTest, KeepsNoMoreThanTheBlocksInUseHaveNeeded) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::size_t>> images;  // block sizes in MB, in allocation order
        std::size_t new_blocks;                         // blocks not served from the cache
    };
    const std::vector<std::size_t> photo = {3, 12, 12, 12, 144, 5, 2, 72, 39, 35, 6, 16, 2, 2, 39};
    const std::vector<std::size_t> small = {1, 4, 4, 4, 40, 2, 1, 20, 10};
    const std::vector<Case> cases = {
        {"one size", {photo, photo, photo}, photo.size()},
        {"smaller after larger", {photo, small, photo}, 0},
        {"larger after smaller", {small, photo, small, photo}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockCache cache;
        std::uintptr_t next = 1;
        std::size_t made = 0, in_use = 0, most_in_use = 0;
        for (const auto& image : c.images) {
            std::vector<std::pair<void*, std::size_t>> live;
            for (std::size_t mb : image) {
                std::size_t usable = mb * MB;
                void* block = cache.take(mb * MB, &usable);
                if (!block) {
                    cache.make_room(mb * MB, record_release);
                    block = fake(next++);
                    cache.allocated(usable);
                    ++made;
                }
                live.emplace_back(block, usable);
                in_use += usable;
                most_in_use = std::max(most_in_use, in_use);
                EXPECT_LE(in_use + cache.kept_bytes(), most_in_use);
            }
            for (const auto& [block, usable] : live) ASSERT_TRUE(cache.keep(block, usable));
            in_use = 0;
            EXPECT_EQ(cache.in_use_bytes(), 0u);
            EXPECT_LE(cache.kept_bytes(), most_in_use);
        }
        if (c.new_blocks) {
            EXPECT_EQ(made, c.new_blocks);
        }
        cache.clear(record_release);
        EXPECT_EQ(cache.kept_count(), 0u);
        EXPECT_EQ(cache.kept_bytes(), 0u);
        EXPECT_EQ(g_released.size(), made);  // every block made went back exactly once
        std::sort(g_released.begin(), g_released.end());
        EXPECT_EQ(std::adjacent_find(g_released.begin(), g_released.end()), g_released.end());
        g_released.clear();
    }
}

TEST_F(BlockCacheTest, AFullCacheRefusesAndClearStartsTheCountsAgain) {
    for (std::size_t i = 0; i < BlockCache::kSlots; ++i) cache.allocated(MB);
    for (std::size_t i = 0; i < BlockCache::kSlots; ++i) ASSERT_TRUE(cache.keep(fake(i + 1), MB));
    cache.allocated(MB);
    EXPECT_FALSE(cache.keep(fake(BlockCache::kSlots + 1), MB));
    EXPECT_EQ(cache.in_use_bytes(), 0u);  // counted as freed: the caller frees it
    cache.clear(record_release);
    EXPECT_EQ(g_released.size(), BlockCache::kSlots);
    // A fresh count: nothing has been in use, so a new block leaves nothing kept beside it.
    cache.allocated(MB);
    ASSERT_TRUE(cache.keep(fake(1), MB));
    cache.make_room(2 * MB, record_release);
    EXPECT_EQ(cache.kept_count(), 0u);
}

}  // namespace
}  // namespace quorvex::memory
