#include "mcp/server.h"

#include <iostream>
#include <string>

namespace quorvex::mcp {

void run_mcp_server() {
    // No tools are served yet: every line is read and left unanswered.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

}  // namespace quorvex::mcp
