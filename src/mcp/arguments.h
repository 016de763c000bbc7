// Readers of tool arguments that every tool shares.
#pragma once

#include <cstdint>
#include <optional>

#include "common/json.h"

namespace quorvex::mcp {

// The integer a JSON number stands for: an integer literal, or a floating one without a
// fractional part (80.0, 1.92e3), as clients that write every number as a float send it.
// Beyond the signed 64-bit range it saturates; nullopt for a number with a fraction, one
// that is not finite, or a value that is not a number. Every integer argument is read here.
std::optional<std::int64_t> integral_number(const json::Value& v);

}  // namespace quorvex::mcp
