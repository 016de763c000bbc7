// Still-image compression: decode, band quality, resize, format choice, encode, and the
// rules that keep the input when a result is not worth it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compress/candidates.h"
#include "engine/compress/compress.h"
#include "engine/pixels/resize.h"

namespace quorvex::engine {

inline constexpr const char* kNoCandidateResult = "没有生成可用的智能优化结果";

// The quality of a preset mode, or nullopt for the manual path.
std::optional<std::uint8_t> band_quality(std::string_view mode, std::uint8_t quality);

// Mode "auto": n < L, a saving of at least 96 bytes (256 from 32 KiB up), and at most 98 %.
bool accepted_auto(std::uint64_t n, std::uint64_t input);
bool accepted(std::string_view mode, std::uint64_t n, std::uint64_t input);

// Lower qualities to retry with: q - d for d in 4, 8, 14, 22, 32, 44, 58, 72, 99 (at least 1).
std::vector<std::uint8_t> quality_ladder(std::uint8_t q);

// The settings fields resize_target reads.
ResizeFields resize_fields(const WatcherSettings& settings);

// The manual path's output extension for an input extension.
std::string manual_extension(const std::string& ext, const WatcherSettings& settings);
bool is_jpeg_extension(std::string_view ext);

Result<CompressOutput> compress_raster(ByteBuffer bytes, std::string ext, const WatcherSettings& settings,
                                       const EncodeFn& encode = default_encoder());

}  // namespace quorvex::engine
