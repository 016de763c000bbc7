// The XML layer over expat: a namespace-aware parse that counts nodes and reports the root
// element, for content sniffing and for edits of the root element's attributes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::engine::xml {

inline constexpr std::size_t kNodeLimit = 1'000'000;

// Byte length of the leading U+FEFF characters, then the leading Unicode White_Space, of
// valid UTF-8 text.
std::size_t leading_bom_and_space(std::string_view text);
// Byte length of the Unicode White_Space character at the start of valid UTF-8 text; 0 when
// the text is empty or starts with another character.
std::size_t white_space_at(std::string_view text);

struct Attribute {
    std::string ns;          // namespace URI; empty for an attribute without a prefix
    std::string local_name;
    // The raw value between its quotes, as byte offsets into the parsed text.
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
};

struct Element {
    std::string ns;  // namespace URI; empty without one
    std::string local_name;
    std::size_t offset = 0;  // byte offset of the element's "<"
    std::vector<Attribute> attributes;  // as written, namespace declarations left out
};

struct Document {
    Element root;
    // The document node, elements, text runs, comments and processing instructions.
    std::size_t node_count = 0;
};

// Parses a whole document. Fails with the parser's message, also when the document has
// more than `node_limit` nodes. No external entity or DTD is ever loaded.
Result<Document> parse(std::string_view text, std::size_t node_limit = kNodeLimit);

}  // namespace quorvex::engine::xml
