// The MCP line handler after the initialize handshake: one line in, the answer out, and the
// answer is JSON that reads back. Tool calls that write files (compress, convert, cover) are
// left out, and inspect only gets relative paths inside an empty folder: fuzzed paths would
// otherwise write, or read (a device, a pipe), wherever they point.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/text.h"
#include "fuzz_target.h"
#include "mcp/server.h"

namespace {

bool reaches_outside(const quorvex::json::Value& msg) {
    if (!msg.is_object()) return false;
    const auto* params = msg.find("params");
    if (!params || !params->is_object()) return false;
    const auto* name = params->find("name");
    if (name && name->is_string() && name->as_string() != "quorvex_inspect") return true;
    const auto* args = params->find("arguments");
    const auto* path = args && args->is_object() ? args->find("path") : nullptr;
    if (!path || !path->is_string()) return false;
    const std::string& p = path->as_string();
    return p.starts_with('/') || p.find("..") != std::string::npos;
}

char g_folder[] = "/tmp/quorvex-fuzz-mcp-XXXXXX";

bool in_empty_folder() {
    if (!mkdtemp(g_folder) || chdir(g_folder) != 0) return false;
    atexit([] { rmdir(g_folder); });
    return true;
}

}  // namespace

QUORVEX_FUZZ_TARGET(mcp_line) {
    std::string_view line = quorvex::fuzz::text_of(data, size);
    if (const auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
    if (!quorvex::text::is_valid_utf8(line)) return 0;  // the server stops reading there
    static const bool contained = in_empty_folder();
    QUORVEX_FUZZ_CHECK(contained);
    if (auto parsed = quorvex::json::parse(line); parsed.ok() && reaches_outside(*parsed)) return 0;
    quorvex::mcp::Session session;
    (void)session.handle_line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})");
    auto answer = session.handle_line(line);
    if (!answer) return 0;
    const std::string out = quorvex::mcp::write_answer(*answer);
    QUORVEX_FUZZ_CHECK(quorvex::json::parse(out).ok());
    return 0;
}
