// The APNG chunk walker, the lossless rewrite and the re-encoder at half size.
#include <algorithm>

#include "apng/apng.h"
#include "engine/codec/formats.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(apng) {
    const auto bytes = quorvex::fuzz::bytes_of(data, size);
    (void)quorvex::apng::is_apng(bytes);
    // The parity of the input length picks the flag, so both settings are exercised without
    // spending an input byte on it.
    auto rewritten = quorvex::apng::rewrite_apng_lossless(bytes, size % 2 == 0);
    if (rewritten.ok()) QUORVEX_FUZZ_CHECK(rewritten->size() <= size);
    auto dims = quorvex::engine::image_dimensions(bytes);
    if (!dims.ok()) return 0;
    const auto [w, h] = *dims;
    // Halving a side of 1 gives 0, so the target is held at 1 pixel or more.
    auto out = quorvex::apng::reencode_apng(bytes, w, h, std::max(1u, w / 2), std::max(1u, h / 2), 60, true);
    if (!out.ok()) QUORVEX_FUZZ_CHECK(!out.error().empty());
    return 0;
}
