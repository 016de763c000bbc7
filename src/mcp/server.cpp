#include "mcp/server.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/os_error.h"
#include "mcp/catalogue.h"
#include "mcp/tools.h"

namespace quorvex::mcp {

using json::Object;
using json::Value;

namespace {

constexpr const char* kServerVersion = "2.2.4";
constexpr const char* kDefaultProtocol = "2025-11-25";
constexpr const char* kProtocols[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

Value error_answer(int code, const char* message, Value id) {
    return Object{{"error", Object{{"code", code}, {"message", message}}},
                  {"id", std::move(id)},
                  {"jsonrpc", "2.0"}};
}

Value success_answer(Value id, Value result) {
    return Object{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

std::string negotiate(const Value* params) {
    if (params && params->is_object()) {
        const Value* asked_v = params->find("protocolVersion");
        if (asked_v && asked_v->is_string()) {
            const auto& asked = asked_v->as_string();
            for (const char* v : kProtocols) {
                if (asked == v) return asked;
            }
        }
    }
    return kDefaultProtocol;
}

// Keeps the process quiet: answers are the only bytes on standard output.
void enter_quiet_mode() {
    signal(SIGPIPE, SIG_IGN);
    // A closed fd 1 or 2 would be taken by the next file the process opens; a read-only
    // occupant makes writes fail instead.
    for (int fd : {1, 2}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int occupant = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (occupant >= 0 && occupant != fd) {
                dup2(occupant, fd);
                close(occupant);
            }
        }
    }
    g_log_set_writer_func(
        [](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
        nullptr, nullptr);
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;       // overlong
            else if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;       // overlong
            else if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        } else {
            return false;
        }
        if (end - p < len) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int i = 2; i < len; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += len;
    }
    return true;
}

std::string write_answer(const Value& answer) { return json::write(answer, {.sort_keys = true}); }

std::optional<Value> Session::handle_line(std::string_view line) {
    // A general value parse: a repeated key keeps its last value; bad escapes, lone
    // surrogates and nesting deeper than 128 are parse errors.
    Result<Value> parsed = json::parse(line);
    if (!parsed.ok()) return error_answer(-32700, "Parse error", nullptr);
    const Value& msg = parsed.value();

    if (!msg.is_object()) return error_answer(-32600, "Invalid Request", nullptr);
    const Value* rpc = msg.find("jsonrpc");
    const Value* method = msg.find("method");
    const Value* id = msg.find("id");
    const bool id_ok = !id || id->is_null() || id->is_number() || id->is_string();
    if (!rpc || !rpc->is_string() || rpc->as_string() != "2.0" || !method ||
        !method->is_string() || !id_ok) {
        return error_answer(-32600, "Invalid Request", nullptr);
    }
    if (!id) return std::nullopt;  // notification

    Value request_id = *id;
    const std::string& name = method->as_string();
    const Value* params = msg.find("params");

    if (name == "ping") return success_answer(request_id, Value::object());
    if (name == "initialize") {
        initialized_ = true;
        return success_answer(
            request_id,
            Object{{"capabilities", Object{{"tools", Object{{"listChanged", false}}}}},
                   {"protocolVersion", negotiate(params)},
                   {"serverInfo", Object{{"name", "quorvex"}, {"version", kServerVersion}}}});
    }
    if (initialized_ && name == "tools/list") {
        return success_answer(request_id, Object{{"tools", tool_definitions()}});
    }
    if (initialized_ && name == "tools/call") {
        std::string tool;
        Value arguments;
        if (params && params->is_object()) {
            const Value* n = params->find("name");
            if (n && n->is_string()) tool = n->as_string();
            if (const Value* a = params->find("arguments")) arguments = *a;
        }
        return success_answer(request_id, tool_result(call_tool(tool, arguments)));
    }
    return error_answer(-32601, "Unknown method or server not initialized", request_id);
}

void run_mcp_server() {
    enter_quiet_mode();
    Session session;
    std::string buffer;
    std::size_t scan_from = 0;
    char chunk[65536];
    bool at_end = false;
    for (;;) {
        std::size_t lf = buffer.find('\n', scan_from);
        if (lf == std::string::npos && !at_end) {
            scan_from = buffer.size();
            ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;  // a read error drops the partial line
            }
            if (n == 0) at_end = true;
            else buffer.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (lf == std::string::npos && buffer.empty()) return;  // end of input

        std::string line;
        if (lf == std::string::npos) {
            line.swap(buffer);  // last line without a line feed
        } else {
            line.assign(buffer, 0, lf + 1);
            buffer.erase(0, lf + 1);
        }
        scan_from = 0;
        if (!is_valid_utf8(line)) return;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
        }
        auto answer = session.handle_line(line);
        if (!answer) continue;
        std::string out = write_answer(*answer);
        out.push_back('\n');
        if (!write_all(1, out)) {
            const int e = errno;
            std::string message = "quorvex: cannot write MCP answer: " + os_error_text(e) + "\n";
            write_all(2, message);
            std::_Exit(1);
        }
    }
}

}  // namespace quorvex::mcp
