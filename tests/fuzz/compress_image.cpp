// compress_image with two fixed settings records; the first byte picks the input's
// extension and the record, the rest is the file.
#include <iterator>

#include "engine/compress/compress.h"
#include "engine/compress/settings.h"
#include "fuzz_target.h"

namespace {

// The selector byte indexes this list, so adding or reordering entries changes what existing
// inputs exercise.
const char* const kExtensions[] = {"jpg", "jpeg", "jfif", "png", "apng", "webp", "gif", "avif", "bmp", "tif",
                                   "tiff", "ico", "qoi", "tga", "heic", "heif", "svg", "ppm", "pam"};
constexpr std::size_t kCount = std::size(kExtensions);

// True gives a manual conversion to WebP at quality 75, false the auto mode that keeps the format
// at quality 80.
quorvex::engine::WatcherSettings settings(bool manual_webp) {
    quorvex::engine::QuickCompressSettings q;
    q.scale = 100;
    q.stripMetadata = true;
    if (manual_webp) {
        q.mode = "manual";
        q.quality = 75;
        q.format = "image/webp";
    } else {
        q.mode = "auto";
        q.quality = 80;
        q.format = "keep";
    }
    return quorvex::engine::to_compression_settings(q);
}

}  // namespace

QUORVEX_FUZZ_TARGET(compress_image) {
    if (size < 1) return 0;
    static const quorvex::engine::WatcherSettings kRecords[] = {settings(true), settings(false)};
    // With 19 extensions there are 38 combinations. Byte 3 gives "png" with the manual record (3 /
    // 19 = 0), and byte 22 gives "png" with the auto record (22 % 19 = 3, 22 / 19 = 1).
    const std::size_t pick = data[0] % (2 * kCount);
    // A one-byte input leaves an empty file, which is a case worth running too.
    quorvex::engine::ByteBuffer bytes(data + 1, data + size);
    auto out = quorvex::engine::compress_image(std::move(bytes), kExtensions[pick % kCount], kRecords[pick / kCount]);
    if (out.ok()) {
        QUORVEX_FUZZ_CHECK(!out->ext.empty());
    } else {
        QUORVEX_FUZZ_CHECK(!out.error().empty());
    }
    return 0;
}
