// libpng reading from a byte buffer in memory: the read and error callbacks and the
// handle pair, shared by the still-image decoder and the APNG frame decoder.
#pragma once

#include <png.h>

#include <cstring>
#include <span>
#include <string>

namespace quorvex::engine::png_memory {

struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t pos = 0;
    std::string message;
};

inline void on_read(png_structp png, png_bytep dst, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (n > r->bytes.size() - r->pos) png_error(png, "PNG file is truncated");
    std::memcpy(dst, r->bytes.data() + r->pos, n);
    r->pos += n;
}

// Keeps the message and leaves through the setjmp point of the running call.
inline void on_error(png_structp png, png_const_charp msg) {
    auto* r = static_cast<Reader*>(png_get_error_ptr(png));
    r->message = msg ? msg : "PNG error";
    png_longjmp(png, 1);
}

inline void on_warning(png_structp, png_const_charp) {}

struct Handles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Handles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }

    // False when libpng could not allocate its structures.
    bool create(Reader& rd) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &rd, on_error, on_warning);
        if (png) info = png_create_info_struct(png);
        return png && info;
    }
};

}  // namespace quorvex::engine::png_memory
