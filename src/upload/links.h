// Key and link texts every provider client shares.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::upload {

// The key as written in addresses: empty pieces skipped, every byte outside
// A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex), pieces joined with "/".
std::string encode_key_path(std::string_view key);

// The trimmed public base without trailing "/" + "/" + encoded key; `fallback` when the
// base is blank.
std::string public_link(std::string_view public_base, std::string_view key, std::string_view fallback);

}  // namespace quorvex::upload
