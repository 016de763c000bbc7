// Our ICO reader: header probe and full decode (PNG and DIB entries).
#include "engine/codec/ico.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(ico) {
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    quorvex::engine::MemorySource src(bytes);
    (void)quorvex::engine::probe_ico(src);
    auto img = quorvex::engine::decode_ico(bytes);
    if (img.ok()) {
        const auto& p = img->image;
        QUORVEX_FUZZ_CHECK(p.data.size() == p.row_bytes() * p.height);
    }
    return 0;
}
