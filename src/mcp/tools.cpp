#include "mcp/tools.h"

#include <array>
#include <cstring>

namespace quorvex::mcp {

namespace {

struct Slot {
    const char* name;
    ToolFn fn;
};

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
        if (std::strcmp(s.name, name) == 0) s.fn = fn;
    }
}

Result<nlohmann::json> call_tool(const std::string& name, const nlohmann::json& arguments) {
    for (const auto& s : slots()) {
        if (name == s.name) {
            if (!s.fn) return err(name + " is not available yet");
            return s.fn(arguments);
        }
    }
    return err("Unknown tool: " + name);
}

nlohmann::json tool_result(const Result<nlohmann::json>& outcome) {
    using nlohmann::json;
    json result = json::object();
    if (outcome.ok()) {
        const json& v = outcome.value();
        result["content"] = json::array(
            {json{{"type", "text"},
                  {"text", v.dump(-1, ' ', false, json::error_handler_t::replace)}}});
        result["isError"] = false;
        // Clients require an object here; array results travel under "results".
        result["structuredContent"] = v.is_array() ? json{{"results", v}} : v;
    } else {
        result["content"] = json::array({json{{"type", "text"}, {"text", outcome.error()}}});
        result["isError"] = true;
    }
    return result;
}

}  // namespace quorvex::mcp
