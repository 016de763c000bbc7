// fsnotify-probe ROOT...: prints the notifications of one inotify stream over the roots as
// JSON lines until standard input ends. For tests of the notification layer only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs_notify.h"

namespace {

using quorvex::platform::FsError;
using quorvex::platform::FsEvent;
using quorvex::platform::FsNotification;

// Stand-in until the shared JSON writer is available.
std::string quote(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::mutex out_mu;

void print_line(const std::string& line) {
    std::lock_guard lock(out_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string notification_json(const FsNotification& n) {
    if (const auto* e = std::get_if<FsError>(&n)) return "{\"error\":" + quote(e->text) + "}";
    const auto& ev = std::get<FsEvent>(n);
    std::string out = "{\"kind\":" + quote(quorvex::platform::kind_name(ev.kind)) + ",\"sub\":";
    out += ev.sub ? quote(quorvex::platform::sub_name(*ev.sub)) : "null";
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < ev.paths.size(); ++i) {
        if (i) out += ',';
        out += quote(ev.paths[i].string());
    }
    return out + "]}";
}

int usage() {
    std::fprintf(stderr, "usage: fsnotify-probe [--handler-delay-ms N] ROOT...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long delay_ms = 0;
    std::vector<std::string> roots;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--handler-delay-ms") {
            if (i + 1 >= argc) return usage();
            char* end = nullptr;
            delay_ms = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || delay_ms < 0) return usage();
        } else {
            roots.push_back(a);
        }
    }
    if (roots.empty()) return usage();

    // The delay holds up the first notification only: a handler busy for a while
    // while changes pile up in the kernel queue.
    bool delayed = false;
    auto stream = quorvex::platform::make_inotify_stream([&](const FsNotification& n) {
        if (delay_ms > 0 && !delayed) {
            delayed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        }
        print_line(notification_json(n));
    });
    bool all_added = true;
    for (const auto& root : roots) {
        auto added = stream->add_root_recursive(root);
        if (!added.ok()) {
            all_added = false;
            print_line("{\"root\":" + quote(root) + ",\"error\":" + quote(added.error()) + "}");
        }
    }
    print_line("{\"ready\":true}");

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    stream.reset();
    return all_added ? 0 : 1;
}
