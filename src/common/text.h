// UTF-8 helpers: lossy decoding of byte strings and the display form of paths.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvex::text {

// Length of the well-formed UTF-8 sequence at the start of `s` (1..4), or 0 when the
// bytes there are ill-formed. `bad_len` (when given) gets the length of the maximal
// ill-formed subpart in that case (at least 1). `s` must not be empty.
std::size_t utf8_sequence_length(std::string_view s, std::size_t* bad_len = nullptr);

// Offset of the first ill-formed byte, or s.size() when all of `s` is valid UTF-8.
std::size_t utf8_valid_prefix(std::string_view s);
inline bool is_valid_utf8(std::string_view s) { return utf8_valid_prefix(s) == s.size(); }

// UTF-8 text with every maximal ill-formed subsequence replaced by one U+FFFD.
std::string from_bytes_lossy(std::string_view bytes);

}  // namespace quorvex::text

namespace quorvex {

// The text shown to the user for a path: lossy UTF-8, with a leading "\\?\UNC\" turned
// into "\\" and a leading "\\?\" dropped.
std::string display_path_string(const std::filesystem::path& path);

}  // namespace quorvex
