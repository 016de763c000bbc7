// Our BMP reader: header probe and full decode.
#include "engine/codec/bmp.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(bmp) {
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    quorvex::engine::MemorySource src(bytes);
    (void)quorvex::engine::probe_bmp(src);
    // The decode runs whatever the probe answered, so bytes with a header the probe refuses still
    // reach the decoder.
    auto img = quorvex::engine::decode_bmp(bytes);
    if (img.ok()) {
        const auto& p = img->image;
        QUORVEX_FUZZ_CHECK(p.data.size() == p.row_bytes() * p.height);
    }
    return 0;
}
