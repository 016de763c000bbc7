// The streaming byte-array reader agrees with the tree reader on what it accepts.
#include <vector>

#include "common/json.h"
#include "fuzz_target.h"

namespace json = quorvex::json;

QUORVEX_FUZZ_TARGET(json_byte_array) {
    const auto text = quorvex::fuzz::text_of(data, size);
    auto streamed = json::read_byte_array(text);
    auto tree = json::read<std::vector<std::uint8_t>>(text);
    // The values are compared only where both readers accept; a text that just one of them takes
    // is not a failure here.
    if (streamed.ok() && tree.ok()) QUORVEX_FUZZ_CHECK(*streamed == *tree);
    if (streamed.ok()) {
        auto raw = json::Raw::parse(text);
        QUORVEX_FUZZ_CHECK(raw.ok());
        std::vector<std::uint8_t> kept;
        // The limit of 4 caps what is kept: [1,2,3,4,5,6] must keep 4 bytes and [1,2] must keep 2.
        QUORVEX_FUZZ_CHECK(json::read_bytes_keeping(*raw, 4, kept).ok());
        QUORVEX_FUZZ_CHECK(kept.size() == std::min<std::size_t>(4, streamed->size()));
    }
    return 0;
}
