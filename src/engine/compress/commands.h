// What the in-memory compression commands do: one image (or animation) in, one
// CompressResult out, through compress_image; nothing touches the disk. The result's bytes
// become base64 only in the answers that carry them as text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "engine/codec/encode.h"
#include "engine/compress/settings.h"

namespace quorvex::engine {

inline constexpr std::uint64_t kInMemoryInputLimit = 268'435'456;
// The refusal of an input past that limit, in memory or read from a file.
inline constexpr std::string_view kInputTooLargeText = "图片为空或超过 256 MB";

// A whole source image file for the engine: refused with kInputTooLargeText, before
// anything is read, when it holds more than the input limit; otherwise the system's error
// text of a failing open or read.
Result<ByteBuffer> read_image_file(const std::filesystem::path& path);
// The same for a file already open (its descriptor is read from where it stands).
Result<ByteBuffer> read_image_fd(int fd);

struct CompressResult {
    ByteBuffer data;
    std::string mimeType;
    std::string extension;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool keptOriginal = false;
};

// Compact, keys in the order data (base64), mimeType, extension, width, height, keptOriginal.
std::string write_compress_result(const CompressResult& result);
// The same with the key `url` in place of `data`.
std::string write_compress_result_at(const CompressResult& result, std::string_view url);

Result<CompressResult> compress_image_payload(ByteBuffer bytes, std::string_view file_name,
                                              const QuickCompressSettings& settings);
Result<CompressResult> compress_animation_payload(ByteBuffer bytes, std::string_view file_name,
                                                  const QuickCompressSettings& settings);

struct NativeImageWatermark;
struct NativeAnimationWatermark;
// A still image resized by the settings, watermarked, then encoded (APNG and animated WebP
// refused).
Result<CompressResult> compress_image_with_watermark_payload(ByteBuffer bytes, std::string_view file_name,
                                                             const QuickCompressSettings& settings,
                                                             const NativeImageWatermark& mark);
// A GIF or animated WebP with the mark on every frame, as GIF or animated WebP.
Result<CompressResult> compress_animation_with_watermark_payload(ByteBuffer bytes, std::string_view file_name,
                                                                 const QuickCompressSettings& settings,
                                                                 const NativeAnimationWatermark& mark);

// The extension of a file name's last component, ASCII lower case; "" for none.
std::string lower_name_extension(std::string_view file_name);

// Standard base64 decoding with the command's prefix before the decoder's description.
Result<ByteBuffer> decode_base64_argument(std::string_view text, std::string_view prefix);

}  // namespace quorvex::engine
