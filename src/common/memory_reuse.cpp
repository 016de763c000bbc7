#include "common/memory_reuse.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "common/block_cache.h"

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

#if QUORVEX_KEEP_BLOCKS

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace quorvex::memory {
namespace {

// Smaller blocks the allocator keeps in its own heaps once its mapping threshold has risen.
constexpr std::size_t kLargeBlock = std::size_t(32) << 20;

// Reached from malloc itself, before and after main: nothing here may allocate or need a
// constructor to run.
constinit std::atomic<int> g_holders{0};
constinit std::mutex g_lock;
constinit BlockCache g_cache;

// Holders that have stopped keeping newly freed blocks.
constinit std::atomic<int> g_stopped{0};

bool keeping() { return g_holders.load(std::memory_order_relaxed) > 0; }

// A kept block for `size` bytes, or nullptr once room is made for a new one.
void* take_large(std::size_t size) {
    std::lock_guard hold(g_lock);
    if (void* block = g_cache.take(size)) return block;
    g_cache.make_room(size, __libc_free);
    return nullptr;
}

void* counted(void* block) {
    if (!block) return block;
    const std::size_t usable = malloc_usable_size(block);
    if (usable < kLargeBlock) return block;
    std::lock_guard hold(g_lock);
    if (keeping()) g_cache.allocated(usable);
    return block;
}

void make_room(std::size_t size) {
    std::lock_guard hold(g_lock);
    g_cache.make_room(size, __libc_free);
}

// True when `block` is kept rather than freed.
bool keep_large(void* block) {
    const std::size_t usable = malloc_usable_size(block);
    if (usable < kLargeBlock) return false;
    std::lock_guard hold(g_lock);
    if (!keeping()) return false;
    if (g_stopped.load(std::memory_order_relaxed) == g_holders.load(std::memory_order_relaxed)) {
        g_cache.freed(usable);
        return false;
    }
    return g_cache.keep(block, usable);
}

// A child forked while another thread held the lock would wait for it forever.
void lock_for_fork() { g_lock.lock(); }
void unlock_after_fork() { g_lock.unlock(); }

}  // namespace

KeptBlocks::KeptBlocks() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(lock_for_fork, unlock_after_fork, unlock_after_fork); });
    g_holders.fetch_add(1);
}

KeptBlocks::~KeptBlocks() {
    std::lock_guard hold(g_lock);
    if (stopped_.load()) g_stopped.fetch_sub(1);
    if (g_holders.fetch_sub(1) == 1) g_cache.clear(__libc_free);
}

void KeptBlocks::stop_keeping() {
    if (stopped_.exchange(true)) return;
    std::lock_guard hold(g_lock);
    g_stopped.fetch_add(1);
}

}  // namespace quorvex::memory

namespace qm = quorvex::memory;

extern "C" void* malloc(std::size_t size) noexcept {
    if (size < qm::kLargeBlock || !qm::keeping()) return __libc_malloc(size);
    if (void* block = qm::take_large(size)) return block;
    return qm::counted(__libc_malloc(size));
}

extern "C" void free(void* block) noexcept {
    if (block && qm::keeping() && qm::keep_large(block)) return;
    __libc_free(block);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total) || total < qm::kLargeBlock || !qm::keeping())
        return __libc_calloc(count, size);
    if (void* block = qm::take_large(total)) return std::memset(block, 0, total);
    return qm::counted(__libc_calloc(count, size));
}

extern "C" void* realloc(void* block, std::size_t size) noexcept {
    if (!qm::keeping()) return __libc_realloc(block, size);
    const std::size_t old_usable = block ? malloc_usable_size(block) : 0;
    if (size >= qm::kLargeBlock) qm::make_room(size);
    void* moved = __libc_realloc(block, size);
    if (!moved && size != 0) return moved;  // the old block stays as it was
    if (old_usable >= qm::kLargeBlock) {
        std::lock_guard hold(qm::g_lock);
        qm::g_cache.freed(old_usable);
    }
    return qm::counted(moved);
}

// The aligned forms are counted too, so that no block in use goes unseen.
extern "C" void* memalign(std::size_t alignment, std::size_t size) noexcept {
    if (size < qm::kLargeBlock || !qm::keeping()) return __libc_memalign(alignment, size);
    qm::make_room(size);
    return qm::counted(__libc_memalign(alignment, size));
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    return memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
    const int saved = errno;
    void* block = memalign(alignment, size);
    if (!block) {
        errno = saved;
        return ENOMEM;
    }
    *out = block;
    return 0;
}

#else

namespace quorvex::memory {
KeptBlocks::KeptBlocks() = default;
KeptBlocks::~KeptBlocks() = default;
void KeptBlocks::stop_keeping() { stopped_ = true; }
}  // namespace quorvex::memory

#endif
