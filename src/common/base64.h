// Standard base64 (alphabet with "+" and "/", "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::base64 {

std::string encode(std::string_view bytes);

// Canonical input only: length a multiple of 4, padding only at the end, unused bits of
// the last symbol zero, no white space, no data-URL prefix, no URL-safe alphabet. Errors
// name the fault and its offset ("Invalid symbol 32, offset 4.", "Invalid last symbol 70,
// offset 2.", "Invalid input length.", "Invalid padding.").
Result<std::string> decode_strict(std::string_view text);

}  // namespace quorvex::base64
