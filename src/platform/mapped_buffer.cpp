/*
 * Holds a growing run of bytes in one private anonymous mapping. Appending goes through reserve,
 * which creates the mapping on first use and later resizes it, possibly at a new address, so a
 * view taken earlier is good only until the next growth. Moving hands the mapping over and leaves
 * the source empty and reusable.
 */
#include "platform/mapped_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace quorvex::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kFirstMapping = std::size_t{64} << 10;

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

MappedBuffer::~MappedBuffer() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
}

MappedBuffer::MappedBuffer(MappedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MappedBuffer& MappedBuffer::operator=(MappedBuffer&& other) noexcept {
    if (this != &other) {
        if (data_ != nullptr) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

bool MappedBuffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return true;
    // Leaves headroom so that rounding a huge request up cannot wrap round to a small capacity.
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) return false;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Doubling keeps remaps few when many small pieces arrive. A first request for 100 bytes maps
    // 64 KiB; with 1 MiB held, a request for 3 MiB exceeds the doubled 2 MiB and is rounded up to
    // 4 MiB.
    const std::size_t wanted = std::max({bytes, capacity_ * 2, kFirstMapping});
    const std::size_t capacity = round_up(wanted, wanted >= kHugePage ? kHugePage : page);
    void* p = data_ == nullptr
                  ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping intact, so the members must not change before this
    // check.
    if (p == MAP_FAILED) return false;
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    // Only advice: without huge pages the bytes are the same, paged in 4 KiB at a time.
    if (capacity_ >= kHugePage) (void)::madvise(data_, capacity_, MADV_HUGEPAGE);
    return true;
}

bool MappedBuffer::append(const void* data, std::size_t n) {
    if (n == 0) return true;
    // Subtracting tests the sum for overflow without computing it.
    if (n > std::numeric_limits<std::size_t>::max() - size_ || !reserve(size_ + n)) return false;
    std::memcpy(data_ + size_, data, n);
    size_ += n;
    return true;
}

}  // namespace quorvex::platform
