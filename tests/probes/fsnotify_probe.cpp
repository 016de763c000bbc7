// fsnotify-probe ROOT...: prints the notifications of one inotify stream over the roots as
// JSON lines until standard input ends. For tests of the notification layer only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/fs_notify.h"

namespace {

using quorvex::platform::FsError;
using quorvex::platform::FsEvent;
using quorvex::platform::FsNotification;

// Held for the whole of one line, so lines from the stream's handler and from main cannot mix.
std::mutex out_mu;

void print_line(const std::string& line) {
    std::lock_guard lock(out_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output into a pipe is fully buffered; without the flush a waiting test would see
    // nothing until the buffer filled.
    std::fflush(stdout);
}

std::string notification_json(const FsNotification& n) {
    quorvex::json::Writer w;
    w.begin_object();
    if (const auto* e = std::get_if<FsError>(&n)) {
        w.field("error", e->text);
    } else {
        const auto& ev = std::get<FsEvent>(n);
        w.field("kind", quorvex::platform::kind_name(ev.kind));
        w.key("sub");
        if (ev.sub) w.value(quorvex::platform::sub_name(*ev.sub));
        else w.null();
        w.key("paths").begin_array();
        for (const auto& p : ev.paths) w.value(p.string());
        w.end_array();
    }
    w.end_object();
    return std::move(w).take();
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
            // The whole argument must be a number: for "250ms" end stops at the m and the usage
            // text is printed.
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
    // The handler holds delay_ms and delayed by reference, so both must outlive the stream. It is
    // in place before the first root is added, so notifications can be printed ahead of the ready
    // line.
    auto stream = std::make_unique<quorvex::platform::InotifyEventStream>([&](const FsNotification& n) {
        if (delay_ms > 0 && !delayed) {
            delayed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        }
        print_line(notification_json(n));
    });
    // A root that cannot be added gets its own error line and the others are still tried; the
    // failure shows again in the exit status.
    bool all_added = true;
    for (const auto& root : roots) {
        auto added = stream->add_root_recursive(root);
        if (!added.ok()) {
            all_added = false;
            quorvex::json::Writer w;
            w.begin_object().field("root", root).field("error", added.error()).end_object();
            print_line(std::move(w).take());
        }
    }
    // Printed once every root has been tried, so a test can wait for this line before it changes
    // files.
    print_line("{\"ready\":true}");

    std::string line;
    // What the lines say is ignored; only the end of input matters.
    while (std::getline(std::cin, line)) {
    }
    stream.reset();
    return all_added ? 0 : 1;
}
