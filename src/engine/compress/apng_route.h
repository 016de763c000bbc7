// The APNG path of compress_image: keep the animation as APNG, rewrite losslessly or
// re-encode, and fit it under a target size (1000 bytes per KB here).
#pragma once

#include <functional>
#include <span>

#include "engine/compress/compress.h"

namespace quorvex::engine {

using ApngReencoder = std::function<Result<ByteBuffer>(std::span<const std::uint8_t> bytes, std::uint32_t sw,
                                                       std::uint32_t sh, std::uint32_t tw, std::uint32_t th,
                                                       std::uint8_t quality, bool strip_metadata)>;

inline constexpr std::uint64_t kApngInputLimit = 268'435'456;

// `reencode` is replaceable so the fitting loop can be driven without real frames.
Result<CompressOutput> compress_apng(ByteBuffer bytes, const WatcherSettings& settings,
                                     const ApngReencoder& reencode = {});

}  // namespace quorvex::engine
