/*
 * Finds the width and height of DDS, farbfeld, Radiance HDR and OpenEXR images from their headers
 * alone, without reading pixels. Each probe checks the signature first and ends by passing the
 * sizes it found to checked_dimensions. DDS and farbfeld keep them at fixed offsets, while the
 * other two need a walk through a header of variable length, with `at` carrying the position from
 * one read to the next. Caps on name and line lengths and on the number of entries bound that walk
 * on malformed input.
 */
#include "engine/codec/header_only.h"

#include <cstring>
#include <string>

namespace quorvex::engine {

Result<Dimensions> probe_dds(ByteSource& src) {
    std::uint8_t b[20];
    QV_TRY(src.read_exact(0, b, 20, "DDS header is truncated"));
    if (std::memcmp(b, "DDS ", 4) != 0) return err("Not a DDS file: bad signature");
    if (le32(b + 4) != 124) return err("DDS header has an invalid size");
    // Height is stored at offset 12, before width at 16, so the later field is passed first.
    return checked_dimensions(le32(b + 16), le32(b + 12));
}

Result<Dimensions> probe_farbfeld(ByteSource& src) {
    std::uint8_t b[16];
    QV_TRY(src.read_exact(0, b, 16, "farbfeld header is truncated"));
    if (std::memcmp(b, "farbfeld", 8) != 0) return err("Not a farbfeld file: bad signature");
    return checked_dimensions(be32(b + 8), be32(b + 12));
}

namespace {

// Reads one '\n'-terminated line of at most max bytes starting at `at`.
Result<std::string> read_line(ByteSource& src, std::uint64_t& at, std::size_t max) {
    // Leaves `at` just past the newline, so that the next call starts on the following line. The
    // newline is dropped, and a line of exactly `max` bytes is still accepted.
    std::string line;
    for (;;) {
        std::uint8_t c;
        QV_TRY(src.read_exact(at, &c, 1, "Radiance HDR header is truncated"));
        ++at;
        if (c == '\n') return line;
        if (line.size() >= max) return err("Radiance HDR header line is too long");
        line.push_back(static_cast<char>(c));
    }
}

// Parses one sign, axis letter and number, and leaves `p` after the digits so a second call reads
// the other axis. The terminating zero of the string fails every test here, which stops the scan
// at the end.
bool parse_axis(const char*& p, char& axis, std::uint64_t& value) {
    while (*p == ' ') ++p;
    if (*p != '+' && *p != '-') return false;
    ++p;
    if (*p != 'X' && *p != 'Y') return false;
    axis = *p++;
    if (*p != ' ') return false;
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
        // Testing after each digit keeps the value within 32 bits, so the next multiplication by
        // 10 cannot overflow 64 bits however many digits follow.
        if (value > 0xffffffffu) return false;
    }
    return true;
}

}  // namespace

Result<Dimensions> probe_hdr(ByteSource& src) {
    std::uint64_t at = 0;
    auto first = read_line(src, at, 256);
    if (!first) return err(first.error());
    if (first->rfind("#?RADIANCE", 0) != 0) return err("Not a Radiance HDR file: bad signature");
    for (int lines = 0;; ++lines) {
        if (lines > 4096) return err("Radiance HDR header is too long");
        auto line = read_line(src, at, 4096);
        if (!line) return err(line.error());
        // Header variables are skipped unread; the first blank line ends them and the resolution
        // line comes next.
        if (!line->empty()) continue;
        auto res = read_line(src, at, 256);
        if (!res) return err(res.error());
        const char* p = res->c_str();
        char a1, a2;
        std::uint64_t v1, v2;
        // The order matters: the second parse continues where the first left `p`. Naming the same
        // axis twice is refused.
        if (!parse_axis(p, a1, v1) || !parse_axis(p, a2, v2) || a1 == a2)
            return err("Radiance HDR header has an invalid resolution line");
        // For "-Y 512 +X 768" a1 is Y, v1 is 512 and v2 is 768, giving width 768 and height 512.
        // The signs give only the scan direction and do not affect the size.
        return a1 == 'Y' ? checked_dimensions(v2, v1) : checked_dimensions(v1, v2);
    }
}

Result<Dimensions> probe_openexr(ByteSource& src) {
    constexpr const char* kTruncated = "OpenEXR header is truncated";
    std::uint8_t b[16];
    QV_TRY(src.read_exact(0, b, 8, kTruncated));
    if (std::memcmp(b, "\x76\x2f\x31\x01", 4) != 0) return err("Not an OpenEXR file: bad signature");
    // This is the long-names flag, bit 0x400 of the little-endian version word, seen in its second
    // byte.
    const bool long_names = (b[5] & 0x04) != 0;
    const std::size_t max_name = long_names ? 255 : 31;
    std::uint64_t at = 8;
    auto read_name = [&](std::string& out) -> Result<void> {
        out.clear();
        for (;;) {
            std::uint8_t c;
            QV_TRY(src.read_exact(at++, &c, 1, kTruncated));
            if (c == 0) return {};
            if (out.size() >= max_name) return err("OpenEXR attribute name is too long");
            out.push_back(static_cast<char>(c));
        }
    };
    std::string name, type;
    for (int n = 0; n < 100000; ++n) {
        QV_TRY(read_name(name));
        // An empty name is the zero byte that closes the header.
        if (name.empty()) return err("OpenEXR header has no dataWindow attribute");
        QV_TRY(read_name(type));
        QV_TRY(src.read_exact(at, b, 4, kTruncated));
        const std::uint32_t size = le32(b);
        at += 4;
        if (name == "dataWindow") {
            if (type != "box2i" || size != 16) return err("OpenEXR dataWindow attribute is invalid");
            QV_TRY(src.read_exact(at, b, 16, kTruncated));
            const auto x0 = static_cast<std::int32_t>(le32(b)), y0 = static_cast<std::int32_t>(le32(b + 4));
            const auto x1 = static_cast<std::int32_t>(le32(b + 8)), y1 = static_cast<std::int32_t>(le32(b + 12));
            if (x1 < x0 || y1 < y0) return err("OpenEXR dataWindow attribute is invalid");
            // Both corners are inclusive, so x from 0 to 1919 is 1920 wide. The subtraction is
            // done in 64 bits because the span of two 32-bit values may not fit in 32.
            return checked_dimensions(std::int64_t{x1} - x0 + 1, std::int64_t{y1} - y0 + 1);
        }
        // Steps over the value of an attribute that is not needed, to the next name.
        at += size;
    }
    return err("OpenEXR header has too many attributes");
}

}  // namespace quorvex::engine
