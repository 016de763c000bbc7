// image_dimensions on arbitrary bytes: a size or a text, never more than a header read.
#include "engine/codec/formats.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(image_dimensions) {
    auto dims = quorvex::engine::image_dimensions(quorvex::fuzz::bytes_of(data, size));
    if (!dims.ok()) QUORVEX_FUZZ_CHECK(!dims.error().empty());
    return 0;
}
