/*
 * Finds a tool's function by name in a fixed table, calls it, and wraps its outcome for the
 * client. ToolRegistration objects fill the table's null entries, and call_tool() reads it without
 * a lock, so registration has to be over before calls begin.
 */
#include "mcp/tools.h"

#include <array>
#include <cstring>

namespace quorvex::mcp {

namespace {

struct Slot {
    const char* name;
    ToolFn fn;
};

// A local static is built on first use, so a registration that runs during static initialization
// finds the table ready whatever the order of the source files.
std::array<Slot, 4>& slots() {
    static std::array<Slot, 4> table = {{{"quorvex_compress", nullptr},
                                         {"quorvex_convert", nullptr},
                                         {"quorvex_inspect", nullptr},
                                         {"quorvex_create_cover", nullptr}}};
    return table;
}

}  // namespace

ToolRegistration::ToolRegistration(const char* name, ToolFn fn) {
    for (auto& s : slots()) {
        // A name that is not in the table is ignored without an error.
        if (std::strcmp(s.name, name) == 0) s.fn = fn;
    }
}

Result<json::Value> call_tool(const std::string& name, const json::Value& arguments,
                              const ToolContext& context) {
    for (const auto& s : slots()) {
        if (name == s.name) {
            if (!s.fn) return err(name + " is not available yet");
            return s.fn(arguments, context);
        }
    }
    return err("Unknown tool: " + name);
}

json::Value tool_result(const Result<json::Value>& outcome) {
    using json::Array;
    using json::Object;
    // A failure is still a result, marked by isError, with the error text as its content and no
    // structuredContent.
    if (!outcome.ok()) {
        return Object{{"content", Array{Object{{"text", outcome.error()}, {"type", "text"}}}},
                      {"isError", true}};
    }
    const json::Value& v = outcome.value();
    std::string text = json::write(v, {.sort_keys = true});
    // Clients require an object here; array results travel under "results".
    json::Value structured = v.is_array() ? json::Value(Object{{"results", v}}) : v;
    return Object{{"content", Array{Object{{"text", std::move(text)}, {"type", "text"}}}},
                  {"isError", false},
                  {"structuredContent", std::move(structured)}};
}

}  // namespace quorvex::mcp
