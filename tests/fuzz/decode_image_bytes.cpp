// decode_image_bytes on arbitrary bytes: an image whose buffer matches its size, or a text.
#include "engine/codec/decode.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(decode_image_bytes) {
    auto img = quorvex::engine::decode_image_bytes(quorvex::fuzz::bytes_of(data, size));
    if (img.ok()) {
        QUORVEX_FUZZ_CHECK(img->width > 0 && img->height > 0);
        QUORVEX_FUZZ_CHECK(img->data.size() == img->row_bytes() * img->height);
    } else {
        QUORVEX_FUZZ_CHECK(!img.error().empty());
    }
    return 0;
}
