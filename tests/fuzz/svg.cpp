// is_svg, svg_size and the SVG text path, unchanged and at half size.
#include "engine/compress/settings.h"
#include "engine/svg/svg.h"
#include "fuzz_target.h"
#include "svg_input/svg_text.h"

namespace {

// Only the scale varies between the two records; 100 leaves the size unchanged.
quorvex::engine::WatcherSettings settings(double scale) {
    quorvex::engine::QuickCompressSettings q;
    q.mode = "manual";
    q.quality = 80;
    q.scale = scale;
    q.format = "keep";
    q.stripMetadata = true;
    q.preventLarger = true;
    return quorvex::engine::to_compression_settings(q);
}

}  // namespace

QUORVEX_FUZZ_TARGET(svg) {
    // Static, so the records are built once, on the first input.
    static const quorvex::engine::WatcherSettings kKeep = settings(100), kHalf = settings(50);
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    const bool svg = quorvex::engine::is_svg(bytes);
    auto dims = quorvex::engine::svg_size(bytes);
    // Checked before the is_svg exit, so a size reported for bytes that are not recognised as SVG
    // must be positive too.
    if (dims.ok()) QUORVEX_FUZZ_CHECK(dims->width > 0 && dims->height > 0);
    if (!svg) return 0;
    // An odd input length selects half size, an even one the unchanged scale.
    auto out = quorvex::svg_input::compress_svg_text({data, data + size}, size % 2 ? kHalf : kKeep);
    if (out.ok()) QUORVEX_FUZZ_CHECK(out->ext == "svg");
    return 0;
}
