// Width and height of an image in pixels.
#pragma once

#include <cstdint>

namespace quorvex::engine {

struct Dimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Dimensions&) const = default;
};

}  // namespace quorvex::engine
