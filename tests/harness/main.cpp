// quorvex-dispatch: the real core on the headless fake platform, one JSON line per call.
// The main thread is the main loop; an input thread reads standard input and posts each
// line to it. See tests/blackbox/harness.py for the protocol.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "common/app_settings.h"
#include "common/json.h"
#include "common/net_address.h"
#include "common/rt.h"
#include "jobs/watch_pool.h"
#include "lib/app.h"
#include "lib/dispatcher.h"
#include "platform/fake/fake_control.h"
#include "platform/fake/fake_platform.h"
#include "platform/main_loop.h"
#include "lib/app_context.h"
#include "lib/desktop_startup.h"
#include "lib/lifecycle.h"
#include "lifecycle_controls.h"
#include "output.h"
#include "platform/assets.h"
#include "platform/fake/tray_fake.h"
#include "state_dump.h"

namespace quorvex::harness {

// Called from the main thread and from worker threads. The mutex keeps the text and its newline
// together, and the flush lets a reader on a pipe see each line at once.
void print_line(const std::string& line) {
    static std::mutex mu;
    std::lock_guard lock(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace quorvex::harness

namespace {

using namespace quorvex;
using platform::fake::FakeMainLoop;
using platform::fake::FakePlatform;

// The error text printed when this limit passes spells out 300 s, so change both together.
constexpr auto kDrainLimit = std::chrono::seconds(300);
// Its error text likewise names 600 s.
constexpr auto kWatchJobsLimit = std::chrono::seconds(600);

// Guards the message on standard error in misuse; print_line has its own mutex for standard
// output.
std::mutex g_out_mu;

using harness::print_line;

// _Exit runs no static destructors or atexit handlers, so detached threads never meet
// half-destroyed objects. It need not flush stdio buffers either, hence the two flushes first.
[[noreturn]] void finish(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

// For bad arguments and bad input lines: exit code 2, where a passed time limit gives 3.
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

// Runs input lines in order on the main thread. The queue, the end-of-input flag and the pause
// time are touched only there and need no lock. Responders may finish on other threads, so they
// change just the atomic count and post drain() back to the loop.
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
            // The line stays queued during a pause; the sleep's timer thread posts another drain.
            if (std::chrono::steady_clock::now() < paused_until_) return;
            Line parsed = parse_line(pending_.front());
            // A dump waits for each earlier call to be answered, so the state it prints includes
            // their effects. The callback of a finishing call drains again. The waiting line is
            // parsed anew on each attempt.
            if (parsed.root.find("dump") != nullptr && outstanding_.load() > 0) return;
            std::string taken = std::move(pending_.front());
            pending_.pop_front();
            // A long string is moved without copying; a short one is moved into new storage.
            if (taken.data() != parsed.text) parsed = parse_line(taken);
            handle(std::move(taken), parsed);
        }
    }

    // Finished also requires the answers, while input_done only says that the lines have been
    // handled. run() waits for the two in turn.
    bool finished() const { return eof_ && pending_.empty() && outstanding_.load() == 0; }
    bool input_done() const { return eof_ && pending_.empty(); }

private:
    // A line's members except "args" as a small object; "args" (an upload's image as a
    // number array can be hundreds of megabytes) stays text, found by the checking reader
    // and never built into a tree.
    struct Line {
        const char* text = nullptr;  // the line these offsets belong to
        json::Value root;
        // A call without an id is answered with "id":null.
        std::string id = "null";
        // Half-open byte range of the "args" value within the line.
        std::size_t args_begin = 0, args_end = 0;
        bool has_args = false;
    };

    // Raw::parse checks the whole line first, including "args", so a malformed line ends the run
    // before any of it is acted on.
    static Line parse_line(const std::string& line) {
        Line out;
        out.text = line.data();
        auto raw = json::Raw::parse(line);
        if (!raw) misuse("malformed input line: " + raw.error());
        auto members = raw->members();
        if (!members) misuse("input line is not an object: " + line);
        out.root = json::Value::object();
        for (const auto& m : *members) {
            // Only the position is kept. If "args" occurs twice, the later one wins.
            if (m.key == "args") {
                out.has_args = true;
                out.args_begin = m.value.begin();
                out.args_end = m.value.end();
                continue;
            }
            // The id is kept as source text, so 7 and "7" come back in the form they were sent.
            if (m.key == "id") out.id = std::string(m.value.text());
            auto value = json::parse(m.value.text());
            if (!value) misuse("malformed input line: " + value.error());
            out.root.set(m.key, std::move(*value));
        }
        return out;
    }

    // The first member found in this order decides what the line does: one with both "call" and
    // "fake" is a call, and its "fake" is ignored. A line with none of the known members ends the
    // run.
    void handle(std::string line, const Line& parsed) {
        const json::Value& root = parsed.root;
        if (root.find("call") != nullptr) return call(std::move(line), parsed);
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
            // The pause holds back input lines but does not block the main loop, so tasks posted
            // by running calls go on meanwhile.
            paused_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(*ms);
            auto* loop = &loop_;
            auto* self = this;
            // The thread starts its wait after the pause time was set, so by the time its drain
            // runs the pause is over and the queue moves again.
            std::thread([loop, self, ms = *ms] {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                loop->post([self] { self->drain(); });
            }).detach();
            return;
        }
        misuse("unknown input line: " + line);
    }

    void call(std::string line, const Line& parsed) {
        // The raw texts of "id" and "args" go on unchanged.
        const json::Value& root = parsed.root;
        const std::string& id = parsed.id;
        const auto* name = root.find("call");
        if (!name->is_string()) misuse("`call` must be a string: " + line);
        std::string window = "main";
        if (const auto* w = root.find("window")) {
            if (!w->is_string()) misuse("`window` must be a string: " + line);
            window = w->as_string();
        }

        // The argument text is cut out of the line in place rather than copied.
        std::string args = "{}";
        if (parsed.has_args) {
            // The tail is cut first, because erasing the front would shift args_end. In
            // {"call":"x","args":[1,2]} the range is 19 to 24: resizing to 24 drops the closing
            // brace and erasing 19 characters leaves [1,2].
            line.resize(parsed.args_end);
            line.erase(0, parsed.args_begin);
            args = std::move(line);
        }

        // Counted before dispatch, since a command may answer before dispatch_command returns.
        // Counting afterwards could let the total go below zero.
        outstanding_.fetch_add(1);
        auto* self = this;
        // The callback owns a copy of the id because it can outlive this function and the parsed
        // line.
        shell::Responder responder(name->as_string(), [self, id](shell::CommandResult result) {
            if (result)
                print_line("{\"id\":" + id + ",\"ok\":" + result->text() + "}");
            else
                print_line("{\"id\":" + id + ",\"err\":" + json_quoted(result.error()) + "}");
            // Printing comes before the decrement, so a dump that waits for this call is printed
            // after its answer.
            self->outstanding_.fetch_sub(1);
            // Drain must run on the main thread, and the responder may not be there.
            self->loop_.post([self] { self->drain(); });
        });
        shell::Call c{name->as_string(), std::move(args), std::move(window), std::move(responder)};
        if (!shell::dispatch_command(app_, c)) {
            // No command took the name. The responder is released, and this branch lowers the
            // count and prints the line itself in place of the callback.
            c.responder.release();
            outstanding_.fetch_sub(1);
            print_line("{\"id\":" + id + ",\"unhandled\":true}");
        }
    }

    // Adds to the granted files; earlier grants stay.
    void grant(const std::string& line, const json::Value& list) {
        if (!list.is_array()) misuse("`grant` must be a list of paths: " + line);
        auto granted = app_.state.grantedFiles.lock();
        for (const auto& item : list.as_array()) {
            if (!item.is_string()) misuse("`grant` must be a list of paths: " + line);
            std::error_code ec;
            // Canonical resolves symbolic links and "..", and needs an existing path. When it
            // fails, the path is stored as written, so a file that does not exist yet can still be
            // granted.
            auto canonical = std::filesystem::canonical(item.as_string(), ec);
            granted->insert(ec ? std::filesystem::path(item.as_string()) : canonical);
        }
    }

    // A string sets the folder and null clears it. A kind that the object does not name keeps its
    // value.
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
    // Calls dispatched but not yet answered.
    std::atomic<int> outstanding_{0};
    bool eof_ = false;
    // Starts at the clock's epoch, so no pause is in force at first.
    std::chrono::steady_clock::time_point paused_until_{};
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) misuse("cannot read " + path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}


int run(int argc, char** argv) {
    // Unset means no --startup; set but empty means a startup with no arguments.
    std::optional<std::vector<std::string>> startup;
    std::optional<std::string> tray_failure;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--startup") {
            startup.emplace();
            continue;
        }
        // An option in last place, without its value, fails this test and falls through to the
        // usage error.
        if (arg == "--address-classes" && i + 1 < argc) {
            if (auto set = net::set_class_overrides(argv[++i]); !set) misuse(set.error());
            continue;
        }
        if (arg == "--tray-fails" && i + 1 < argc) {
            tray_failure = argv[++i];
            continue;
        }
        // Accepted only after --startup. Everything behind it goes to the started app, even words
        // that look like options of this program.
        if (arg == "--" && startup) {
            for (++i; i < argc; ++i) startup->emplace_back(argv[i]);
            break;
        }
        if ((arg == "--settings" || arg == "--exe-path") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--settings") {
                // Overrides take effect while the arguments are read, which puts them before the
                // App is constructed.
                auto settings = json::parse(read_file(value));
                if (!settings) misuse("settings " + value + ": " + settings.error());
                auto r = override_app_settings(*settings);
                if (!r) misuse("settings " + value + ": " + r.error());
            } else {
                override_current_executable(value);
            }
        } else {
            misuse("usage: quorvex-dispatch [--settings FILE] [--exe-path FILE] [--address-classes TEXT] "
                   "[--startup [--tray-fails TEXT] -- ARG0 ARG...]");
        }
    }

    // Leaked: detached tasks may still hold them while the process ends.
    auto* loop = new FakeMainLoop();
    auto* fake = new FakePlatform();
    auto* app = new shell::App();
    fake->install(app->platform);
    app->platform.provide<platform::MainLoop>(*loop);
    if (tray_failure)
        app->platform.provide_owned<platform::Tray>(
            std::make_shared<platform::fake::FakeTray>(*fake, tray_failure));
    rt::set_main_loop(loop);
    // The fake asks the shell's own rule whether an exit may proceed, so judge_exit follows the
    // shell's state.
    fake->exit_rule = [app](std::optional<int> code) { return shell::exit_allowed(*app, code); };
    // Windows::close takes the road of a close button, on the main thread as the shell's.
    fake->close_handler = [fake, app](const std::string& label) {
        (void)rt::run_on_main([fake, app, label] {
            platform::fake::HarnessContext ctx{*fake, *app};
            platform::fake::request_close(ctx, label);
        }).get();
    };
    // The name is quoted here, but the payload is inserted as it stands and must already be JSON.
    // The same holds for channel messages below.
    fake->on_event = [](std::string_view name, std::string_view payload) {
        print_line("{\"event\":" + json_quoted(name) + ",\"payload\":" + std::string(payload) + "}");
    };
    fake->on_output = [](std::string_view line) { print_line(std::string(line)); };
    fake->on_channel = [](std::uint64_t channel, std::uint64_t index, std::string_view message) {
        print_line("{\"channel\":" + std::to_string(channel) + ",\"index\":" + std::to_string(index) +
                   ",\"message\":" + std::string(message) + "}");
    };

    if (startup) {
        // As the product starts, on the fake platform: no window exists before the build.
        fake->set_window("main", std::nullopt);
        // The services are installed before the context and the desktop are built, and all of this
        // happens before the reader thread exists, so no input line can reach a half-built app.
        shell::install_framework_services(*app);
        static const platform::EmbeddedAssetTable assets;
        auto ctx = shell::build_app_context_on_config_thread(assets, {});
        shell::build_desktop(*app, ctx, *startup);
    }

    // Never deleted, because the reader thread, sleep timers and call responders hold plain
    // pointers to it.
    auto* harness = new Harness(*loop, *fake, *app);
    std::thread([loop, harness] {
        // Read in large pieces: istream getline goes character by character, which takes
        // tens of seconds over an upload's argument text of a few hundred megabytes.
        std::string line;
        std::string buffer(1 << 20, '\0');
        auto emit = [&] {
            // Blank lines are dropped here and never reach the parser.
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                loop->post([harness, text = std::move(line)]() mutable { harness->on_line(std::move(text)); });
            // A moved-from string has an unspecified value, so the next line starts from a fresh
            // one.
            line = std::string();
        };
        for (;;) {
            const ssize_t n = ::read(0, buffer.data(), buffer.size());
            // A read interrupted by a signal is tried again; other errors count as the end of
            // input, like a result of 0.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
            // One read may hold several lines or only part of one. If the pieces are {"dump": and
            // "state"} followed by a newline and {, one complete line is emitted and the { waits
            // in `line` for the next read.
            for (std::size_t lf; (lf = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(lf + 1)) {
                line.append(piece.substr(0, lf));
                emit();
            }
            line.append(piece);
        }
        // The last line may lack a newline.
        if (!line.empty()) emit();
        // Posted after all the lines, so the end of input is not announced ahead of them.
        loop->post([harness] { harness->on_eof(); });
    }).detach();

    const auto forever = std::chrono::steady_clock::time_point::max();
    // No limit applies while lines remain, as a script may sleep or its sender may be slow. The
    // time limit starts only once the last line has been handled.
    loop->run_until([harness] { return harness->input_done(); }, forever);
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    // The deadline covers calls that still owe an answer; exit code 3 tells this apart from bad
    // input.
    if (!loop->run_until([harness] { return harness->finished(); }, deadline)) {
        print_line("{\"harnessError\":\"calls still unanswered 300 s after the end of input\"}");
        finish(3);
    }
    // Watch jobs already queued run to their end before the process goes.
    if (!jobs::WatchPool::shared().wait_idle(std::chrono::steady_clock::now() + kWatchJobsLimit)) {
        print_line("{\"harnessError\":\"watch jobs still running 600 s after the end of input\"}");
        finish(3);
    }
    // Ends through finish rather than a return, since returning from main would run static
    // destructors while detached threads may still be working.
    finish(0);
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
