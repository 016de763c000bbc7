// Image buffers run to tens of MB per photo. The allocator maps blocks that large afresh
// for every allocation and unmaps them on free, so every image pays one page fault per
// 4 KiB on first touch; on a virtual machine that costs more than decoding the photo.
// Keeping freed blocks for the next image avoids it; the free memory goes back to the
// system once a batch is over.
#pragma once

#include <atomic>

// The sanitizers bring their own allocator: their builds keep no blocks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEX_KEEP_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUORVEX_KEEP_BLOCKS 0
#endif
#endif
#ifndef QUORVEX_KEEP_BLOCKS
#define QUORVEX_KEEP_BLOCKS 1
#endif

namespace quorvex::memory {

// Large freed blocks stay with the allocator for reuse. Idempotent, any thread.
void reuse_large_blocks();

// Returns the allocator's free memory to the system (after a batch).
void give_back_free_memory();

// While one of these lives, blocks of 32 MiB and more that are freed are kept, as they are
// (mapped and touched), for the next allocation of about their size, whichever thread and
// library makes it: the encoders' own buffers too, which the allocator's settings cannot
// keep (above 64 MiB a worker thread's block is always mapped afresh). Blocks in use and
// kept together never exceed what the blocks in use alone have reached. The last one to go
// lets every kept block go. Sanitizer builds keep nothing.
class KeptBlocks {
public:
    KeptBlocks();
    ~KeptBlocks();
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;

    // Nothing this holder serves starts after now: blocks freed from here on go straight
    // back to the system from the thread that frees them, unless another holder still
    // keeps; the blocks already kept still serve. Idempotent.
    void stop_keeping();

private:
    std::atomic<bool> stopped_{false};
};

}  // namespace quorvex::memory
