/*
 * Reads JPEG files in two ways: a walk over the marker segments that finds the dimensions without
 * decoding, and a full decode through libjpeg into grey or RGB rows. The decode reads the header,
 * picks the output colour space, takes the ICC profile and checks the size before it allocates
 * pixels, then goes row by row. A library error jumps back to the setjmp in run, which turns it
 * into an error text for decode_jpeg.
 */
#include "engine/codec/jpeg_read.h"

#include <csetjmp>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "engine/codec/exif.h"
#include "engine/codec/jpeg_rows.h"

namespace quorvex::engine {

constexpr const char* kJpegTruncated = "JPEG header is truncated";

Result<void> walk_jpeg_segments(ByteSource& src, const JpegSegmentVisitor& visit) {
    std::uint8_t b[2];
    QV_TRY(src.read_exact(0, b, 2, kJpegTruncated));
    if (b[0] != 0xff || b[1] != 0xd8) return err("Not a JPEG file: starts with no SOI marker");
    std::uint64_t at = 2;
    for (;;) {
        QV_TRY(src.read_exact(at, b, 2, kJpegTruncated));
        if (b[0] != 0xff) return err("JPEG marker expected");
        std::uint8_t marker = b[1];
        at += 2;
        while (marker == 0xff) {  // fill bytes
            QV_TRY(src.read_exact(at, b, 1, kJpegTruncated));
            marker = b[0];
            ++at;
        }
        // TEM, the restart markers and a repeated SOI have no length field, so the next marker
        // follows directly.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;
        if (marker == 0xd9 || marker == 0xda) return {};
        QV_TRY(src.read_exact(at, b, 2, kJpegTruncated));
        const std::uint16_t len = be16(b);
        // The length counts its own two bytes; a smaller value would wrap around in len - 2 below.
        if (len < 2) return err("JPEG marker has a bad length");
        auto more = visit(marker, at + 2, static_cast<std::uint16_t>(len - 2));
        if (!more) return err(more.error());
        if (!*more) return {};
        // `at` still points at the length field, so a length of 17 leads past 15 payload bytes to
        // the next marker. A payload cut short shows up when that marker is read.
        at += len;
    }
}

Result<Dimensions> probe_jpeg(ByteSource& src) {
    std::optional<Dimensions> size;
    QV_TRY(walk_jpeg_segments(src, [&](std::uint8_t marker, std::uint64_t at, std::uint16_t) -> Result<bool> {
        // C4, C8 and CC lie in the frame header range but are the Huffman tables, a reserved
        // marker and the arithmetic coding conditions.
        const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                         marker != 0xcc;
        if (!sof) return true;
        std::uint8_t b[5];
        QV_TRY(src.read_exact(at, b, 5, kJpegTruncated));
        // The payload starts with the sample precision, then the height, then the width, hence the
        // swapped offsets.
        auto checked = checked_dimensions(be16(b + 3), be16(b + 1));
        if (!checked) return err(checked.error());
        size = *checked;
        return false;
    }));
    if (!size) return err("JPEG has no frame header");
    return *size;
}

std::optional<int> read_jpeg_header(jpeg_decompress_struct& cinfo, Bytes bytes) {
    // The library reads from `bytes` in place, so they must outlive the decompressor's use of
    // them.
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    return read_attached_jpeg_header(cinfo);
}

std::optional<int> read_attached_jpeg_header(jpeg_decompress_struct& cinfo) {
    // Markers are kept only if asked for before the header is read. The limit 0xffff keeps a
    // segment of any length whole.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xffff);  // the ICC profile's chunks
    jpeg_read_header(&cinfo, TRUE);
    for (auto* m = cinfo.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1) continue;
        if (auto o = orientation_from_jpeg_app1(Bytes(m->data, m->data_length))) return o;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> read_jpeg_icc_profile(jpeg_decompress_struct& cinfo) {
    JOCTET* data = nullptr;
    unsigned int len = 0;
    std::vector<std::uint8_t> icc;
    // Chunks out of sequence or missing give no profile.
    if (jpeg_read_icc_profile(&cinfo, &data, &len) && data) icc.assign(data, data + len);
    // The library allocates the joined profile with malloc and leaves it to the caller; without a
    // profile this frees null, which does nothing.
    std::free(data);
    return icc;
}

bool jpeg_data_can_hold_image(const jpeg_decompress_struct& cinfo) {
    // With a memory source the buffer holds all that follows the header, so its fill is the number
    // of bytes left.
    return jpeg_data_can_hold_image(cinfo, cinfo.src->bytes_in_buffer);
}

bool jpeg_data_can_hold_image(const jpeg_decompress_struct& cinfo, std::uint64_t bytes_left) {
    // Arithmetic coding can spend less than a bit on a block.
    if (cinfo.arith_code) return true;
    // One bit per block of 64 pixels makes 512 pixels per byte: 1000 x 1000 needs at least 1954
    // bytes. The product is taken in 64 bits, as two large sides overflow 32.
    return std::uint64_t{cinfo.image_width} * cinfo.image_height <= bytes_left * 512;
}

namespace {

// With s = 255 - ink for the colour and the black channel, the colour is s * s_k / 255.
inline std::uint8_t ink(std::uint8_t inverted, std::uint8_t inverted_k) {
    // Adding 127 rounds to nearest: 200 * 130 = 26000 gives 102, where plain division gives 101.
    return static_cast<std::uint8_t>((inverted * inverted_k + 127) / 255);
}

struct Decoder {
    jpeg_decompress_struct cinfo{};
    jpeg::Failure failure{};
    std::jmp_buf jump;
    // Set once creation has returned, so the destructor leaves a struct alone that was never set
    // up.
    bool created = false;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// All library calls live here, so a longjmp skips no C++ destructor. Objects it fills
// (out, row, text) are owned by the caller.
bool run(Decoder& d, Bytes bytes, PixelImage& out, std::vector<std::uint8_t>& row,
         std::optional<int>& orientation, ColourSource& colour, std::optional<SrgbRows>& cmyk_profile,
         std::string& text) {
    // Creating the decompressor can already raise an error, so the handler and the jump target
    // come first.
    jpeg::install_failure(d.cinfo.err, d.failure, d.jump, false);
    if (setjmp(d.jump)) {
        text = d.failure.message;
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    orientation = read_jpeg_header(d.cinfo, bytes);
    Layout layout = Layout::RGB8;
    bool cmyk = false;
    // Reading the header sets a default output space, so the choice goes between it and the start
    // of decompression. The library turns YCCK into CMYK but not CMYK into RGB; that step is done
    // per row below.
    switch (d.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: d.cinfo.out_color_space = JCS_GRAYSCALE; layout = Layout::L8; break;
        case JCS_CMYK:
        case JCS_YCCK: d.cinfo.out_color_space = JCS_CMYK; cmyk = true; break;
        default: d.cinfo.out_color_space = JCS_RGB; break;
    }
    colour.icc = read_jpeg_icc_profile(d.cinfo);
    // CMYK goes to sRGB through its profile here; without one, by the inverted-ink rule below.
    if (cmyk) {
        cmyk_profile = SrgbRows::from_cmyk(colour.icc, d.cinfo.saw_Adobe_marker);
        // The pixels leave here as sRGB, so the CMYK profile must not travel on with them.
        colour.icc.clear();
    }
    // Both checks run before decompression starts, so a huge declared size costs no pixel memory.
    if (auto ok = check_decode_size(d.cinfo.image_width, d.cinfo.image_height, layout); !ok) {
        text = ok.error();
        return false;
    }
    if (!jpeg_data_can_hold_image(d.cinfo)) {
        text = kJpegTruncatedText;
        return false;
    }
    jpeg_start_decompress(&d.cinfo);
    {
        // The result has its own scope so that it is destroyed before the row loop, where a
        // library error would jump past its destructor. The output size is valid only after the
        // start above.
        auto img = allocate_image(d.cinfo.output_width, d.cinfo.output_height, layout);
        if (!img) {
            text = img.error();
            jpeg_abort_decompress(&d.cinfo);
            return false;
        }
        out = std::move(*img);
    }
    const std::size_t stride = out.row_bytes();
    if (cmyk) row.resize(static_cast<std::size_t>(out.width) * 4);
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        // Taken before the read, which advances output_scanline.
        const std::size_t y = d.cinfo.output_scanline;
        // Grey and RGB rows are decoded straight into the image; CMYK has four bytes per pixel and
        // goes through `row`.
        JSAMPROW dst = cmyk ? row.data() : out.data.data() + y * stride;
        jpeg_read_scanlines(&d.cinfo, &dst, 1);
        if (cmyk_profile) {
            cmyk_profile->convert(row.data(), out.data.data() + y * stride, out.width);
        } else if (cmyk) {
            std::uint8_t* rgb = out.data.data() + y * stride;
            for (std::size_t x = 0; x < out.width; ++x) {
                const std::uint8_t* p = row.data() + x * 4;
                // Adobe files store 255 - ink; the plain ones store ink amounts.
                const bool inverted = d.cinfo.saw_Adobe_marker;
                // From here on all four values are 255 - ink, whichever way the file stores them:
                // a plain ink of 55 under a black of 125 becomes 200 and 130, and ink gives 102.
                const std::uint8_t c = inverted ? p[0] : 255 - p[0];
                const std::uint8_t m = inverted ? p[1] : 255 - p[1];
                const std::uint8_t yy = inverted ? p[2] : 255 - p[2];
                const std::uint8_t k = inverted ? p[3] : 255 - p[3];
                rgb[x * 3] = ink(c, k);
                rgb[x * 3 + 1] = ink(m, k);
                rgb[x * 3 + 2] = ink(yy, k);
            }
        }
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

}  // namespace

Result<RasterImage> decode_jpeg(Bytes bytes) {
    Decoder d;
    RasterImage r;
    std::vector<std::uint8_t> row;
    std::optional<SrgbRows> cmyk_profile;
    std::string text;
    // What run fills is declared in this frame, so it is destroyed normally even after a jump, and
    // a partly decoded image is dropped with the error.
    if (!run(d, bytes, r.image, row, r.orientation, r.colour, cmyk_profile, text)) return err(text);
    return r;
}

}  // namespace quorvex::engine
