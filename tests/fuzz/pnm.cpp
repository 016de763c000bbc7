// Our PNM reader (P1-P7): header probe and full decode.
#include "engine/codec/pnm.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(pnm) {
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    quorvex::engine::MemorySource src(bytes);
    (void)quorvex::engine::probe_pnm(src);
    auto img = quorvex::engine::decode_pnm(bytes);
    if (img.ok()) {
        const auto& p = img->image;
        QUORVEX_FUZZ_CHECK(p.data.size() == p.row_bytes() * p.height);
    }
    return 0;
}
