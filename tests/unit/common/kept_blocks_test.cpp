#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "common/memory_reuse.h"

namespace quorvex::memory {
namespace {

// Above any mapping threshold the allocator may have: such a block is always a mapping of
// its own, gone from the address space once really freed. Never touched, so it costs no
// memory.
constexpr std::size_t kBlock = std::size_t(320) << 20;

// Through volatile pointers, so the compiler cannot pair and drop an allocation and its free.
void* (*volatile allocate)(std::size_t) = std::malloc;
void (*volatile release)(void*) = std::free;

bool mapped(void* block) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block) & ~(page - 1);
    unsigned char residency[8];
    return ::mincore(reinterpret_cast<void*>(start), page, residency) == 0;
}

class KeptBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QUORVEX_KEEP_BLOCKS) GTEST_SKIP() << "sanitizer builds keep nothing";
    }
};

TEST_F(KeptBlocksTest, AFreedBlockIsKeptForTheNextAllocationUntilTheLastHolderGoes) {
    void* block = nullptr;
    {
        KeptBlocks kept;
        block = allocate(kBlock);
        ASSERT_NE(block, nullptr);
        release(block);
        EXPECT_TRUE(mapped(block));
        void* again = allocate(kBlock);
        EXPECT_EQ(again, block);
        release(again);
        EXPECT_TRUE(mapped(block));
    }
    EXPECT_FALSE(mapped(block));
}

TEST_F(KeptBlocksTest, OnceEveryHolderStopsFreedBlocksGoBackAtOnceAndKeptOnesStillServe) {
    KeptBlocks batch, other;
    void* early = allocate(kBlock);
    ASSERT_NE(early, nullptr);
    release(early);  // kept, before anyone stops

    batch.stop_keeping();
    batch.stop_keeping();  // idempotent: counts once
    void* late = allocate(kBlock);
    EXPECT_EQ(late, early);  // the kept block still serves
    release(late);
    EXPECT_TRUE(mapped(late)) << "another holder still keeps";

    other.stop_keeping();
    void* last = allocate(kBlock);
    EXPECT_EQ(last, early);
    release(last);
    EXPECT_FALSE(mapped(last)) << "no holder keeps: the block goes back when freed";
}

TEST_F(KeptBlocksTest, AHolderThatStoppedNoLongerCountsOnceGone) {
    KeptBlocks lasting;
    {
        KeptBlocks stopped;
        stopped.stop_keeping();
    }
    void* block = allocate(kBlock);
    ASSERT_NE(block, nullptr);
    release(block);
    EXPECT_TRUE(mapped(block)) << "the remaining holder has not stopped";
    lasting.stop_keeping();
    void* again = allocate(kBlock);
    release(again);
    EXPECT_FALSE(mapped(again));
}

}  // namespace
}  // namespace quorvex::memory
