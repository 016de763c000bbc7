// The Model Context Protocol mode: JSON-RPC 2.0 on standard input and output.
#pragma once

namespace quorvex::mcp {

// Serves requests line by line until standard input ends or cannot be read.
void run_mcp_server();

}  // namespace quorvex::mcp
