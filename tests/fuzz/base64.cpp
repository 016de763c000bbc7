// Strict base64: whatever decodes is canonical, so it encodes back to the same text; and
// any bytes encode to a text that decodes to them.
#include <string>

#include "common/base64.h"
#include "fuzz_target.h"

QUORVEX_FUZZ_TARGET(base64) {
    const auto text = quorvex::fuzz::text_of(data, size);
    if (auto bytes = quorvex::base64::decode_strict(text); bytes.ok()) {
        QUORVEX_FUZZ_CHECK(quorvex::base64::encode(*bytes) == text);
    }
    auto back = quorvex::base64::decode_strict(quorvex::base64::encode(text));
    QUORVEX_FUZZ_CHECK(back.ok() && *back == text);
    return 0;
}
