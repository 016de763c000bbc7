/*
 * Encodes an image as a baseline JPEG in memory through libjpeg. write_jpeg brings the pixels to
 * RGB8, compress_rgb runs the library into a malloc'd buffer, and sof_before_dqt then copies that
 * output with its header segments reordered. Library errors travel by longjmp back into
 * compress_rgb, so the objects with destructors stay one frame up, in write_jpeg.
 */
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/codec/image_writers.h"
#include "engine/codec/jpeg_setup.h"
#include "engine/pixels/pixel_view.h"

namespace quorvex::engine {

namespace {

// pub has to stay the first member: libjpeg only knows the jpeg_error_mgr, and on_error casts that
// pointer back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires error_exit not to return. The text is formatted before the jump, while cinfo
// still holds the error's code and parameters.
[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr, int) {}

}  // namespace

namespace jpeg {

void configure_compressor(jpeg_compress_struct& cinfo, std::uint32_t width, std::uint32_t height, int quality) {
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Reads in_color_space, so that is set above, and resets the sampling, JFIF and restart
    // fields, so everything below has to come after it.
    jpeg_set_defaults(&cinfo);
    // Quality 0 and 1 both give 1; libjpeg holds values above 100 at 100 itself.
    jpeg_set_quality(&cinfo, quality <= 1 ? 1 : quality, TRUE);
    // The defaults give luma 2x2 sampling, which halves the chroma both ways; 1x1 for all three
    // components keeps chroma at full size.
    for (int c = 0; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 2;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    cinfo.optimize_coding = FALSE;
    cinfo.restart_interval = 0;
    cinfo.restart_in_rows = 0;
}

std::vector<std::uint8_t> sof_before_dqt(const std::uint8_t* p, std::size_t n) {
    std::vector<std::uint8_t> out(p, p + n);
    struct Seg {
        std::size_t at, len;
        std::uint8_t marker;
    };
    std::vector<Seg> segs;
    // Starts behind the two bytes of SOI, which has no length field.
    std::size_t i = 2;
    while (i + 4 <= n && p[i] == 0xFF) {
        const std::uint8_t m = p[i + 1];
        // The big-endian length counts its own two bytes but not the marker's two: a DQT with one
        // 8-bit table says 67 and takes 69 bytes.
        const std::size_t len = 2 + ((static_cast<std::size_t>(p[i + 2]) << 8) | p[i + 3]);
        if (i + len > n) break;
        segs.push_back({i, len, m});
        if (m == 0xDA) break;  // SOS: entropy-coded data follows
        i += len;
    }
    std::size_t first_dqt = 0, sof = 0;
    bool have_dqt = false, have_sof = false;
    for (const Seg& s : segs) {
        if (s.marker == 0xDB && !have_dqt && !have_sof) {
            first_dqt = &s - segs.data();
            have_dqt = true;
        }
        if (s.marker == 0xC0 && !have_sof) {
            sof = &s - segs.data();
            have_sof = true;
        }
    }
    // Without a DQT ahead of a SOF0 there is nothing to move, and the copy goes back unchanged.
    if (!have_dqt || !have_sof || sof < first_dqt) return out;
    const Seg& d = segs[first_dqt];
    const Seg& f = segs[sof];
    // Bytes from the first DQT up to SOF0 move behind SOF0.
    std::size_t w = d.at;
    // Reads from p, not out, so the overlapping ranges cannot spoil each other. With an 18-byte
    // APP0, two 69-byte DQTs at 20 and a 19-byte SOF0 at 158, SOF0 lands at 20 and the tables at
    // 39; everything from 177 on stays put.
    std::memcpy(out.data() + w, p + f.at, f.len);
    w += f.len;
    std::memcpy(out.data() + w, p + d.at, f.at - d.at);
    return out;
}

}  // namespace jpeg

namespace {

// Runs libjpeg; on failure answers false with libjpeg's message in em->message. Kept
// free of C++ objects, since libjpeg reports errors by longjmp.
bool compress_rgb(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int quality,
                  ErrorManager* em, unsigned char** mem, unsigned long* mem_size) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&em->pub);
    em->pub.error_exit = on_error;
    em->pub.output_message = [](j_common_ptr) {};
    em->pub.emit_message = on_message;
    if (setjmp(em->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With *mem null the library allocates the buffer itself; jpeg_finish_compress stores the
    // final pointer and size, and the caller frees it with std::free.
    jpeg_mem_dest(&cinfo, mem, mem_size);
    jpeg::configure_compressor(cinfo, width, height, quality);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> write_jpeg(const PixelImage& image, std::uint8_t quality) {
    PixelImage converted;
    const PixelImage* rgb = &as_rgb8(image, converted);
    ErrorManager em;
    unsigned char* mem = nullptr;
    unsigned long mem_size = 0;
    const bool ok = compress_rgb(rgb->data.data(), rgb->width, rgb->height, quality, &em, &mem, &mem_size);
    if (!ok) {
        std::free(mem);
        return err(em.message);
    }
    std::vector<std::uint8_t> out = jpeg::sof_before_dqt(mem, mem_size);
    std::free(mem);
    return out;
}

}  // namespace quorvex::engine
