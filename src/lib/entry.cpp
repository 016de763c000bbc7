#include "lib/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/net_address.h"
#include "mcp/server.h"

namespace quorvex::shell {

namespace {

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

constexpr const char* kMcpHint =
    "To use the MCP mode, run: build/quorvex --mcp\n"
    "(JSON-RPC 2.0, one message per line, on standard input and output)\n";

DesktopRunner g_desktop_runner = nullptr;

}  // namespace

void set_desktop_runner(DesktopRunner runner) { g_desktop_runner = runner; }

void print_no_display() {
    // A set DISPLAY that cannot be opened is named: "not set" would send the user looking
    // in the wrong place.
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0')
        std::fprintf(stderr, "quorvex: no display found (the X11 display \"%s\" cannot be opened).\n", display);
    else
        std::fprintf(stderr, "quorvex: no display found (DISPLAY is not set).\n");
    std::fprintf(stderr, "The desktop mode needs an X11 display.\n%s", kMcpHint);
}

int entry(int argc, char** argv, EntryOptions options) {
    if (!options.automation) {
        // Read by WebKit when the first web context is made; still one thread here.
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    } else if (const char* classes = std::getenv("QUORVEX_ADDRESS_CLASSES")) {
        // The tests' servers all listen on 127.0.0.1; some of them stand in for the web.
        if (auto set = net::set_class_overrides(classes); !set)
            std::fprintf(stderr, "quorvex: QUORVEX_ADDRESS_CLASSES: %s\n", set.error().c_str());
    }
    // The mode test comes before anything else: the MCP mode must never touch a display,
    // the desktop state or the multi-threaded runtime.
    for (int i = 0; i < argc; ++i) {
        if (argv[i] != nullptr && std::strcmp(argv[i], "--mcp") == 0) {
            mcp::run_mcp_server();
            return 0;
        }
    }

    if (g_desktop_runner != nullptr) return g_desktop_runner(argc, argv, options.automation);

    if (!has_display()) {
        print_no_display();
    } else {
        std::fprintf(stderr, "quorvex: the desktop mode is not built yet.\n%s", kMcpHint);
    }
    return 1;
}

}  // namespace quorvex::shell
