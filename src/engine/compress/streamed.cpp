/*
 * Recompresses a JPEG from a source straight into a sink, in the cases may_stream lets through.
 * The encoded size is known only once the output has been written, so when preventLarger rejects
 * it, write_input starts the sink again and copies the input over. A nullopt, from the settings
 * check or from the recompressor, sends the caller to the in-memory road.
 */
#include "engine/compress/streamed.h"

#include <vector>

#include "common/cancel.h"
#include "engine/codec/jpeg_recompress.h"
#include "engine/compress/still.h"

namespace quorvex::engine {

namespace {

constexpr std::size_t kCopyPiece = 131072;

// The input in place of an output that came out no smaller.
Result<std::uint64_t> write_input(ByteSource& in, ByteSink& out) {
    // Drops the encoded bytes already in the sink; without this the input would be appended to
    // them.
    QV_TRY(out.restart());
    std::vector<std::uint8_t> piece(kCopyPiece);
    std::uint64_t at = 0;
    for (;;) {
        if (cancel::requested()) return err(std::string(cancel::kCancelledText));
        auto got = in.read_at(at, piece.data(), piece.size());
        if (!got) return err(got.error());
        // An empty read marks the end of the input, and the offset reached is then the number of
        // bytes copied.
        if (*got == 0) return at;
        QV_TRY(out.write(Bytes(piece.data(), *got)));
        at += *got;
    }
}

}  // namespace

// The conditions under which compress_image sends a JPEG input to the row road of the
// manual path.
bool may_stream(const std::string& ext, const WatcherSettings& s) {
    return is_jpeg_extension(ext) && s.targetSizeKb == 0 && !band_quality(s.mode, s.quality) &&
           is_jpeg_extension(manual_extension(ext, s));
}

std::optional<Result<StreamedOutput>> compress_image_streamed(ByteSource& in, const std::string& ext,
                                                              const WatcherSettings& s, ByteSink& out) {
    if (!may_stream(ext, s)) return std::nullopt;
    auto encoded = recompress_jpeg_stream(in, out, resize_fields(s), s.quality);
    if (!encoded) return std::nullopt;
    if (!encoded->ok()) return Result<StreamedOutput>(err(encoded->error()));
    if (!s.preventLarger || encoded->value().size < in.size()) {
        const StreamedJpeg& j = encoded->value();
        return Result<StreamedOutput>(
            StreamedOutput{manual_extension(ext, s), j.size, Dimensions{j.width, j.height}, false});
    }
    auto copied = write_input(in, out);
    if (!copied) return Result<StreamedOutput>(err(copied.error()));
    return Result<StreamedOutput>(StreamedOutput{ext, *copied, std::nullopt, true});
}

}  // namespace quorvex::engine
