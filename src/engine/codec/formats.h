// Which files are images, their MIME types and output extensions, content tests, and
// header-only measuring.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "engine/codec/recognise.h"
#include "engine/codec/source.h"
#include "engine/pixels/dimensions.h"

namespace quorvex::engine {

// The part of the last path component after its last dot; nullopt for ".png", "..", a
// component without a dot, or an extension that is not valid UTF-8. "name." gives "".
std::optional<std::string> path_extension(const std::filesystem::path& path);

bool is_supported_image_path(const std::filesystem::path& path);
std::string mime_for_path(const std::filesystem::path& path);
// Output extension (no dot) for a format value; "keep" and unknown values keep the path's own.
std::string extension_for_mime(const std::filesystem::path& path, const std::string& format);

// HEVC-coded HEIF by its ftyp brands; AVIF is not HEIF.
bool is_heif(Bytes bytes);

// Whether the bytes hold one of the supported formats by their content: SVG, HEIF or a
// signature the recogniser names (the container formats outside the supported list are
// not). TGA has no signature: a path with a TGA extension passes on a valid TGA header.
bool is_supported_image_content(Bytes bytes, const std::filesystem::path& path);

// Size of any supported image in memory without decoding pixels (SVG, HEIF, raster).
Result<Dimensions> image_dimensions(Bytes bytes);
// The same for bytes whose file name is known, by its extension (TGA has no signature).
Result<Dimensions> image_dimensions(Bytes bytes, std::string_view extension);

// The raster decoder an extension names (ASCII case ignored); nullopt for SVG, HEIF and
// names outside the raster formats.
std::optional<ImageFormat> format_for_extension(const std::filesystem::path& path);
// Size of a raster image file from its header; the decoder is chosen by extension alone.
Result<Dimensions> image_file_dimensions(const std::filesystem::path& path);

}  // namespace quorvex::engine
