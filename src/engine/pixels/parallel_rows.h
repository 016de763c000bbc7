// Spreads the rows of an image over the shared data-parallel pool, in bands.
#pragma once

#include <algorithm>
#include <cstddef>

#include "common/rt.h"

namespace quorvex::engine {

template <typename Fn>
void parallel_rows(std::size_t rows, Fn&& fn, std::size_t band = 8) {
    rt::parallel_map((rows + band - 1) / band, [&](std::size_t b) {
        const std::size_t end = std::min(rows, (b + 1) * band);
        for (std::size_t i = b * band; i < end; ++i) fn(i);
        return true;
    });
}

}  // namespace quorvex::engine
