// Large freed blocks kept for the next allocation of about their size. The blocks in use
// and the blocks kept together never exceed the most the blocks in use alone have reached:
// an allocation the cache cannot serve first lets go of the oldest kept blocks until it
// fits under that mark. Not thread-safe; the caller locks.
#pragma once

#include <cstddef>

namespace quorvex::memory {

class BlockCache {
public:
    static constexpr std::size_t kSlots = 1024;

    using Release = void (*)(void*);

    constexpr BlockCache() = default;

    // A kept block of at least `size` bytes and at most an eighth more (the smallest such),
    // now in use; `*usable` gets its size. nullptr when none fits.
    void* take(std::size_t size, std::size_t* usable = nullptr);

    // Before a new block of `size` bytes that take() could not serve.
    void make_room(std::size_t size, Release release);
    // A new block of `usable` bytes is in use.
    void allocated(std::size_t usable);

    // A block in use is freed: kept (true), or false when every slot is taken and the
    // caller frees it.
    bool keep(void* block, std::size_t usable);
    // A block in use was freed elsewhere.
    void freed(std::size_t usable);

    // Every kept block to `release`; the counts start again from nothing.
    void clear(Release release);

    std::size_t kept_bytes() const { return kept_bytes_; }
    std::size_t kept_count() const { return count_; }
    std::size_t in_use_bytes() const { return in_use_; }

private:
    struct Slot {
        void* block = nullptr;
        std::size_t usable = 0;
    };
    void remove(std::size_t i);

    Slot slots_[kSlots] = {};  // oldest first
    std::size_t count_ = 0;
    std::size_t kept_bytes_ = 0;
    // A block made before counting began takes the count no lower than zero when freed.
    std::size_t in_use_ = 0;
    std::size_t most_in_use_ = 0;
};

}  // namespace quorvex::memory
