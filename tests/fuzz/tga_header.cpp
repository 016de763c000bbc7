// The TGA reader (TGA is read by name only, never recognised from bytes): the header probe
// and the decode agree on the size, and a decoded image's buffer matches it.
#include "engine/codec/tga_read.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(tga_header) {
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    quorvex::engine::MemorySource src(bytes);
    auto dims = quorvex::engine::probe_tga(src);
    if (!dims.ok()) QUORVEX_FUZZ_CHECK(!dims.error().empty());
    auto decoded = quorvex::engine::decode_tga(bytes);
    if (decoded.ok()) {
        const auto& img = decoded->image;
        QUORVEX_FUZZ_CHECK(dims.ok() && dims->width == img.width && dims->height == img.height);
        QUORVEX_FUZZ_CHECK(img.data.size() == img.row_bytes() * img.height);
    } else {
        QUORVEX_FUZZ_CHECK(!decoded.error().empty());
    }
    return 0;
}
