// Target-size search: steps down a ladder of scales at a very low quality until one can
// reach the target, then searches the highest quality that still fits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/compress/compress.h"

namespace quorvex::engine {

struct SearchContext {
    const WatcherSettings* base = nullptr;  // the caller's settings with targetSizeKb 0
    double scale = 100;
    std::optional<std::string> format_override;
    const ByteBuffer* input = nullptr;
    std::string ext;
};

using AttemptFn = std::function<Result<CompressOutput>(const SearchContext&, std::uint8_t quality)>;

// compress_raster in mode "manual" without preventLarger, at the context's scale and format.
Result<CompressOutput> compress_at_quality(const SearchContext& ctx, std::uint8_t quality);

std::vector<double> search_scales(double scale);
// Keeps the first result's format when the caller let a preset mode choose it.
std::optional<std::string> search_format_override(const WatcherSettings& caller, const std::string& first_ext);

Result<CompressOutput> target_size_search(const ByteBuffer& input, const std::string& ext,
                                          const WatcherSettings& caller, const WatcherSettings& base,
                                          std::uint64_t target, CompressOutput first,
                                          const AttemptFn& attempt = compress_at_quality);

}  // namespace quorvex::engine
