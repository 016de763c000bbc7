// The byte sink of the PNG probe: refuses to grow past the best size another candidate
// already reached, so a hopeless PNG candidate stops early.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/codec/png_write.h"
#include "engine/pixels/pixel.h"

namespace quorvex::png_candidate {

inline constexpr const char* kAlreadyLarger = "PNG candidate is already larger";

class BudgetWriter final : public engine::png::ByteSink {
public:
    explicit BudgetWriter(const std::atomic<std::uint64_t>& best) : best_(best) {}

    Result<void> write(const std::uint8_t* data, std::size_t size) override;
    void rows_done() override { checking_ = false; }

    // Bytes written less the allowance for the deflate stream still in flight.
    static std::uint64_t estimate(std::uint64_t end);

    bool aborted() const { return aborted_; }
    std::uint64_t written() const { return written_; }
    const std::vector<std::uint8_t>& bytes() const { return buffer_; }

private:
    const std::atomic<std::uint64_t>& best_;
    std::vector<std::uint8_t> buffer_;
    bool checking_ = true;
    bool aborted_ = false;
    std::uint64_t written_ = 0;
};

enum class ProbeOutcome { completed, gave_up };

// Writes the PNG that encode_image writes for "png" at `quality` into a BudgetWriter.
// A refusal is `gave_up`; any other encoder failure is its text.
Result<ProbeOutcome> probe_png(const engine::PixelImage& image, std::uint8_t quality,
                               const std::atomic<std::uint64_t>& best);

}  // namespace quorvex::png_candidate
