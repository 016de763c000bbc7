/*
 * Runs tool calls on one worker thread and writes their answers and progress as JSON lines. push()
 * puts a call on queue_ and, with a shared cancel flag, on live_; work() takes calls from the
 * front and hands each to run(), which calls the tool and writes the answer. cancel() only raises
 * a flag found in live_; run(), the pacer and the tool are given that flag to look at. Locks nest
 * one way, the pacer's mu_ before Output's, because send() writes while its caller holds the
 * pacer's.
 */
#include "mcp/tool_queue.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "common/os_error.h"
#include "common/thread.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace quorvex::mcp {

namespace {

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // write() may take only part of the bytes, so the loop goes on from done. A signal that
    // interrupts it before any byte went out (EINTR) means a plain retry.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void Output::write(const json::Value& message) {
    std::string line = write_answer(message);
    line.push_back('\n');
    std::lock_guard hold(mu_);
    if (!write_all(1, line)) {
        // errno is saved before the second write can change it. mu_ stays held up to the exit, so
        // no other thread can append to a line that went out in part.
        const int e = errno;
        write_all(2, "quorvex: cannot write MCP answer: " + os_error_text(e) + "\n");
        std::_Exit(1);
    }
}

ProgressPacer::ProgressPacer(Output& out, json::Value token, const cancel::Flag& cancel)
    : out_(out), token_(std::move(token)), cancel_(cancel) {}

ProgressPacer::~ProgressPacer() { finish(); }

void ProgressPacer::send(const Update& u) {
    if (cancel_.raised()) return;
    out_.write(json::Object{{"jsonrpc", "2.0"},
                            {"method", "notifications/progress"},
                            {"params", json::Object{{"message", u.message},
                                                    {"progress", u.done},
                                                    {"progressToken", token_},
                                                    {"total", u.total}}}});
    last_ = std::chrono::steady_clock::now();
    sent_any_ = true;
}

void ProgressPacer::update(std::uint64_t done, std::uint64_t total, std::string message) {
    std::lock_guard hold(mu_);
    if (stopping_ || cancel_.raised()) return;
    Update u{done, total, std::move(message)};
    if (!sent_any_ || std::chrono::steady_clock::now() - last_ >= kInterval) {
        held_.reset();
        send(u);
        return;
    }
    // Only the newest held update survives. With updates at 0, 100 and 200 ms the first goes out
    // at once, the third replaces the second, and the third is sent at about 250 ms.
    held_ = std::move(u);
    if (!flusher_.joinable()) {
        // Without a thread of its own the held update simply waits for the next one or the end.
        if (auto t = spawn_thread("mcp-progress", [this] { flush_loop(); })) flusher_ = std::move(*t);
    }
    wake_.notify_one();
}

void ProgressPacer::flush_loop() {
    std::unique_lock hold(mu_);
    while (!stopping_) {
        if (!held_) {
            wake_.wait(hold, [this] { return stopping_ || held_.has_value(); });
            continue;
        }
        const auto due = last_ + kInterval;
        // The predicate looks at stopping_ alone, so a newer update does not cut the wait short.
        // On a stop the held update is left for finish() to send.
        if (wake_.wait_until(hold, due, [this] { return stopping_; })) break;
        // mu_ was free during the wait, so update() may have sent one itself, emptied held_ and
        // moved last_; both are checked again.
        if (held_ && std::chrono::steady_clock::now() >= last_ + kInterval) {
            const Update u = std::move(*held_);
            held_.reset();
            send(u);
        }
    }
}

void ProgressPacer::finish() {
    {
        // Once stopping_ is set under mu_, update() can no longer start a flusher. A second
        // finish(), such as the destructor's, returns here.
        std::lock_guard hold(mu_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without mu_, which flush_loop() must take again before it can leave.
    if (flusher_.joinable()) flusher_.join();
    std::lock_guard hold(mu_);
    if (held_) send(*held_);
    held_.reset();
}

ToolQueue::ToolQueue(Output& out) : out_(out) {}

ToolQueue::~ToolQueue() { finish(); }

void ToolQueue::push(ToolCall call) {
    Entry e{std::move(call), std::make_shared<cancel::Flag>()};
    // Started with the first call: a session that never calls a tool stays one thread.
    if (!worker_.joinable() && !spawn_failed_) {
        if (auto t = spawn_thread("mcp-tools", [this] { work(); })) worker_ = std::move(*t);
        else spawn_failed_ = true;
    }
    if (!worker_.joinable()) {
        // No thread could be made: the call runs here, and nothing can call it off.
        run(e);
        return;
    }
    std::lock_guard hold(mu_);
    // Both lists change under one lock, so the worker cannot take a call that cancel() would fail
    // to find.
    live_.push_back({e.call.id, e.flag});
    queue_.push_back(std::move(e));
    ready_.notify_one();
}

void ToolQueue::cancel(const json::Value& request_id) {
    std::lock_guard hold(mu_);
    for (const Live& l : live_) {
        // Flags already raised are skipped: with two live calls of id 7, a second cancel reaches
        // the later one.
        if (l.id == request_id && !l.flag->raised()) {
            l.flag->raise();
            return;
        }
    }
}

void ToolQueue::finish() {
    {
        std::lock_guard hold(mu_);
        ending_ = true;
    }
    ready_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void ToolQueue::work() {
    for (;;) {
        Entry e;
        {
            std::unique_lock hold(mu_);
            ready_.wait(hold, [this] { return !queue_.empty() || ending_; });
            // The thread leaves only on an empty queue, so ending_ does not drop calls that still
            // wait.
            if (queue_.empty()) return;
            e = std::move(queue_.front());
            queue_.pop_front();
        }
        run(e);
        std::lock_guard hold(mu_);
        for (auto it = live_.begin(); it != live_.end(); ++it) {
            // Matched by flag pointer and not by id, since two live calls may carry the same id.
            if (it->flag == e.flag) {
                live_.erase(it);
                break;
            }
        }
    }
}

void ToolQueue::run(Entry& e) {
    const cancel::Flag& flag = *e.flag;
    if (flag.raised()) return;  // called off while it waited its turn
    std::optional<ProgressPacer> pacer;
    ToolContext context{flag, {}};
    if (e.call.progress_token) {
        pacer.emplace(out_, *e.call.progress_token, flag);
        context.progress = [&pacer](std::uint64_t done, std::uint64_t total, std::string message) {
            pacer->update(done, total, std::move(message));
        };
    }
    auto outcome = call_tool(e.call.tool, e.call.arguments, context);
    // From here on update() ignores what a tool's thread still reports, so no progress line can
    // follow the answer.
    if (pacer) pacer->finish();
    // Called off: a tool that saw it has removed what it wrote, and the call gets no answer.
    // One that had finished first answers, so that the client learns what it wrote.
    if (flag.raised() && !outcome.ok()) return;
    out_.write(success_answer(e.call.id, tool_result(outcome)));
}

}  // namespace quorvex::mcp
