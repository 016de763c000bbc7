// A PNG the interface can show for a HEIF photo, which the web view cannot display.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.h"
#include "engine/codec/source.h"

namespace quorvex::heic_input {

struct Preview {
    std::vector<std::uint8_t> png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Nothing when the bytes hold no HEIF content; else the decoded photo as an 8-bit PNG,
// written fast (encode_display_png). Decoder and encoder failures give their texts.
Result<std::optional<Preview>> heic_preview(engine::Bytes bytes);

}  // namespace quorvex::heic_input
