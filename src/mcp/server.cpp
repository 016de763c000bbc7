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

using nlohmann::json;

namespace {

constexpr int kMaxDepth = 128;
constexpr const char* kServerVersion = "2.2.4";
constexpr const char* kDefaultProtocol = "2025-11-25";
constexpr const char* kProtocols[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

// nlohmann has no nesting limit; count brackets outside strings before parsing.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

json error_answer(int code, const char* message, json id) {
    return json{{"error", json{{"code", code}, {"message", message}}},
                {"id", std::move(id)},
                {"jsonrpc", "2.0"}};
}

json success_answer(json id, json result) {
    return json{{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

std::string negotiate(const json& params) {
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            const auto& asked = it->get_ref<const std::string&>();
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

std::string write_answer(const json& answer) {
    // nlohmann's object is a std::map over std::string: keys come out in byte order.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<json> Session::handle_line(std::string_view line) {
    json msg;
    if (nesting_within_limit(line)) msg = json::parse(line, nullptr, false);
    else msg = json(json::value_t::discarded);
    if (msg.is_discarded()) return error_answer(-32700, "Parse error", nullptr);

    if (!msg.is_object()) return error_answer(-32600, "Invalid Request", nullptr);
    auto rpc = msg.find("jsonrpc");
    auto method = msg.find("method");
    auto id = msg.find("id");
    const bool id_ok = id == msg.end() || id->is_null() || id->is_number() || id->is_string();
    if (rpc == msg.end() || !rpc->is_string() || rpc->get_ref<const std::string&>() != "2.0" ||
        method == msg.end() || !method->is_string() || !id_ok) {
        return error_answer(-32600, "Invalid Request", nullptr);
    }
    if (id == msg.end()) return std::nullopt;  // notification

    json request_id = *id;
    const auto& name = method->get_ref<const std::string&>();
    auto params_it = msg.find("params");
    const json params = params_it == msg.end() ? json() : *params_it;

    if (name == "ping") return success_answer(request_id, json::object());
    if (name == "initialize") {
        initialized_ = true;
        return success_answer(
            request_id,
            json{{"capabilities", json{{"tools", json{{"listChanged", false}}}}},
                 {"protocolVersion", negotiate(params)},
                 {"serverInfo", json{{"name", "quorvex"}, {"version", kServerVersion}}}});
    }
    if (initialized_ && name == "tools/list") {
        return success_answer(request_id, json{{"tools", tool_definitions()}});
    }
    if (initialized_ && name == "tools/call") {
        std::string tool;
        json arguments;
        if (params.is_object()) {
            auto n = params.find("name");
            if (n != params.end() && n->is_string()) tool = n->get<std::string>();
            auto a = params.find("arguments");
            if (a != params.end()) arguments = *a;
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
