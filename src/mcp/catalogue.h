// The fixed tool catalogue answered to tools/list.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace quorvex::mcp {

// One tool entry: name, description, an object input schema and the hints that tell a
// client what calling the tool does to the user's files.
json::Value tool_entry(const std::string& name, const std::string& description,
                          json::Value properties, json::Value required, json::Value annotations);

// The four tools, in catalogue order; built afresh on every call.
json::Value tool_definitions();

// The output formats a tool accepts, "keep" first (compress takes all of them, convert all
// but "keep"). The tools check `format` against this list.
const std::vector<std::string>& output_formats();

}  // namespace quorvex::mcp
