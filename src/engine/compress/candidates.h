// Format candidates of a preset mode with format "keep": each candidate format is encoded
// (on its own thread when the image is not too large) and the smallest result wins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/codec/encode.h"
#include "engine/pixels/pixel.h"

namespace quorvex::engine {

struct WatcherSettings;

inline constexpr std::uint64_t kParallelPixelLimit = 24'000'000;
inline constexpr std::uint64_t kProbeMinPixels = 4'000'000;
inline constexpr const char* kCandidateThreadFailed = "智能优化编码线程异常退出";

using EncodeFn = std::function<Result<ByteBuffer>(const PixelImage&, std::string_view ext, std::uint8_t quality)>;

// The real encoder, encode_image.
EncodeFn default_encoder();
// True for what default_encoder() gives (so a path may take a shortcut around it).
bool is_default_encoder(const EncodeFn& encode);

struct CandidateContext {
    std::string_view mode;
    std::uint8_t band_quality = 0;
    std::uint64_t pixels = 0;
    const PixelImage* image = nullptr;
    EncodeFn encode;
    std::atomic<std::uint64_t> best_size{std::numeric_limits<std::uint64_t>::max()};
};

struct CandidateResult {
    ByteBuffer bytes;
    std::string ext;
};

// A result, or nothing (the encoder failed or the PNG probe gave up).
using CandidateOutcome = std::optional<CandidateResult>;

// The input's own format first, then webp, jpg, png (no jpg with transparency).
std::vector<std::string> candidate_list(std::string_view ext, bool transparency);
bool use_parallel_runner(std::size_t candidates, std::uint64_t pixels);
bool use_png_probe(std::string_view name, std::uint64_t pixels);
// True when the image has an alpha channel with at least one pixel below 255.
bool has_transparency(const PixelImage& image);

Result<CandidateOutcome> encode_candidate(CandidateContext& ctx, const std::string& name);
Result<std::vector<CandidateOutcome>> run_candidates_sequential(const std::vector<std::string>& names,
                                                                CandidateContext& ctx);
Result<std::vector<CandidateOutcome>> run_candidates_parallel(const std::vector<std::string>& names,
                                                              CandidateContext& ctx);
// The first of the shortest results; ties go to the earlier candidate.
std::optional<CandidateResult> pick_smallest_candidate(std::vector<CandidateOutcome> outcomes);

}  // namespace quorvex::engine
