#pragma once

namespace quorvex::shell {
// Process entry: chooses the MCP mode or the desktop mode.
int entry(int argc, char** argv);
}
