// Tool dispatch of tools/call. Each tool registers itself from its own file:
//
//   static const quorvex::mcp::ToolRegistration reg("quorvex_inspect", &inspect_tool);
//
// A tool takes the call's `arguments` (JSON null when absent) and answers a JSON value or a
// failure text, which the server wraps into the tool-result envelope. `cancel` is raised
// when the client calls the request off: a tool that writes stops at its next boundary and
// removes every file it wrote (its answer is dropped either way).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "common/cancel.h"
#include "common/json.h"
#include "common/result.h"

namespace quorvex::mcp {

// What a running call may use besides its arguments. `progress` is empty unless the client
// asked for progress; it may be called from any thread (the server paces what it sends).
struct ToolContext {
    const cancel::Flag& cancel;
    std::function<void(std::uint64_t done, std::uint64_t total, std::string message)> progress;

    void report(std::uint64_t done, std::uint64_t total, std::string message) const {
        if (progress) progress(done, total, std::move(message));
    }
};

using ToolFn = Result<json::Value> (*)(const json::Value& arguments, const ToolContext& context);

struct ToolRegistration {
    ToolRegistration(const char* name, ToolFn fn);
};

// Runs the named tool: "Unknown tool: {name}" for a name outside the catalogue, and
// "{name} is not available yet" for a catalogue tool that is not built in.
Result<json::Value> call_tool(const std::string& name, const json::Value& arguments,
                              const ToolContext& context);

// The tool-result envelope of a tools/call answer.
json::Value tool_result(const Result<json::Value>& outcome);

}  // namespace quorvex::mcp
