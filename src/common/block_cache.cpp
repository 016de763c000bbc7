/*
 * Keeps freed blocks in an array ordered by age and hands them out by best fit. A caller tries
 * take() first; on null it calls make_room(), allocates, and reports the block through
 * allocated(). Frees go to keep(), or to freed() when they bypass the cache.
 */
#include "common/block_cache.h"

#include <algorithm>
#include <cstring>

namespace quorvex::memory {

void BlockCache::remove(std::size_t i) {
    kept_bytes_ -= slots_[i].usable;
    std::memmove(&slots_[i], &slots_[i + 1], (count_ - i - 1) * sizeof(Slot));
    --count_;
}

void* BlockCache::take(std::size_t size, std::size_t* usable) {
    // A request for 800 bytes accepts blocks of 800 to 900.
    const std::size_t most = size + size / 8;
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
        const std::size_t u = slots_[i].usable;
        if (u >= size && u <= most && (best == count_ || u < slots_[best].usable)) best = i;
    }
    if (best == count_) return nullptr;
    void* block = slots_[best].block;
    const std::size_t u = slots_[best].usable;
    if (usable) *usable = u;
    remove(best);
    allocated(u);
    return block;
}

void BlockCache::make_room(std::size_t size, Release release) {
    // With 60 in use, 30 kept and a peak of 100, a request for 20 evicts until at most 20 stay
    // kept.
    while (count_ > 0 && in_use_ + kept_bytes_ + size > most_in_use_) {
        void* block = slots_[0].block;
        remove(0);
        release(block);
    }
}

void BlockCache::allocated(std::size_t usable) {
    in_use_ += usable;
    most_in_use_ = std::max(most_in_use_, in_use_);
}

void BlockCache::freed(std::size_t usable) { in_use_ -= std::min(in_use_, usable); }

bool BlockCache::keep(void* block, std::size_t usable) {
    freed(usable);
    if (count_ == kSlots) return false;
    slots_[count_++] = Slot{block, usable};
    kept_bytes_ += usable;
    return true;
}

void BlockCache::clear(Release release) {
    while (count_ > 0) {
        void* block = slots_[count_ - 1].block;
        remove(count_ - 1);
        release(block);
    }
    in_use_ = most_in_use_ = 0;
}

}  // namespace quorvex::memory
