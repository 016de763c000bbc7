// Edits of result images and saved copies: a crop scaled to an exact size and written as a
// new "{stem}-edited.png" beside the source (listed in its generated-files list), and a
// byte-for-byte copy of a result into a folder the user chose (not listed). Neither ever
// replaces a file: names come from the shared free-name walk with exclusive creation,
// under the output write lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/pixels/pixel.h"
#include "engine/pixels/resample.h"

namespace quorvex::shell {

// A crop rectangle in pixels of the decoded source and the exact size to write.
struct ImageEdit {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t outputWidth = 0;
    std::uint32_t outputHeight = 0;
};

// An object with all six keys or an array of the six values in field order.
Result<void> from_json(const json::Raw& raw, ImageEdit& out);

inline constexpr std::string_view kInvalidEditText = "裁剪范围或输出尺寸无效 / Invalid crop or output dimensions";
inline constexpr std::string_view kEditAnimationText =
    "动图暂不支持裁剪；原始动画保持不变 / Cropping animated images is not supported";
inline constexpr std::string_view kMissingImageFolderText = "Missing image folder";
inline constexpr std::string_view kInvalidResultNameText = "Invalid result filename";
inline constexpr std::uint32_t kMaxEditSide = 16384;
inline constexpr std::uint64_t kMaxEditPixels = 64'000'000;

// Every GIF (still ones too), an animated WebP, or the bytes "acTL" anywhere: crops refuse
// these so an animation is never silently flattened to one frame.
bool refused_as_animation(engine::Bytes bytes);

// Whether `edit` lies inside a w x h image and asks for a writable output size.
bool edit_fits(const ImageEdit& edit, std::uint32_t w, std::uint32_t h);

// `image` resampled to w x h through the 8-bit RGBA resampler, then narrowed back to the
// source's channels (grey stays grey, alpha stays alpha) at 8 bits per sample.
Result<engine::PixelImage> scale_keeping_channels(const engine::PixelImage& image, std::uint32_t w,
                                                  std::uint32_t h, engine::Filter filter);

// The pixels of a crop-and-scale: the rectangle as decoded when the size stays, else
// Lanczos3 (every channel on its own) at 8 bits in the source's channel layout.
Result<engine::PixelImage> render_image_edit(const engine::PixelImage& image, const ImageEdit& edit);

// A PNG of `image` in its own layout: grey, grey+alpha, RGB and RGBA at 8 bits; the 16-bit
// layouts at 16; float layouts as 16-bit samples (clamped to 0..1). Default deflate level,
// adaptive row filter.
Result<std::vector<std::uint8_t>> encode_png_keeping_layout(const engine::PixelImage& image);

// "{stem}-edited.png" for a source file name; the stem is "image" when the name has none
// or it is not UTF-8.
std::string edited_file_name(const std::filesystem::path& source);

// Reads, checks, crops, scales and encodes `source`, then writes the PNG under a free name
// in the source's folder and records it; a file that cannot be written or recorded
// completely is removed again. Answers the new file. Blocking.
Result<std::filesystem::path> write_image_edit(const std::filesystem::path& source, const ImageEdit& edit);
// The same, answering the path as text (lossy UTF-8).
Result<std::string> apply_image_edit(const std::filesystem::path& source, const ImageEdit& edit);
// apply_image_edit as one blocking job of the runtime, its failure as text.
Result<std::filesystem::path> run_floating_edit(const std::filesystem::path& source, const ImageEdit& edit);

// The last component of `path` as Rust's file_name would see it ("a/b/." gives "b"); empty
// for "/", "." and a path ending in "..".
std::string last_path_name(std::string_view path);

// Copies `path` in pieces into `folder` (created when missing) under a free form of its
// file name. A copy that fails is removed. Answers the copy's path (lossy UTF-8). Blocking.
Result<std::string> copy_result_to_folder(std::string_view path, const std::filesystem::path& folder);

}  // namespace quorvex::shell
