// The Model Context Protocol server of the --mcp mode: JSON-RPC 2.0, one message per line on
// standard input, answers on standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace quorvex::mcp {

// Serves standard input until it ends, fails or delivers invalid UTF-8. A failed answer write
// ends the process with status 1.
void run_mcp_server();

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// One line (without its line break) in, the answer out; nothing for a notification.
class Session {
public:
    std::optional<json::Value> handle_line(std::string_view line);
    bool initialized() const { return initialized_; }

private:
    bool initialized_ = false;
};

// The compact, key-sorted form of every answer.
std::string write_answer(const json::Value& answer);

}  // namespace quorvex::mcp
