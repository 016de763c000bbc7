/*
 * Collects PNG bytes in memory and refuses to grow once their estimated size reaches the best so
 * far, until rows_done turns the check off; probe_png tells that refusal from a real encoder
 * failure by aborted().
 */
#include "png_candidate/budget_writer.h"

#include "engine/codec/image_writers.h"

namespace quorvex::png_candidate {

std::uint64_t BudgetWriter::estimate(std::uint64_t end) {
    // With end = 131072 the allowance is 2 * 12 + 24 = 48, leaving 131024.
    const std::uint64_t allowance = (end / 65536) * 12 + 24;
    return end > allowance ? end - allowance : 0;
}

Result<void> BudgetWriter::write(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    if (checking_) {
        const std::uint64_t end = buffer_.size() + static_cast<std::uint64_t>(size);
        // A tie is refused too, before any of the new bytes are buffered.
        if (estimate(end) >= best_.load(std::memory_order_relaxed)) {
            aborted_ = true;
            return err(kAlreadyLarger);
        }
        written_ = end;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return {};
}

Result<ProbeOutcome> probe_png(const engine::PixelImage& image, std::uint8_t quality,
                               const std::atomic<std::uint64_t>& best) {
    BudgetWriter writer(best);
    auto r = engine::write_png_image(writer, image, quality);
    if (r.ok()) return ProbeOutcome::completed;
    if (writer.aborted()) return ProbeOutcome::gave_up;
    return err(r.error());
}

}  // namespace quorvex::png_candidate
