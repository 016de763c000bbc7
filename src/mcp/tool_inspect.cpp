// quorvex_inspect: size, format, dimensions and frame count of one file, read once and
// bounded; nothing is written.
#include <cstring>

#include "engine/animated_webp.h"
#include "engine/codec/gif_read.h"
#include "engine/formats.h"
#include "engine/recognise.h"
#include "engine/svg.h"
#include "engine/webp_anim.h"
#include "mcp/cover_render.h"
#include "mcp/tools.h"

namespace quorvex::mcp {

namespace {

// 268435456 is 256 * 1024 * 1024, matching the error text.
constexpr std::uint64_t kMaxImageBytes = 268435456;

// Every frame is decoded, so a broken later frame fails instead of being counted.
Result<std::uint64_t> gif_frames(engine::Bytes bytes) {
    auto reader = engine::gif::Reader::open(bytes);
    if (!reader) return err(reader.error());
    std::uint64_t n = 0;
    for (;;) {
        auto frame = reader->next_frame();
        if (!frame) return err(frame.error());
        // The reader signals the end with a successful result that holds no frame, so n is then
        // the full count.
        if (!*frame) return n;
        ++n;
    }
}

// Reads a big-endian number: 00 00 01 00 gives 256. The bytes are widened to unsigned before
// shifting, because a top byte of 0x80 or more would not fit a signed int. The caller must make
// sure that four bytes are readable.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The frame count stored in an acTL chunk that comes before the first IDAT.
std::optional<std::uint32_t> apng_frames(engine::Bytes bytes) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The size test comes first so that memcmp never reads past a shorter file.
    if (bytes.size() < 8 || std::memcmp(bytes.data(), sig, 8) != 0) return std::nullopt;
    std::size_t pos = 8;
    // Walks the PNG chunks, each made of a 4-byte length, a 4-byte type, the data and a 4-byte
    // checksum. The condition guarantees that length and type are readable.
    while (pos + 8 <= bytes.size()) {
        const std::uint32_t len = be32(bytes.data() + pos);
        const char* type = reinterpret_cast<const char*>(bytes.data() + pos + 4);
        // Image data reached without an acTL means a still PNG; a later acTL is not looked for.
        if (std::memcmp(type, "IDAT", 4) == 0) return std::nullopt;
        if (std::memcmp(type, "acTL", 4) == 0) {
            // An acTL holds two 4-byte numbers, the frame count first. They sit at pos + 8 to pos
            // + 15, hence the need for pos + 16 bytes.
            if (len < 8 || pos + 16 > bytes.size()) return std::nullopt;
            return be32(bytes.data() + pos + 8);
        }
        // Written as subtractions so that a huge length cannot overflow a sum. The loop condition
        // keeps the first one from wrapping, and the test of len keeps the second.
        if (len > bytes.size() - pos - 8 || bytes.size() - pos - 8 - len < 4) return std::nullopt;
        // 12 covers length, type and checksum: an IHDR at 8 with 13 data bytes puts the next chunk
        // at 33.
        pos += 12 + static_cast<std::size_t>(len);
    }
    return std::nullopt;
}

Result<json::Value> inspect_tool(const json::Value& args) {
    const json::Value* p = args.is_object() ? args.find("path") : nullptr;
    if (!p || !p->is_string()) return err("path is required");
    const std::string& path = p->as_string();

    auto text = read_bounded(path, kMaxImageBytes, "", "Image exceeds 256 MB");
    if (!text) return err(text.error());
    // Only a view; the bytes belong to `text`, which has to outlive it.
    const engine::Bytes bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());

    std::string format;
    // No value means SVG, for which none of the frame branches apply and the count of 1 stands.
    std::optional<engine::ImageFormat> raster;
    if (engine::is_svg(bytes)) {
        format = "Svg";
    } else {
        raster = engine::recognise_format(bytes);
        if (!raster) return err(engine::kUnknownFormatText);
        format = engine::format_name(*raster);
    }
    auto size = engine::image_dimensions(bytes);
    if (!size) return err(size.error());

    std::uint64_t frames = 1;
    if (raster == engine::ImageFormat::Gif) {
        auto n = gif_frames(bytes);
        if (!n) return err(n.error());
        frames = *n;
    } else if (raster && engine::is_animated_webp(bytes)) {
        auto animation = engine::decode_animated_webp(bytes);
        if (!animation) return err(animation.error());
        frames = animation->frames.size();
    } else if (raster) {
        // The count is taken as stored, without decoding the frames, unlike the GIF and WebP
        // branches. Without a usable acTL it remains 1.
        if (auto n = apng_frames(bytes)) frames = *n;
    }

    // Two frames or more make a file animated, so an APNG that declares one frame is reported as
    // still.
    return json::Value(json::Object{{"animated", frames >= 2},
                        {"bytes", static_cast<std::uint64_t>(bytes.size())},
                        {"format", format},
                        {"frames", frames},
                        {"height", size->height},
                        {"path", path},
                        {"width", size->width}});
}

// Connects the tool name with the handler above.
const ToolRegistration reg("quorvex_inspect", &inspect_tool);

}  // namespace

}  // namespace quorvex::mcp
