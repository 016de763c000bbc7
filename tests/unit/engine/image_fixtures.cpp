/*
 * Builds small PNG, JPEG, GIF, TIFF and WebP files for the tests with the format libraries, and
 * supplies the file, shell and child-process helpers around them. make_image fills a PixelImage
 * from a callback, and the encoders turn such an image, or raw indices and samples, into file
 * bytes. PNG and GIF output is appended to a ByteVec through write callbacks, while the TIFF
 * writers go through a file in a TempDir that is read back before the directory is removed.
 * in_limited_child adds a memory cap to in_child, which carries a string from a forked process
 * back through a pipe.
 */
#include "image_fixtures.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace quorvex::testing {

using engine::Layout;
using engine::PixelImage;

// Writes a bare TIFF block: byte order mark, the number 42, the offset 8 of the directory that
// follows directly, two 12-byte entries and a zero that ends the directory chain. That makes 8 + 2
// + 24 + 4 = 38 bytes. The orientation is not range-checked, so a test can store an invalid one.
ByteVec exif_tiff(int orientation, bool le) {
    ByteVec t;
    auto u16 = [&](unsigned v) {
        if (le) t.insert(t.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
        else t.insert(t.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    auto u32 = [&](std::uint32_t v) {
        if (le) t.insert(t.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
        else t.insert(t.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    };
    t.push_back(le ? 'I' : 'M');
    t.push_back(le ? 'I' : 'M');
    u16(42);
    u32(8);
    u16(2);  // two entries: XResolution-less minimal IFD with a dummy tag first
    // Type 2 is text. Its four bytes, terminator included, just fit the entry's value field, so no
    // offset is needed.
    u16(0x010f); u16(2); u32(4); t.insert(t.end(), {'Q', 'V', 'X', 0});  // Make
    // Type 3 is a 16-bit number. It fills the first half of the four-byte value field in both byte
    // orders, hence the padding after it.
    u16(0x0112); u16(3); u32(1); u16(static_cast<unsigned>(orientation)); u16(0);
    u32(0);
    return t;
}

// Calls px once per pixel, row by row. It must return at least one value per channel of the
// layout, or at() throws. Values too large for the sample size lose their high bits.
PixelImage make_image(std::uint32_t w, std::uint32_t h, Layout layout,
                      const std::function<std::vector<std::uint32_t>(std::uint32_t, std::uint32_t)>& px) {
    PixelImage img;
    img.width = w;
    img.height = h;
    img.layout = layout;
    const int ch = engine::channels(layout), bs = engine::bytes_per_sample(layout);
    img.data.resize(std::size_t{w} * h * ch * bs);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto v = px(x, y);
            for (int c = 0; c < ch; ++c) {
                std::uint8_t* p = img.data.data() + ((std::size_t{y} * w + x) * ch + c) * bs;
                if (bs == 1) *p = static_cast<std::uint8_t>(v.at(c));
                else {
                    // Two-byte samples are stored in host byte order. With four channels, sample 2
                    // of pixel (1, 0) starts at byte (1 * 4 + 2) * 2 = 12.
                    const auto s = static_cast<std::uint16_t>(v.at(c));
                    std::memcpy(p, &s, 2);
                }
            }
        }
    return img;
}

namespace {
void png_write_cb(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<ByteVec*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// A vector needs no flushing, but with a null callback libpng would fall back to its stdio
// version, which takes the same pointer for a FILE.
void png_flush_cb(png_structp) {}
}  // namespace

ByteVec make_png(const PixelImage& img, const std::vector<PngChunk>& extra, bool palette) {
    ByteVec out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_set_write_fn(png, &out, png_write_cb, png_flush_cb);
    const int ch = engine::channels(img.layout);
    const int depth = engine::bytes_per_sample(img.layout) * 8;
    std::vector<std::uint8_t> rows_data = img.data;
    if (palette) {
        // RGBA8 input: palette of the distinct colours, alpha through tRNS.
        std::vector<std::uint32_t> colours;
        std::vector<std::uint8_t> indices;
        // Colours are numbered in order of first appearance and compared with their alpha, so one
        // colour at two opacities takes two entries. The index is a single byte, so the image may
        // hold at most 256 distinct values.
        for (std::size_t i = 0; i < img.data.size(); i += 4) {
            std::uint32_t c;
            std::memcpy(&c, img.data.data() + i, 4);
            auto it = std::find(colours.begin(), colours.end(), c);
            if (it == colours.end()) { colours.push_back(c); it = colours.end() - 1; }
            indices.push_back(static_cast<std::uint8_t>(it - colours.begin()));
        }
        std::vector<png_color> pal;
        std::vector<png_byte> trns;
        // Unpacks the four bytes as a little-endian host loaded them: R, G, B, A of 1, 2, 3, 4 is
        // 0x04030201, with red lowest and alpha on top.
        for (auto c : colours) {
            pal.push_back({std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
            trns.push_back(std::uint8_t(c >> 24));
        }
        png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, pal.data(), static_cast<int>(pal.size()));
        png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
        // Rows now hold one byte per pixel, which is why the stride below is the plain width for a
        // palette image.
        rows_data = indices;
    } else {
        // Indexed by channel count, 1 to 4; entry 0 is a filler.
        static constexpr int kType[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGB_ALPHA};
        png_set_IHDR(png, info, img.width, img.height, depth, kType[ch], PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    }
    std::vector<png_unknown_chunk> unknowns;
    for (const auto& c : extra) {
        png_unknown_chunk u{};
        std::memcpy(u.name, c.type.data(), 4);
        u.data = const_cast<png_bytep>(c.data.data());
        u.size = c.data.size();
        // Places the chunk after any palette and before the pixel data, also in images that have
        // no palette.
        u.location = PNG_HAVE_PLTE;
        unknowns.push_back(u);
    }
    if (!unknowns.empty()) {
        // Without this, libpng leaves out chunks whose fourth type letter is upper case, the mark
        // for unsafe to copy.
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
        png_set_unknown_chunks(png, info, unknowns.data(), static_cast<int>(unknowns.size()));
    }
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first, while the image holds them in host order, so a
    // little-endian host has to swap. libpng expects such transformations after png_write_info.
    if (depth == 16) png_set_swap(png);
    const std::size_t stride = palette ? img.width : img.row_bytes();
    for (std::uint32_t y = 0; y < img.height; ++y) png_write_row(png, rows_data.data() + y * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

ByteVec make_jpeg(const PixelImage& img, const std::optional<ByteVec>& app1, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr em{};
    // The standard handler prints a message and ends the process on a fatal error, so the calls
    // below have no error path.
    c.err = jpeg_std_error(&em);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buf with malloc and may replace it as it grows. The pointer and size are
    // final only after jpeg_finish_compress, and the caller must free the buffer.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = img.width;
    c.image_height = img.height;
    c.input_components = engine::channels(img.layout);
    c.in_color_space = c.input_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    // Extra markers are allowed only between the start of compression and the first scanline. The
    // bytes are written as given, so Exif data must bring its own prefix.
    if (app1) jpeg_write_marker(&c, JPEG_APP0 + 1, app1->data(), static_cast<unsigned>(app1->size()));
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(img.data.data() + c.next_scanline * img.row_bytes());
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    ByteVec out(buf, buf + size);
    std::free(buf);
    return out;
}

namespace {
// giflib takes any count other than n as a failed write.
int gif_write_cb(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<ByteVec*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}
// GIF colour tables have a power of two of entries, so the count is rounded up and the rest stays
// black. Five colours are 15 bytes: 2 and 4 entries cover 6 and 12, so 8 are made. The caller
// frees the result.
ColorMapObject* color_map(const std::vector<std::uint8_t>& rgb) {
    int n = 2;
    while (n * 3 < static_cast<int>(rgb.size())) n *= 2;
    std::vector<GifColorType> colours(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i * 3 + 2 < rgb.size(); ++i) colours[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
    return GifMakeMapObject(n, colours.data());
}
}  // namespace

ByteVec make_gif(std::uint16_t width, std::uint16_t height, const std::vector<std::uint8_t>& palette,
                 const std::vector<GifFrame>& frames, std::optional<std::uint16_t> loop) {
    ByteVec out;
    int e = 0;
    GifFileType* gif = EGifOpen(&out, gif_write_cb, &e);
    // Selects GIF89a, which the extension blocks need. The version goes out with the screen
    // descriptor, so it must be set before that call.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = palette.empty() ? nullptr : color_map(palette);
    EGifPutScreenDesc(gif, width, height, 8, 0, global);
    if (loop) {
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        // The sub-block is an identifier of 1 and the loop count, low byte first: 300 gives 1, 44,
        // 1. A count of 0 means repeat for ever, which differs from an absent loop, where no block
        // is written.
        const std::uint8_t sub[3] = {1, std::uint8_t(*loop), std::uint8_t(*loop >> 8)};
        EGifPutExtensionBlock(gif, 3, sub);
        EGifPutExtensionTrailer(gif);
    }
    for (const auto& f : frames) {
        // The control block applies to the image that follows it, so it has to precede the image
        // descriptor.
        GraphicsControlBlock gcb{f.disposal, false, f.delay_cs, f.transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
        ColorMapObject* local = f.local_palette.empty() ? nullptr : color_map(f.local_palette);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local);
        std::vector<std::uint32_t> order;
        for (std::uint32_t y = 0; y < f.height; ++y) order.push_back(y);
        if (f.interlace) {
            order.clear();
            // giflib sets the interlace flag but writes lines in the order it gets them, so the
            // four passes are made here. For 9 rows the order is 0, 8, then 4, then 2, 6, then 1,
            // 3, 5, 7. The indices themselves stay in top-down order.
            const std::uint32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (std::uint32_t y = start[p]; y < f.height; y += step[p]) order.push_back(y);
        }
        for (auto y : order)
            EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + std::size_t{y} * f.width), f.width);
        if (local) GifFreeMapObject(local);
        if (gif->Image.ColorMap) {  // giflib drops its copy without freeing it at the next frame
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
    }
    // Closing writes the trailer, so out is complete only after this call.
    EGifCloseFile(gif, &e);
    if (global) GifFreeMapObject(global);
    return out;
}

TempDir::TempDir() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char tmpl[] = "/tmp/quorvex-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

// Expects 8-bit RGB input. The orientation goes into the tag alone; the rows are stored as given,
// not turned.
ByteVec make_tiff(const PixelImage& rgb, int orientation) {
    TempDir dir;
    const std::string path = dir.path("o.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, rgb.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, rgb.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    for (std::uint32_t y = 0; y < rgb.height; ++y)
        TIFFWriteScanline(t, const_cast<std::uint8_t*>(rgb.data.data() + y * rgb.row_bytes()), y, 0);
    // Closing writes the directory of tags, so it must come before the file is read back.
    TIFFClose(t);
    return read_file(path);
}

// Takes interleaved samples, w * h * spp of them, and stores the same values in whichever
// arrangement is asked for. Neither the white-is-zero tag nor the associated alpha tag changes a
// sample, so the caller supplies values that already suit them.
ByteVec make_tiff_in_layout(std::uint32_t w, std::uint32_t h, const std::vector<std::uint16_t>& samples,
                            const TiffLayout& how) {
    TempDir dir;
    const std::string path = dir.path("g.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    const int spp = how.colours + (how.alpha ? 1 : 0);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, how.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 how.colours == 3 ? PHOTOMETRIC_RGB : how.white ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, how.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const std::uint16_t kind = how.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    if (how.alpha) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    TIFFSetField(t, TIFFTAG_ORIENTATION, how.orientation);
    if (how.lzw) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // The predictor tag belongs to the LZW codec, and libtiff accepts it only once the
        // compression is set.
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    const std::uint32_t side = 16;
    if (how.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(t, TIFFTAG_TILELENGTH, side);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    }
    // Separate planes are written as spp passes of one sample per pixel, interleaved data as one
    // pass of spp samples.
    const int planes = how.planar ? spp : 1, per_pixel = how.planar ? 1 : spp, bytes = how.bits / 8;
    // Pixels (x0..x0+n, y) of one plane, as the file lays them out.
    auto put = [&](std::uint8_t* dst, std::uint32_t x0, std::uint32_t y, std::uint32_t n, int plane) {
        for (std::uint32_t x = 0; x < n; ++x)
            for (int s = 0; s < per_pixel; ++s) {
                // With separate planes, s stays 0 and plane picks the channel. For w = 17 and spp
                // = 4, channel 2 at column 16 of row 1 is sample (17 + 16) * 4 + 2 = 134.
                const std::uint16_t v = samples[(std::size_t{y} * w + x0 + x) * spp + plane + s];
                const std::size_t at = (std::size_t{x} * per_pixel + s) * bytes;
                if (bytes == 2) std::memcpy(dst + at, &v, 2);
                else dst[at] = static_cast<std::uint8_t>(v);
            }
    };
    for (int plane = 0; plane < planes; ++plane) {
        if (how.tiled) {
            const std::size_t row = std::size_t{side} * per_pixel * bytes;
            for (std::uint32_t ty = 0; ty < h; ty += side)
                for (std::uint32_t tx = 0; tx < w; tx += side) {
                    // Tiles are stored whole even at the right and bottom edges. At w = 17 the
                    // second tile has one real column, and the zero fill pads the other 15.
                    std::vector<std::uint8_t> tile(row * side, 0);
                    for (std::uint32_t y = ty; y < std::min(h, ty + side); ++y)
                        put(tile.data() + (y - ty) * row, tx, y, std::min(side, w - tx), plane);
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane));
                }
        } else {
            std::vector<std::uint8_t> row(std::size_t{w} * per_pixel * bytes);
            for (std::uint32_t y = 0; y < h; ++y) {
                put(row.data(), 0, y, w, plane);
                TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane));
            }
        }
    }
    TIFFClose(t);
    return read_file(path);
}

// The mux calls copy their input because of the flag 1. The assembled file and the encoder's
// output have separate owners and release functions, so the bytes are copied into the vector
// before either is freed.
ByteVec make_webp_with_exif(const PixelImage& rgb, const ByteVec& exif) {
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGB(rgb.data.data(), static_cast<int>(rgb.width),
                                                static_cast<int>(rgb.height), static_cast<int>(rgb.row_bytes()), &out);
    WebPData image{out, n}, chunk{exif.data(), exif.size()}, assembled{};
    WebPMux* mux = WebPMuxCreate(&image, 1);
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    WebPMuxAssemble(mux, &assembled);
    ByteVec bytes(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(out);
    return bytes;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
ByteVec read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return ByteVec(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, const ByteVec& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The redirection is appended as text, so in "cd d && tool" it covers only the last command. True
// means exit status 0.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool run(const std::string& command, std::string& output) {
    output.clear();
    FILE* f = popen(command.c_str(), "r");
    if (!f) return false;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) output.append(buf, n);
    return pclose(f) == 0;
}

// Single quotes cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs fn in a forked copy of the process, so that its crash cannot take the test down. An empty
// string is a valid result; nullopt means a failed pipe, a signal or a nonzero exit status.
std::optional<std::string> in_child(const std::function<std::string()>& fn) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string s = fn();
        (void)!write(fds[1], s.data(), s.size());
        // _exit skips exit handlers and the flushing of stdio buffers inherited from the parent,
        // which would print pending output twice.
        _exit(0);
    }
    // While the parent holds a write end, read would not report end of file and the loop below
    // would hang.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    // The pipe is drained before the wait: a child with more output than the pipe holds would
    // block in write and not exit.
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::optional<std::string> in_limited_child(std::uint64_t limit, const std::function<std::string()>& fn) {
    return in_child([&] {
        // The cap is set after the fork, so the parent keeps its own limit. It counts all mapped
        // address space, including what the child inherited.
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        return fn();
    });
}

// Converts the whole image on each call, which suits small fixtures. The coordinates must lie
// inside the image.
std::vector<int> rgba_at(const PixelImage& img, std::uint32_t x, std::uint32_t y) {
    const PixelImage c = engine::to_rgba8(img);
    const std::uint8_t* p = c.data.data() + (std::size_t{y} * c.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace quorvex::testing
