/*
 * Reads format, stored size and orientation from a raster file without decoding its pixels.
 * read_raster_header settles the format first, then measures the image, then walks that format's
 * own structure again from the start to look for an orientation. Most damage found on that walk is
 * an error, while a missing orientation is an ordinary empty answer. The two animation queries
 * stand apart and read the header for themselves.
 */
#include "engine/codec/raster_header.h"

#include <cstring>
#include <vector>

#include "engine/codec/avif_read.h"
#include "engine/codec/exif.h"
#include "engine/codec/formats.h"
#include "engine/codec/jpeg_read.h"
#include "engine/codec/probe.h"
#include "engine/codec/webp_read.h"

namespace quorvex::engine {

namespace {

// 1 MiB, the most that is allocated on the strength of a length field in the file.
constexpr std::uint32_t kMaxExifBlock = 1u << 20;

// An oversized block comes back empty rather than as an error, so the header can still be read; a
// source that ends inside the block fails with the given text.
Result<std::vector<std::uint8_t>> read_block(ByteSource& src, std::uint64_t at, std::uint64_t len,
                                             const char* truncated) {
    if (len > kMaxExifBlock) return std::vector<std::uint8_t>{};  // not an EXIF block we read
    std::vector<std::uint8_t> block(static_cast<std::size_t>(len));
    QV_TRY(src.read_exact(at, block.data(), block.size(), truncated));
    return block;
}

// The first "Exif" APP1 segment with an orientation, among the markers before the scan.
Result<std::optional<int>> jpeg_orientation(ByteSource& src) {
    std::optional<int> found;
    QV_TRY(walk_jpeg_segments(src, [&](std::uint8_t marker, std::uint64_t at, std::uint16_t len) -> Result<bool> {
        // 0xe1 is APP1, which also carries other data such as XMP. The walk therefore goes on past
        // an APP1 that yields no orientation and stops at the first that does.
        if (marker != 0xe1) return true;
        auto payload = read_block(src, at, len, "JPEG header is truncated");
        if (!payload) return err(payload.error());
        found = orientation_from_jpeg_app1(*payload);
        return !found;
    }));
    return found;
}

// One walk collects both facts; orientation_of uses one and png_announces_animation the other.
struct PngChunks {
    bool actl = false;
    std::optional<int> orientation;
};

// The chunks from IHDR up to the first IDAT.
Result<PngChunks> png_header_chunks(ByteSource& src) {
    constexpr const char* kTruncated = "PNG header is truncated";
    std::uint8_t b[16];
    QV_TRY(src.read_exact(0, b, 16, kTruncated));
    if (std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0) return err("Not a PNG file: bad signature");
    // The 16 bytes read are the signature, the first chunk's length and its type. IHDR data is 13
    // bytes long.
    if (be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0)
        return err("PNG file does not start with an IHDR chunk");
    PngChunks out;
    // Starts at IHDR again, so the loop steps over it like any other chunk.
    std::uint64_t at = 8;
    for (;;) {
        QV_TRY(src.read_exact(at, b, 8, kTruncated));
        const std::uint32_t len = be32(b);
        if (len > 0x7fffffffu) return err("PNG chunk length is out of range");
        const char* type = reinterpret_cast<const char*>(b + 4);
        // Tested before the bounds check below, so a file cut off inside its first IDAT still
        // gives its header facts.
        if (std::memcmp(type, "IDAT", 4) == 0) return out;
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC: IHDR at 8 leads to
        // 8 + 12 + 13 = 33. The 64-bit sum cannot wrap, as len is below 2^31.
        const std::uint64_t next = at + 12 + len;
        if (next > src.size()) return err(kTruncated);
        if (std::memcmp(type, "IEND", 4) == 0) return err("PNG file has no image data");
        if (std::memcmp(type, "acTL", 4) == 0) out.actl = true;
        if (std::memcmp(type, "eXIf", 4) == 0 && !out.orientation) {
            auto block = read_block(src, at + 8, len, kTruncated);
            if (!block) return err(block.error());
            out.orientation = orientation_from_exif(*block);
        }
        at = next;
    }
}

// The EXIF chunk of an extended (VP8X) file, wherever it sits among the chunks.
Result<std::optional<int>> webp_orientation(ByteSource& src) {
    auto header = read_webp_header(src);
    if (!header) return err(header.error());
    if (header->layout != WebpHeader::Layout::Extended) return std::optional<int>();
    std::uint8_t b[8];
    // The chunks follow "RIFF", a 4-byte size and "WEBP".
    std::uint64_t at = 12;
    while (at + 8 <= src.size()) {
        QV_TRY(src.read_exact(at, b, 8, "WebP chunk is truncated"));
        const std::uint64_t len = le32(b + 4);
        if (std::memcmp(b, "EXIF", 4) == 0) {
            auto block = read_block(src, at + 8, len, "WebP chunk is truncated");
            if (!block) return err(block.error());
            // The first EXIF chunk decides, even when it holds no orientation.
            return orientation_from_exif(*block);
        }
        // RIFF pads odd data to an even length: a chunk with len 5 takes 8 + 5 + 1 = 14 bytes.
        at += 8 + len + (len & 1);
    }
    return std::optional<int>();
}

// The Orientation tag (274) of IFD0, classic or BigTIFF.
Result<std::optional<int>> tiff_orientation(ByteSource& src) {
    constexpr const char* kTruncated = "TIFF header is truncated";
    // Sized for the largest read, a 20-byte BigTIFF entry.
    std::uint8_t b[20];
    QV_TRY(src.read_exact(0, b, 8, kTruncated));
    // The byte order is kept in a variable because b is overwritten below by the entry count and
    // the entries.
    const bool le = b[0] == 'I';
    auto u16 = [&](const std::uint8_t* p) { return le ? le16(p) : be16(p); };
    auto u32 = [&](const std::uint8_t* p) { return le ? le32(p) : be32(p); };
    auto u64 = [&](const std::uint8_t* p) {
        return le ? (std::uint64_t{le32(p + 4)} << 32 | le32(p)) : (std::uint64_t{be32(p)} << 32 | be32(p + 4));
    };
    // Version 43 marks BigTIFF, whose first directory offset is 8 bytes at offset 8 instead of 4
    // bytes at offset 4.
    const bool big = u16(b + 2) == 43;
    std::uint64_t ifd = u32(b + 4);
    if (big) {
        QV_TRY(src.read_exact(8, b + 8, 8, kTruncated));
        ifd = u64(b + 8);
    }
    // A classic entry is tag 2, type 2, count 4 and value 4 bytes; BigTIFF widens the last two to
    // 8 each. The value thus starts at byte 8 or 12.
    const std::size_t count_len = big ? 8 : 2, entry_len = big ? 20 : 12;
    QV_TRY(src.read_exact(ifd, b, count_len, kTruncated));
    const std::uint64_t count = big ? u64(b) : u16(b);
    // A classic count is 16 bits wide and always passes; this bounds the loop for the 64-bit
    // BigTIFF count.
    if (count > 65535) return err("TIFF directory is too large");
    for (std::uint64_t i = 0; i < count; ++i) {
        QV_TRY(src.read_exact(ifd + count_len + i * entry_len, b, entry_len, kTruncated));
        if (u16(b) != 274) continue;
        if (u16(b + 2) != 3) return std::optional<int>();  // not a SHORT: ignored, as the decoder does
        // A SHORT sits in the first two bytes of the value field in either byte order.
        const int v = u16(b + (big ? 12 : 8));
        if (v < 1 || v > 8) return std::optional<int>();
        return std::optional<int>(v);
    }
    return std::optional<int>();
}

Result<std::optional<int>> orientation_of(ImageFormat format, ByteSource& src) {
    switch (format) {
        case ImageFormat::Jpeg: return jpeg_orientation(src);
        case ImageFormat::Png: {
            auto chunks = png_header_chunks(src);
            if (!chunks) return err(chunks.error());
            return chunks->orientation;
        }
        case ImageFormat::WebP: return webp_orientation(src);
        case ImageFormat::Tiff: return tiff_orientation(src);
        // Other formats report none here; AVIF has already returned from read_raster_header with
        // the value from its own probe.
        default: return std::optional<int>();
    }
}

}  // namespace

Dimensions RasterHeader::displayed() const {
    // For example, 4000x3000 stored with orientation 6 is displayed as 3000x4000.
    if (orientation && *orientation >= 5) return {stored.height, stored.width};
    return stored;
}

Result<RasterHeader> read_raster_header(ByteSource& src, std::optional<ImageFormat> fallback) {
    // The signature tests reach no further than byte 12, so 16 bytes are enough, and a shorter
    // file simply offers fewer bytes to match.
    std::uint8_t lead[16];
    auto got = src.read_at(0, lead, sizeof lead);
    if (!got) return err(got.error());
    auto format = recognise_format(Bytes(lead, *got));
    // The bytes win over the fallback, so a PNG named .jpg is read as PNG. Tga can only come from
    // the fallback.
    if (!format) format = fallback;
    if (!format) return err(kUnknownFormatText);

    RasterHeader header;
    header.format = *format;
    if (*format == ImageFormat::Avif) {
        // One probe gives both the size and the orientation, so no second walk is needed.
        auto size = probe_avif(src, &header.orientation);
        if (!size) return err(size.error());
        header.stored = *size;
        return header;
    }
    auto size = probe_format(*format, src);
    if (!size) return err(size.error());
    header.stored = *size;
    auto orientation = orientation_of(*format, src);
    // A failed orientation walk fails the whole call, although the size is already known.
    if (!orientation) return err(orientation.error());
    header.orientation = *orientation;
    return header;
}

Result<RasterHeader> read_raster_header(const std::filesystem::path& path) {
    auto src = FileSource::open(path);
    if (!src) return err(src.error());
    return read_raster_header(*src, format_for_extension(path));
}

Result<bool> png_announces_animation(ByteSource& src) {
    auto chunks = png_header_chunks(src);
    if (!chunks) return err(chunks.error());
    return chunks->actl;
}

Result<bool> webp_announces_animation(ByteSource& src) {
    auto header = read_webp_header(src);
    if (!header) return err(header.error());
    return (header->flags & kWebpAnimationFlag) != 0;
}

}  // namespace quorvex::engine
