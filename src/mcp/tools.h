// Tool dispatch of tools/call. Each tool registers itself from its own file:
//
//   static const quorvex::mcp::ToolRegistration reg("quorvex_inspect", &inspect_tool);
//
// A tool takes the call's `arguments` (JSON null when absent) and answers a JSON value or a
// failure text, which the server wraps into the tool-result envelope.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "common/result.h"

namespace quorvex::mcp {

using ToolFn = Result<nlohmann::json> (*)(const nlohmann::json& arguments);

struct ToolRegistration {
    ToolRegistration(const char* name, ToolFn fn);
};

// Runs the named tool: "Unknown tool: {name}" for a name outside the catalogue, and
// "{name} is not available yet" for a catalogue tool that is not built in.
Result<nlohmann::json> call_tool(const std::string& name, const nlohmann::json& arguments);

// The tool-result envelope of a tools/call answer.
nlohmann::json tool_result(const Result<nlohmann::json>& outcome);

}  // namespace quorvex::mcp
