#pragma once

namespace quorvex::shell {

struct EntryOptions {
    // Only the test executable's entry point sets it: its windows may be driven through
    // WebDriver (QUORVEX_AUTOMATION=1) and WebKit's inspector-server variables are kept.
    // Otherwise those variables are removed before anything else runs, so no process of
    // another user can reach a window through a local port. QUORVEX_ADDRESS_CLASSES sets
    // the address class overrides of common/net_address.h.
    bool automation = false;
};

// Process entry: the MCP mode when any argument (argument 0 included) is exactly "--mcp",
// else the desktop mode. Returns the exit status.
int entry(int argc, char** argv, EntryOptions options = {});

// The desktop mode of the executable (the product's window layer registers it).
using DesktopRunner = int (*)(int argc, char** argv, bool automation);
void set_desktop_runner(DesktopRunner runner);

// Standard error's explanation when there is no X display.
void print_no_display();

}  // namespace quorvex::shell
