// quorvex-dispatch: the real core on the headless fake platform, one JSON line per call.
// The main thread is the main loop; an input thread reads standard input and posts each
// line to it. See tests/blackbox/harness.py for the protocol.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "common/app_settings.h"
#include "common/json.h"
#include "common/rt.h"
#include "jobs/watch_pool.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_control.h"
#include "platform/fake/fake_platform.h"
#include "platform/main_loop.h"
#include "state_dump.h"

namespace {

using namespace quorvex;
using platform::fake::FakeMainLoop;
using platform::fake::FakePlatform;

constexpr auto kDrainLimit = std::chrono::seconds(300);
constexpr auto kWatchJobsLimit = std::chrono::seconds(600);

std::mutex g_out_mu;

void print_line(const std::string& line) {
    std::lock_guard lock(g_out_mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

[[noreturn]] void misuse(const std::string& text) {
    {
        std::lock_guard lock(g_out_mu);
        std::fprintf(stderr, "quorvex-dispatch: %s\n", text.c_str());
    }
    finish(2);
}

std::string json_quoted(std::string_view s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

class Harness {
public:
    Harness(FakeMainLoop& loop, FakePlatform& fake, shell::App& app) : loop_(loop), fake_(fake), app_(app) {}

    // Main thread: a new input line (or end of input).
    void on_line(std::string line) {
        pending_.push_back(std::move(line));
        drain();
    }
    void on_eof() {
        eof_ = true;
        drain();
    }

    // Handles queued lines in order; stops at a barrier that cannot pass yet.
    void drain() {
        while (!pending_.empty()) {
            if (std::chrono::steady_clock::now() < paused_until_) return;
            const std::string& line = pending_.front();
            auto root = json::parse(line);
            if (!root) misuse("malformed input line: " + root.error());
            if (!root->is_object()) misuse("input line is not an object: " + line);
            if (root->find("dump") != nullptr && outstanding_.load() > 0) return;
            std::string taken = std::move(pending_.front());
            pending_.pop_front();
            handle(taken, *root);
        }
    }

    bool finished() const { return eof_ && pending_.empty() && outstanding_.load() == 0; }
    bool input_done() const { return eof_ && pending_.empty(); }

private:
    void handle(const std::string& line, const json::Value& root) {
        if (root.find("call") != nullptr) return call(line, root);
        if (const auto* d = root.find("dump")) {
            if (!d->is_string() || d->as_string() != "state") misuse("unknown dump: " + line);
            print_line(harness::dump_state(app_, fake_));
            return;
        }
        if (const auto* p = root.find("poison")) {
            if (!p->is_string() || !harness::poison_member(app_, p->as_string()))
                misuse("no lock to poison: " + line);
            return;
        }
        if (const auto* g = root.find("grant")) return grant(line, *g);
        if (const auto* f = root.find("folders")) return folders(line, *f);
        if (const auto* k = root.find("fake")) {
            if (!k->is_string()) misuse("`fake` must be a string: " + line);
            auto control = platform::fake::FakeControlRegistration::find(k->as_string());
            if (control == nullptr) misuse("unknown fake: " + k->as_string());
            platform::fake::HarnessContext ctx{fake_, app_};
            auto r = control(ctx, root);
            if (!r) misuse("fake " + k->as_string() + ": " + r.error());
            return;
        }
        if (const auto* s = root.find("sleep_ms")) {
            auto ms = s->get_u64();
            if (!ms) misuse("`sleep_ms` must be a non-negative integer: " + line);
            paused_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
            auto* loop = &loop_;
            auto* self = this;
            std::thread([loop, self, ms = *ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                loop->post([self] { self->drain(); });
            }).detach();
            return;
        }
        misuse("unknown input line: " + line);
    }

    void call(const std::string& line, const json::Value& root) {
        // The raw texts of "id" and "args" go on unchanged.
        auto raw = json::Raw::parse(line);
        auto members = raw ? raw->members() : Result<std::vector<json::RawMember>>(err("unreadable"));
        if (!members) misuse("malformed call line: " + line);
        std::string id = "null", args = "{}";
        for (const auto& m : *members) {
            if (m.key == "id") id = std::string(m.value.text());
            if (m.key == "args") args = std::string(m.value.text());
        }
        const auto* name = root.find("call");
        if (!name->is_string()) misuse("`call` must be a string: " + line);
        std::string window = "main";
        if (const auto* w = root.find("window")) {
            if (!w->is_string()) misuse("`window` must be a string: " + line);
            window = w->as_string();
        }

        outstanding_.fetch_add(1);
        auto* self = this;
        shell::Responder responder(name->as_string(), [self, id](shell::CommandResult result) {
            if (result)
                print_line("{\"id\":" + id + ",\"ok\":" + result->text() + "}");
            else
                print_line("{\"id\":" + id + ",\"err\":" + json_quoted(result.error()) + "}");
            self->outstanding_.fetch_sub(1);
            self->loop_.post([self] { self->drain(); });
        });
        shell::Call c{name->as_string(), std::move(args), std::move(window), std::move(responder)};
        if (!shell::dispatch_command(app_, c)) {
            c.responder.release();
            outstanding_.fetch_sub(1);
            print_line("{\"id\":" + id + ",\"unhandled\":true}");
        }
    }

    void grant(const std::string& line, const json::Value& list) {
        if (!list.is_array()) misuse("`grant` must be a list of paths: " + line);
        auto granted = app_.state.grantedFiles.lock();
        for (const auto& item : list.as_array()) {
            if (!item.is_string()) misuse("`grant` must be a list of paths: " + line);
            std::error_code ec;
            auto canonical = std::filesystem::canonical(item.as_string(), ec);
            granted->insert(ec ? std::filesystem::path(item.as_string()) : canonical);
        }
    }

    void folders(const std::string& line, const json::Value& obj) {
        if (!obj.is_object()) misuse("`folders` must be an object: " + line);
        auto slots = app_.state.selectedFolders.lock();
        for (const auto& m : obj.as_object()) {
            std::optional<std::filesystem::path> value;
            if (m.value.is_string())
                value = std::filesystem::path(m.value.as_string());
            else if (!m.value.is_null())
                misuse("folder `" + m.key + "` must be a path or null");
            if (m.key == "input") slots->input = value;
            else if (m.key == "output") slots->output = value;
            else if (m.key == "export") slots->export_folder = value;
            else misuse("unknown folder kind `" + m.key + "`");
        }
    }

    FakeMainLoop& loop_;
    FakePlatform& fake_;
    shell::App& app_;
    std::deque<std::string> pending_;
    std::atomic<int> outstanding_{0};
    bool eof_ = false;
    std::chrono::steady_clock::time_point paused_until_{};
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) misuse("cannot read " + path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--settings" || arg == "--exe-path") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--settings") {
                auto settings = json::parse(read_file(value));
                if (!settings) misuse("settings " + value + ": " + settings.error());
                auto r = override_app_settings(*settings);
                if (!r) misuse("settings " + value + ": " + r.error());
            } else {
                override_current_executable(value);
            }
        } else {
            misuse("usage: quorvex-dispatch [--settings FILE] [--exe-path FILE]");
        }
    }

    // Leaked: detached tasks may still hold them while the process ends.
    auto* loop = new FakeMainLoop();
    auto* fake = new FakePlatform();
    auto* app = new shell::App();
    fake->install(app->platform);
    app->platform.provide<platform::MainLoop>(*loop);
    rt::set_main_loop(loop);
    fake->on_event = [](std::string_view name, std::string_view payload) {
        print_line("{\"event\":" + json_quoted(name) + ",\"payload\":" + std::string(payload) + "}");
    };
    fake->on_output = [](std::string_view line) { print_line(std::string(line)); };
    fake->on_channel = [](std::uint64_t channel, std::uint64_t index, std::string_view message) {
        print_line("{\"channel\":" + std::to_string(channel) + ",\"index\":" + std::to_string(index) +
                   ",\"message\":" + std::string(message) + "}");
    };

    auto* harness = new Harness(*loop, *fake, *app);
    std::thread([loop, harness] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            loop->post([harness, line] { harness->on_line(line); });
        }
        loop->post([harness] { harness->on_eof(); });
    }).detach();

    const auto forever = std::chrono::steady_clock::time_point::max();
    loop->run_until([harness] { return harness->input_done(); }, forever);
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    if (!loop->run_until([harness] { return harness->finished(); }, deadline)) {
        print_line("{\"harnessError\":\"calls still unanswered 300 s after the end of input\"}");
        finish(3);
    }
    // Watch jobs already queued run to their end before the process goes.
    if (!jobs::WatchPool::shared().wait_idle(std::chrono::steady_clock::now() + kWatchJobsLimit)) {
        print_line("{\"harnessError\":\"watch jobs still running 600 s after the end of input\"}");
        finish(3);
    }
    finish(0);
}
