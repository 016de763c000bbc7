// Byte-level pieces of SFNT font files (TrueType/OpenType and their collections) that the
// system-font commands need: counting faces, picking a family name from naming records and
// cutting one face out of a collection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::shell::font_file {

// True when the bytes start with the collection tag "ttcf".
bool is_collection(std::string_view head);

// Faces a file holds, judged from its first 12 bytes (or fewer when the file is shorter):
// a collection header gives its count, anything else one face.
std::uint32_t face_count(std::string_view head);

// One record of a naming table: identifiers and the raw string bytes.
struct NameRecord {
    std::uint16_t platform = 0;
    std::uint16_t encoding = 0;
    std::uint16_t name_id = 0;
    std::string bytes;
};

// The text of a record when it is Unicode (platform 0) or Windows Unicode (platform 3,
// encoding 0 or 1) and its bytes are valid UTF-16BE; UTF-8 out.
std::optional<std::string> decode_name(const NameRecord& record);

// The face's family: the first decodable, not blank record with name ID 16 in table order,
// else the same with name ID 1. The text is kept as decoded, white space included.
std::optional<std::string> family_name(const std::vector<NameRecord>& records);

// Rebuilds face `index` of a collection as a standalone font file. Every table is copied
// on a 4-byte boundary, record offsets are rewritten and the "head" checksum adjustment
// recomputed; an index outside the collection gives "字体字面索引无效".
Result<std::string> cut_collection_face(std::string_view file, std::uint32_t index);

}  // namespace quorvex::shell::font_file
