#include "lib/entry.h"

#include <cstring>

#include "mcp/server.h"

namespace quorvex::shell {
int entry(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mcp") == 0) {
            mcp::run_mcp_server();
            return 0;
        }
    }
    return 1;
}
}
