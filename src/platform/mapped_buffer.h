// Bytes in one anonymous mapping that grows in place (mremap): a value of unknown size that
// arrives in pieces is neither copied as it grows nor paged in more than once. A string
// grown by doubling touches about twice the final size in fresh pages, and on a virtual
// machine each fresh page costs more than the copy itself. Large mappings ask for huge
// pages, so a transfer of tens of MB takes a few dozen faults instead of thousands.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvex::platform {

class MappedBuffer {
public:
    MappedBuffer() = default;
    ~MappedBuffer();
    MappedBuffer(MappedBuffer&& other) noexcept;
    MappedBuffer& operator=(MappedBuffer&& other) noexcept;
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    // False when the system has no memory for it; the bytes held so far stay.
    bool reserve(std::size_t bytes);
    bool append(const void* data, std::size_t n);
    // Keeps the mapping for the next bytes.
    void clear() { size_ = 0; }

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quorvex::platform
