#include "mcp/server.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mcp/catalogue.h"
#include "mcp/tool_queue.h"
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

Value success_answer(Value id, Value result) {
    return Object{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

ToolCall read_tool_call(const Value& id, const Value* params) {
    ToolCall call{id, {}, {}, std::nullopt};
    if (!params) return call;
    const Value* n = params->find("name");
    if (n && n->is_string()) call.tool = n->as_string();
    if (const Value* a = params->find("arguments")) call.arguments = *a;
    const Value* meta = params->find("_meta");
    const Value* token = meta && meta->is_object() ? meta->find("progressToken") : nullptr;
    if (token && (token->is_string() || token->is_number())) call.progress_token = *token;
    return call;
}

Envelope read_envelope(const Value& msg) {
    Envelope e;
    if (!msg.is_object()) return e;
    const Value* id = msg.find("id");
    if (id && (id->is_number() || id->is_string())) e.echo = *id;
    const Value* rpc = msg.find("jsonrpc");
    const Value* method = msg.find("method");
    const Value* params = msg.find("params");
    // A present params is structured (an object or an array); null counts as absent.
    const bool params_ok = !params || params->is_null() || params->is_object() || params->is_array();
    if (!rpc || !rpc->is_string() || rpc->as_string() != "2.0" || !method || !method->is_string() ||
        !(!id || id->is_null() || id->is_number() || id->is_string()) || !params_ok) {
        return e;
    }
    e.valid = true;
    e.id = id;
    e.method = method->as_string();
    e.params = params && params->is_object() ? params : nullptr;
    return e;
}

std::optional<Value> Session::handle_line(std::string_view line) {
    static const cancel::Flag never;
    return handle(json::parse(line), never);
}

std::optional<Value> Session::handle(const Result<Value>& parsed, const cancel::Flag& cancel) {
    // A general value parse: a repeated key keeps its last value; bad escapes, lone
    // surrogates and nesting deeper than 128 are parse errors.
    if (!parsed.ok()) return error_answer(-32700, "Parse error", nullptr);
    const Envelope msg = read_envelope(parsed.value());
    if (!msg.valid) return error_answer(-32600, "Invalid Request", msg.echo);
    if (!msg.id) return std::nullopt;  // notification
    // Called off while it waited behind another request.
    if (cancel.raised()) return std::nullopt;

    Value request_id = *msg.id;
    const std::string_view name = msg.method;
    const Value* params = msg.params;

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
        const ToolCall call = read_tool_call(request_id, params);
        auto outcome = call_tool(call.tool, call.arguments, ToolContext{cancel, {}});
        // The client has given up on this request: it gets no answer, unless the tool had
        // finished before it saw that (its answer tells what it wrote).
        if (cancel.raised() && !outcome.ok()) return std::nullopt;
        return success_answer(request_id, tool_result(outcome));
    }
    return error_answer(-32601, "Unknown method or server not initialized", request_id);
}

namespace {

// Standard input split into lines of any length; nullopt at the end of input, at a read
// error (a partial line is dropped) and at a line that is not UTF-8.
class LineReader {
public:
    std::optional<std::string> next() {
        for (;;) {
            const std::size_t lf = buffer_.find('\n', scan_from_);
            if (lf == std::string::npos && !at_end_) {
                scan_from_ = buffer_.size();
                const ssize_t n = ::read(0, chunk_, sizeof chunk_);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return std::nullopt;
                }
                if (n == 0) at_end_ = true;
                else buffer_.append(chunk_, static_cast<std::size_t>(n));
                continue;
            }
            if (lf == std::string::npos && buffer_.empty()) return std::nullopt;

            std::string line;
            if (lf == std::string::npos) {
                line.swap(buffer_);  // last line without a line feed
            } else {
                line.assign(buffer_, 0, lf + 1);
                buffer_.erase(0, lf + 1);
            }
            scan_from_ = 0;
            if (!is_valid_utf8(line)) return std::nullopt;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                if (!line.empty() && line.back() == '\r') line.pop_back();
            }
            return line;
        }
    }

private:
    std::string buffer_;
    std::size_t scan_from_ = 0;
    bool at_end_ = false;
    char chunk_[65536];
};

}  // namespace

void run_mcp_server() {
    enter_quiet_mode();
    static const cancel::Flag never;
    Output out;
    Session session;
    ToolQueue tools(out);
    LineReader lines;
    while (auto line = lines.next()) {
        const Result<Value> parsed = json::parse(*line);
        if (parsed.ok()) {
            const Envelope e = read_envelope(parsed.value());
            if (e.valid && e.id && e.method == "tools/call" && session.initialized()) {
                tools.push(read_tool_call(*e.id, e.params));
                continue;
            }
            if (e.valid && !e.id && e.method == "notifications/cancelled") {
                const Value* target = e.params ? e.params->find("requestId") : nullptr;
                if (target && (target->is_number() || target->is_string())) tools.cancel(*target);
                continue;
            }
        }
        if (auto answer = session.handle(parsed, never)) out.write(*answer);
    }
    // The end of input still lets the calls already sent finish and be answered.
    tools.finish();
}

}  // namespace quorvex::mcp
