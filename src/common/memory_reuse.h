// Image buffers run to tens of MB per photo. The allocator maps blocks that large afresh
// for every allocation and unmaps them on free, so every image pays one page fault per
// 4 KiB on first touch; on a virtual machine that costs more than decoding the photo.
// Keeping freed blocks for the next image avoids it; the free memory goes back to the
// system once a batch is over.
#pragma once

namespace quorvex::memory {

// Large freed blocks stay with the allocator for reuse. Idempotent, any thread.
void reuse_large_blocks();

// Returns the allocator's free memory to the system (after a batch).
void give_back_free_memory();

}  // namespace quorvex::memory
