#pragma once

namespace quorvex::shell {

// Process entry: the MCP mode when any argument (argument 0 included) is exactly "--mcp",
// else the desktop mode. Returns the exit status.
int entry(int argc, char** argv);

// The desktop mode of the executable (the product's window layer registers it).
using DesktopRunner = int (*)(int argc, char** argv);
void set_desktop_runner(DesktopRunner runner);

// Standard error's explanation when there is no X display.
void print_no_display();

}  // namespace quorvex::shell
