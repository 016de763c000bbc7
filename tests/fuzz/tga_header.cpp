// The TGA header probe (TGA is measured by path only, never decoded from bytes).
#include "engine/codec/header_only.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(tga_header) {
    quorvex::engine::MemorySource src(quorvex::fuzz::bytes_of(data, size));
    auto dims = quorvex::engine::probe_tga(src);
    if (!dims.ok()) QUORVEX_FUZZ_CHECK(!dims.error().empty());
    return 0;
}
