// The Model Context Protocol server of the --mcp mode: JSON-RPC 2.0, one message per line on
// standard input, answers on standard output. The calling thread reads and answers every
// message at once, also while a tool call runs; tool calls run one at a time, in order, on
// the tool thread (tool_queue.h), which answers them when they end.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/cancel.h"
#include "common/json.h"
#include "common/result.h"
#include "mcp/tool_queue.h"

namespace quorvex::mcp {

// Serves standard input until it ends, fails or delivers invalid UTF-8. A failed answer write
// ends the process with status 1.
void run_mcp_server();

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// What a message is as JSON-RPC: valid when it is an object with `jsonrpc` "2.0", a string
// `method`, an `id` that is absent, null, a number or a string, and a `params` that is
// absent, null, an object or an array. `id` is null for a notification; `params` is set
// only when it is an object. `echo` is the id an error answer carries: the `id` member
// whenever it reads as a number or a string, valid message or not, else null.
struct Envelope {
    bool valid = false;
    const json::Value* id = nullptr;
    std::string_view method;
    const json::Value* params = nullptr;
    json::Value echo;
};
Envelope read_envelope(const json::Value& msg);

// One line (without its line break) in, the answer out; nothing for a notification.
class Session {
public:
    std::optional<json::Value> handle_line(std::string_view line);
    // The same for a line already parsed. Nothing either for a tool call whose `cancel` was
    // raised in time to stop it: the client has called it off.
    std::optional<json::Value> handle(const Result<json::Value>& parsed, const cancel::Flag& cancel);
    bool initialized() const { return initialized_; }

private:
    bool initialized_ = false;
};

// The compact, key-sorted form of every answer.
std::string write_answer(const json::Value& answer);

json::Value success_answer(json::Value id, json::Value result);

// A tools/call request's tool name (empty unless a string), arguments and progress token.
ToolCall read_tool_call(const json::Value& id, const json::Value* params);

}  // namespace quorvex::mcp
