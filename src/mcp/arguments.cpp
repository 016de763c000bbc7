/*
 * Turns a JSON number of whichever stored type into a signed 64-bit integer, saturating at the
 * ends and refusing fractions.
 */
#include "mcp/arguments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex::mcp {

std::optional<std::int64_t> integral_number(const json::Value& v) {
    using Limits = std::numeric_limits<std::int64_t>;
    switch (v.type()) {
        case json::Type::int64: return *v.get_i64();
        // Clamped while still unsigned, so the cast cannot turn a large value negative.
        case json::Type::uint64: return static_cast<std::int64_t>(std::min<std::uint64_t>(*v.get_u64(), Limits::max()));
        case json::Type::double_: {
            const double d = *v.get_double();
            // 80.0 passes and 80.5 does not.
            if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
            // The signed range stops short of 2^63: from there on the value saturates.
            if (d >= 9223372036854775808.0) return Limits::max();
            // -2^63 is itself the minimum, so returning it on equality is exact.
            if (d <= -9223372036854775808.0) return Limits::min();
            return static_cast<std::int64_t>(d);
        }
        default: return std::nullopt;
    }
}

}  // namespace quorvex::mcp
