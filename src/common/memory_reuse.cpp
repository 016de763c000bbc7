#include "common/memory_reuse.h"

#include <malloc.h>

#include <mutex>

namespace quorvex::memory {

namespace {
// Above the largest buffer a photo needs (a 24-MP RGBA image is 96 MB).
constexpr int kReusedBlockLimit = 256 << 20;
}  // namespace

void reuse_large_blocks() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, kReusedBlockLimit);
        mallopt(M_TRIM_THRESHOLD, kReusedBlockLimit);
    });
}

void give_back_free_memory() { malloc_trim(0); }

}  // namespace quorvex::memory
