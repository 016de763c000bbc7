#pragma once

namespace quorvex::shell {

// Process entry: the MCP mode when any argument (argument 0 included) is exactly "--mcp",
// else the desktop mode. Returns the exit status.
int entry(int argc, char** argv);

}  // namespace quorvex::shell
