// Puts one finished result on the pasteboard as one item: its bytes under its own type, a
// name record by which we know our own items, a file copy's URL for applications that
// take files, and a PNG rendition of the formats few applications read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/codec/source.h"
#include "engine/pixels/pixel.h"
#include "platform/pasteboard.h"

namespace quorvex::image_clipboard {

inline constexpr std::string_view kResultRecordTarget = "com.quorvex.image-result";
inline constexpr std::string_view kWriteRefused = "系统未能复制压缩图片";

// PNG with the codec's defaults; 8-bit layouts stay as they are, 16-bit ones are written
// big-endian, float ones as RGBA8.
Result<std::string> encode_png_bytes(const engine::PixelImage& image);

// The file name of the name record: the last component of `name` when it is a normal
// name, in lossy UTF-8; else "".
std::string result_file_name(const std::filesystem::path& name);

// Everything is prepared (copy written, rendition encoded) before the one write.
Result<void> write_result_to_pasteboard(platform::Pasteboard& board, const std::filesystem::path& name,
                                        engine::Bytes bytes);

}  // namespace quorvex::image_clipboard
