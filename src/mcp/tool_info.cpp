// quorvex_inspect: size, format, dimensions and frame count of one file, read once and
// bounded; nothing is written.

#include "apng/apng.h"
#include "engine/animation/animated_webp.h"
#include "engine/animation/webp_anim.h"
#include "engine/codec/formats.h"
#include "engine/codec/gif_read.h"
#include "engine/codec/recognise.h"
#include "engine/svg/svg.h"
#include "mcp/cover_render.h"
#include "mcp/tools.h"

namespace quorvex::mcp {

namespace {

// 256 * 1024 * 1024 bytes, the limit named in the error text.
constexpr std::uint64_t kMaxImageBytes = 268435456;

// Every frame is decoded, so a broken later frame fails instead of being counted.
Result<std::uint64_t> gif_frames(engine::Bytes bytes) {
    auto reader = engine::gif::Reader::open(bytes);
    if (!reader) return err(reader.error());
    std::uint64_t n = 0;
    for (;;) {
        auto frame = reader->next_frame();
        if (!frame) return err(frame.error());
        // A good result holding no frame marks the end of the file, as opposed to a failed result,
        // which is a broken frame.
        if (!*frame) return n;
        ++n;
    }
}

// Reads only: a cancelled inspection simply has its answer dropped.
Result<json::Value> inspect_tool(const json::Value& args, const ToolContext&) {
    const json::Value* p = args.is_object() ? args.find("path") : nullptr;
    if (!p || !p->is_string()) return err("path is required");
    const std::string& path = p->as_string();

    auto text = read_bounded(path, kMaxImageBytes, "", "Image exceeds 256 MB");
    if (!text) return err(text.error());
    // A view into `text`, which must stay alive for all the checks below.
    const engine::Bytes bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());

    // A path without an extension passes an empty one on; the extension goes along with the bytes
    // to both recognition and the size lookup.
    const std::string ext = engine::path_extension(path).value_or("");
    std::string format;
    // Stays empty for an SVG, which makes every frame-counting branch below false and leaves the
    // count at 1.
    std::optional<engine::ImageFormat> raster;
    if (engine::is_svg(bytes)) {
        format = "Svg";
    } else {
        raster = engine::recognise_format(bytes, ext);
        if (!raster) return err(engine::kUnknownFormatText);
        format = engine::format_name(*raster);
    }
    auto size = engine::image_dimensions(bytes, ext);
    if (!size) return err(size.error());

    std::uint64_t frames = 1;
    if (raster == engine::ImageFormat::Gif) {
        auto n = gif_frames(bytes);
        if (!n) return err(n.error());
        frames = *n;
    } else if (raster && engine::is_animated_webp(bytes)) {
        // The whole animation is decoded to get its count, so a file that fails to decode gives an
        // error instead of a number.
        auto animation = engine::decode_animated_webp(bytes);
        if (!animation) return err(animation.error());
        frames = animation->frames.size();
    } else if (raster) {
        // An empty result leaves the count at 1, the still-image case.
        if (auto n = apng::is_apng(bytes)) frames = *n;
    }

    // Animated follows from the count alone: a GIF with a single frame is reported as not
    // animated.
    return json::Value(json::Object{{"animated", frames >= 2},
                        {"bytes", static_cast<std::uint64_t>(bytes.size())},
                        {"format", format},
                        {"frames", frames},
                        {"height", size->height},
                        {"path", path},
                        {"width", size->width}});
}

// Ties the tool name to inspect_tool, which is not called directly here.
const ToolRegistration reg("quorvex_inspect", &inspect_tool);

}  // namespace

}  // namespace quorvex::mcp
