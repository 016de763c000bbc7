// Random-access byte input for header probes: a borrowed memory buffer or a file read
// through a small window, so a probe never needs the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "common/result.h"

namespace quorvex::engine {

using Bytes = std::span<const std::uint8_t>;

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to n bytes from offset into dst; answers how many were available.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) = 0;
    virtual std::uint64_t size() const = 0;

    // Exactly n bytes or the given error text.
    Result<void> read_exact(std::uint64_t offset, std::uint8_t* dst, std::size_t n,
                            const char* truncated_text);
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(Bytes bytes) : bytes_(bytes) {}
    Result<std::size_t> read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;
    std::uint64_t size() const override { return bytes_.size(); }

private:
    Bytes bytes_;
};

class FileSource final : public ByteSource {
public:
    static constexpr std::size_t kWindow = 8192;
    static Result<FileSource> open(const std::filesystem::path& path);
    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&&) = delete;
    ~FileSource() override;
    Result<std::size_t> read_at(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;
    std::uint64_t size() const override { return size_; }

private:
    FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size), window_(kWindow) {}
    Result<std::size_t> fill(std::uint64_t offset);
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> window_;
    std::uint64_t window_start_ = 0;
    std::size_t window_len_ = 0;
};

inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[1] << 8 | p[0]); }
inline std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

}  // namespace quorvex::engine
