// The fixed tool catalogue answered to tools/list.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace quorvex::mcp {

// One tool entry: name, description and an object input schema.
nlohmann::json tool_entry(const std::string& name, const std::string& description,
                          nlohmann::json properties, nlohmann::json required);

// The four tools, in catalogue order; built afresh on every call.
nlohmann::json tool_definitions();

// The output formats a tool accepts, "keep" first (compress takes all of them, convert all
// but "keep"). The tools check `format` against this list.
const std::vector<std::string>& output_formats();

}  // namespace quorvex::mcp
