/*
 * Makes new files from an existing image in two ways. An edit reads, checks, decodes, crops,
 * scales and encodes wholly in memory, and takes the output write lock only to store and record
 * the PNG. A copy opens and checks its source first, then streams the bytes while holding that
 * same lock. The crop code does no bounds checks of its own, so edit_fits must have accepted the
 * rectangle before render_image_edit runs.
 */
#include "lib/image_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/files.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "common/text.h"
#include "engine/animation/animated_webp.h"
#include "engine/codec/decode.h"
#include "engine/codec/png_write.h"
#include "engine/compress/commands.h"
#include "engine/pixels/resample.h"
#include "jobs/naming.h"
#include "lib/commands.h"

namespace quorvex::shell {

namespace fs = std::filesystem;
using engine::Layout;
using engine::PixelImage;

Result<void> from_json(const json::Raw& raw, ImageEdit& out) {
    // The order of these calls has to match the array form, [x, y, width, height, outputWidth,
    // outputHeight]. Ranges are not checked here; edit_fits does that once the image size is
    // known.
    return json::Record(raw, "ImageEdit", json::Record::object_or_array)
        .required("x", out.x)
        .required("y", out.y)
        .required("width", out.width)
        .required("height", out.height)
        .required("outputWidth", out.outputWidth)
        .required("outputHeight", out.outputHeight)
        .done();
}

bool refused_as_animation(engine::Bytes bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // substr shortens its result for input under six bytes instead of throwing, so tiny or empty
    // files simply do not match.
    if (text.substr(0, 6) == "GIF87a" || text.substr(0, 6) == "GIF89a") return true;
    if (engine::is_animated_webp(bytes)) return true;
    // This is a plain byte search, not a walk over PNG chunks, so a still image of any format that
    // happens to contain these four bytes is refused too.
    return text.find("acTL") != std::string_view::npos;
}

bool edit_fits(const ImageEdit& e, std::uint32_t w, std::uint32_t h) {
    // Unsigned comparisons that cannot wrap: x < w first makes w - x safe.
    return e.width >= 1 && e.height >= 1 && e.x < w && e.y < h && e.width <= w - e.x &&
           e.height <= h - e.y && e.outputWidth >= 1 && e.outputWidth <= kMaxEditSide &&
           e.outputHeight >= 1 && e.outputHeight <= kMaxEditSide &&
           std::uint64_t{e.outputWidth} * e.outputHeight <= kMaxEditPixels;
}

namespace {

// The 8-bit layout with the channels of `l`.
Layout layout8_like(Layout l) {
    // Only the channel count decides, so sample depth is dropped: a 16-bit or float grey layout
    // also maps to L8.
    switch (engine::channels(l)) {
    case 1: return Layout::L8;
    case 2: return Layout::LA8;
    case 3: return Layout::RGB8;
    default: return Layout::RGBA8;
    }
}

// RGBA8 pixels narrowed in place to `target` (grey takes the red sample: the resampler
// treats the repeated grey channels alike, so they stay equal).
void narrow_rgba8(PixelImage& img, Layout target) {
    if (target == Layout::RGBA8) return;
    // Row ch - 1 lists which RGBA samples survive. For LA8 that is samples 0 and 3, so (7, 7, 7,
    // 200) becomes (7, 200).
    static constexpr int kPick[4][4] = {{0}, {0, 3}, {0, 1, 2}, {0, 1, 2, 3}};
    const int ch = engine::channels(target);
    const int* pick = kPick[ch - 1];
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    std::uint8_t* d = img.data.data();
    // The loop must run forward. For RGB8, pixel 5 is read from byte 20 and written at byte 15,
    // over data already consumed; going backward would overwrite pixels not yet read.
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* s = d + i * 4;
        std::uint8_t* o = d + i * ch;  // never ahead of s
        for (int c = 0; c < ch; ++c) o[c] = s[pick[c]];
    }
    img.data.resize(n * ch);
    img.layout = target;
}

PixelImage crop_pixels(const PixelImage& img, const ImageEdit& e) {
    PixelImage out;
    out.width = e.width;
    out.height = e.height;
    out.layout = img.layout;
    const std::size_t bpp = engine::bytes_per_pixel(img.layout);
    const std::size_t row = static_cast<std::size_t>(e.width) * bpp;
    out.data.resize(row * e.height);
    // Each row is copied from its offset in the source. With 300-byte RGB8 rows and a crop at x =
    // 2, y = 1, the first copy starts at 300 + 6 = byte 306. A rectangle reaching outside the
    // image would read past the buffer.
    for (std::uint32_t y = 0; y < e.height; ++y)
        std::memcpy(out.data.data() + y * row,
                    img.data.data() + (static_cast<std::size_t>(e.y) + y) * img.row_bytes() + e.x * bpp, row);
    return out;
}

std::uint16_t sample16(const std::uint8_t* p, int width) {
    // A width of 2 means a native-endian 16-bit integer; any other width is read as a 4-byte
    // float. memcpy is used because p points into a byte buffer and need not be aligned.
    if (width == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    float f;
    std::memcpy(&f, p, 4);
    if (!(f > 0.0f)) return 0;  // NaN too
    if (f >= 1.0f) return 65535;
    // lround rounds halves away from zero, so 0.5 gives 32767.5 and then 32768. The two checks
    // above keep the result within 16 bits.
    return static_cast<std::uint16_t>(std::lround(f * 65535.0f));
}

}  // namespace

Result<PixelImage> scale_keeping_channels(const PixelImage& image, std::uint32_t w, std::uint32_t h,
                                          engine::Filter filter) {
    auto scaled = engine::resample(image, w, h, filter);
    if (!scaled) return err(scaled.error());
    // The target layout comes from the original image, because the scaled one is already RGBA8 and
    // no longer tells how many channels the source had.
    narrow_rgba8(*scaled, layout8_like(image.layout));
    return std::move(*scaled);
}

Result<PixelImage> render_image_edit(const PixelImage& image, const ImageEdit& edit) {
    PixelImage crop = crop_pixels(image, edit);
    // Skipping the resampler also keeps the sample depth. A 16-bit crop of 200 x 100 written at
    // 200 x 100 stays 16-bit, but written at 100 x 50 it comes out at 8 bits.
    if (edit.outputWidth == edit.width && edit.outputHeight == edit.height) return crop;
    return scale_keeping_channels(crop, edit.outputWidth, edit.outputHeight, engine::Filter::Lanczos3);
}

Result<std::vector<std::uint8_t>> encode_png_keeping_layout(const PixelImage& image) {
    using engine::png::ColorType;
    static constexpr ColorType kTypes[4] = {ColorType::Grey, ColorType::GreyAlpha, ColorType::RGB,
                                            ColorType::RGBA};
    const int ch = engine::channels(image.layout);
    const int width = engine::bytes_per_sample(image.layout);
    engine::png::Image out;
    out.header.width = image.width;
    out.header.height = image.height;
    out.header.color_type = kTypes[ch - 1];
    out.level = engine::png::kDefaultLevel;
    // Declared outside the branch because out.rows only points at the samples; the buffer has to
    // live until encode_png has run.
    std::vector<std::uint8_t> wide;
    if (width == 1) {
        out.header.bit_depth = 8;
        out.rows = image.data.data();
        out.stride = image.row_bytes();
    } else {
        // PNG samples are big-endian.
        const std::size_t samples = static_cast<std::size_t>(image.width) * image.height * ch;
        wide.resize(samples * 2);
        const std::uint8_t* s = image.data.data();
        // The source pointer advances by 2 or 4 bytes per sample while the output takes 2 each
        // time. A value of 0x1234 is stored as 0x12, 0x34 whatever the byte order of the machine.
        for (std::size_t i = 0; i < samples; ++i, s += width) {
            const std::uint16_t v = sample16(s, width);
            wide[2 * i] = static_cast<std::uint8_t>(v >> 8);
            wide[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
        }
        out.header.bit_depth = 16;
        out.rows = wide.data();
        out.stride = static_cast<std::size_t>(image.width) * ch * 2;
    }
    return engine::png::encode_png(out);
}

std::string edited_file_name(const fs::path& source) {
    const fs::path name = source.filename();
    std::string stem;
    // Only the last extension goes: "scan.tar.gz" gives "scan.tar-edited.png". The dot names are
    // excluded because their stem would be made of dots, and a path ending in a slash has an empty
    // name.
    if (!name.empty() && name != "." && name != "..") stem = name.stem().native();
    if (stem.empty() || !text::is_valid_utf8(stem)) stem = "image";
    return stem + "-edited.png";
}

Result<fs::path> write_image_edit(const fs::path& source, const ImageEdit& edit) {
    // Kept outside the block so that the source bytes and pixel buffers are gone before this
    // thread waits for the write lock; only the encoded PNG survives.
    std::vector<std::uint8_t> png;
    {
        auto bytes = engine::read_image_file(source);
        if (!bytes) return err(bytes.error());
        if (refused_as_animation(*bytes)) return err(std::string(kEditAnimationText));
        auto decoded = engine::decode_image_bytes(*bytes);
        if (!decoded) return err(decoded.error());
        // The encoded source is no longer needed once decoded, so it is released before the crop
        // and the scaled image are allocated.
        bytes->clear();
        bytes->shrink_to_fit();
        // This has to sit between decoding, which supplies the size, and rendering, which trusts
        // the rectangle.
        if (!edit_fits(edit, decoded->width, decoded->height)) return err(std::string(kInvalidEditText));
        auto rendered = render_image_edit(*decoded, edit);
        if (!rendered) return err(rendered.error());
        decoded->data = {};
        auto encoded = encode_png_keeping_layout(*rendered);
        if (!encoded) return err(encoded.error());
        png = std::move(*encoded);
    }
    if (!source.has_filename()) return err(std::string(kMissingImageFolderText));
    fs::path folder = source.parent_path();
    // A bare name such as "photo.png" has an empty parent, which stands for the current directory.
    if (folder.empty()) folder = ".";
    const std::string name = edited_file_name(source);

    // One hold covers both choosing the name and recording it, so no other holder of the lock can
    // come between the two steps.
    std::lock_guard hold(jobs::output_write_lock());
    auto written = jobs::write_unique_output(
        folder, name, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    if (!written) return err(written.error());
    if (auto recorded = jobs::record_generated_file(folder, *written); !recorded) {
        // Nothing half-done stays behind: an unlisted output would escape cleanup.
        ::unlink(written->c_str());
        return err(recorded.error());
    }
    return std::move(*written);
}

Result<std::string> apply_image_edit(const fs::path& source, const ImageEdit& edit) {
    auto written = write_image_edit(source, edit);
    if (!written) return err(written.error());
    return display_path_string(*written);
}

Result<fs::path> run_floating_edit(const fs::path& source, const ImageEdit& edit) {
    // Capturing by reference is fine because the call returns the lambda's own result, so both
    // arguments outlive its run.
    return rt::block_on([&] { return write_image_edit(source, edit); });
}

std::string last_path_name(std::string_view path) {
    std::string_view last;
    std::size_t pos = 0;
    // For "a/b/." the parts are "a", "b" and ".", and the last is skipped, leaving "b". For "a/b/"
    // the final part is empty and skipped as well. The loop ends because the last part sets pos to
    // size + 1.
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(pos, slash - pos);
        // "." after the start is skipped as Rust's components do; a leading one names
        // no file either.
        if (!part.empty() && part != ".") last = part;
        else if (part == "." && pos == 0) last = part;
        pos = slash + 1;
    }
    if (last == "." || last == "..") return {};
    return std::string(last);
}

namespace {

constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// Copies the rest of `in` to `out` in pieces.
Result<void> copy_fd(int in, int out) {
    std::string piece(kCopyPiece, '\0');
    for (;;) {
        // A short read is normal and only its n bytes are written. Zero means end of file, and a
        // read interrupted by a signal is tried again.
        const ssize_t n = ::read(in, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(last_os_error_text());
        if (n == 0) return {};
        QV_TRY(files::write_all(out, std::string_view(piece.data(), static_cast<std::size_t>(n))));
    }
}

}  // namespace

Result<std::string> copy_result_to_folder(std::string_view path, const fs::path& folder) {
    const std::string name = last_path_name(path);
    if (name.empty() || !text::is_valid_utf8(name)) return err(std::string(kInvalidResultNameText));

    int raw;
    do {
        raw = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return err(last_os_error_text());
    files::Fd in(raw);
    struct stat st;
    // Checking the open descriptor rather than the path ensures that the file examined is the one
    // being read. Opening a directory read-only succeeds on POSIX systems, hence the explicit
    // refusal before an output is created.
    if (::fstat(in.get(), &st) != 0) return err(last_os_error_text());
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));

    // Held until the copy is finished, so a large file keeps other holders of this lock waiting.
    std::lock_guard hold(jobs::output_write_lock());
    auto created = jobs::create_unique_output(folder, name);
    if (!created) return err(created.error());
    auto copied = copy_fd(in.get(), created->fd.get());
    // Closing counts as part of the copy, since some file systems report a failed write only then;
    // such a copy is removed too.
    if (copied) copied = created->fd.close();
    if (!copied) {
        created->fd = files::Fd();
        ::unlink(created->path.c_str());
        return err(copied.error());
    }
    return display_path_string(created->path);
}

QUORVEX_COMMAND(edit_floating_image) {
    QV_ARG(std::string, path, args.required<std::string>("path"));
    QV_ARG(ImageEdit, edit, args.required<ImageEdit>("edit"));
    // run_floating_edit already enters the runtime, so it is not wrapped in block_on here as the
    // copy below is.
    auto written = run_floating_edit(path, edit);
    if (!written) return err(written.error());
    return Answer(json::Value(display_path_string(*written)));
}

QUORVEX_COMMAND(save_floating_result) {
    QV_ARG(std::string, path, args.required<std::string>("path"));
    QV_ARG(std::string, folder, args.required<std::string>("folder"));
    auto copied = rt::block_on([&] { return copy_result_to_folder(path, folder); });
    if (!copied) return err(copied.error());
    return Answer(json::Value(*copied));
}

}  // namespace quorvex::shell
