// Drawing of the cover picture: a canvas with optional background colour and image, and on
// it the source cut to a rounded square with an optional border and a soft drop shadow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "engine/pixels/pixel.h"

namespace quorvex::mcp {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Cover {
    engine::PixelImage canvas;  // RGBA8
    bool transparent = true;
};

// Option readers over the cover configuration object. config_u32: a JSON number standing
// for an integer (integral_number, so 1920.0 is 1920) within 32 bits, or a string of
// decimal digits; absent or of another kind, the fallback; a number with a fraction or
// outside 0..2^32-1, nullopt (refused by the caller, never read as the fallback).
std::optional<std::uint32_t> config_u32(const json::Value& config, std::string_view key, std::uint32_t fallback);
double config_number(const json::Value& config, std::string_view key, double fallback);
bool config_bool(const json::Value& config, std::string_view key);
double crop_number(const json::Value& config, std::string_view key, double fallback);
Result<Rgba> parse_color(std::string_view text);

double rounded_coverage(double x, double y, double S, double r, double inset);
double crop_origin(double dim, double side, double centre);

// S x S straight-alpha RGBA8 picture of the source square (left, top, side).
Result<engine::PixelImage> sample_square_crop(const engine::PixelImage& source, std::uint32_t S,
                                              double left, double top, double side);

// Reads a whole regular file of at most `limit` bytes (open_regular_file, so a named pipe
// never blocks): open/read errors as prefix + the OS text,
// a longer file as `too_large` (checked with fstat first, never reading past limit + 1).
Result<std::string> read_bounded(const std::string& path, std::uint64_t limit, const char* prefix,
                                 const char* too_large);

// Saturating float -> integer conversion, NaN -> 0.
std::int64_t saturate_i64(double v);

// source is RGBA8.
Result<Cover> render_cover(const engine::PixelImage& source, const json::Value& config);

}  // namespace quorvex::mcp
