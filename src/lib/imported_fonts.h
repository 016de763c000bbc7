// Fonts the user imported for watermark text: each distinct file stored once in
// watermark-fonts/ under the SHA-256 of its bytes, and an index watermark-fonts.json
// saying which family points to which file (one record per family, in saving order).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvex::shell {

inline constexpr std::size_t kMaxImportedFontBytes = std::size_t{64} << 20;

struct StoredImportedFont {
    std::string family;     // as the interface sent it, not trimmed
    std::string file_name;  // "<64 lower-case hex digits>.font"
};

struct ImportedFontPayload {
    std::string family;
    std::vector<std::uint8_t> data;
};

// Objects, or two-element arrays in field order.
Result<void> from_json(const json::Raw& raw, StoredImportedFont& out);
Result<void> from_json(const json::Raw& raw, ImportedFontPayload& out);

// Lower-case hex SHA-256 of `bytes` + ".font".
std::string font_file_name(std::string_view bytes);
// Whether `name` has exactly that form (nothing that could lead outside the font folder).
bool is_font_file_name(std::string_view name);
// Whether `s` is empty once Unicode white space is taken off both ends.
bool is_blank(std::string_view s);

// The font folder / the index path; both create the folders they need (0700).
Result<std::filesystem::path> imported_fonts_dir();
Result<std::filesystem::path> imported_fonts_index_path();

// The index records; an empty list when there is no index yet.
Result<std::vector<StoredImportedFont>> read_imported_font_index();

// The answer of `load_imported_fonts` as compact JSON: [{"family","data" (base64)}...].
Result<std::string> load_imported_fonts();
Result<void> save_imported_font(const ImportedFontPayload& payload);

}  // namespace quorvex::shell
