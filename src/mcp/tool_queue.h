// Tool calls run on a thread of their own, one at a time in the order they came, so the
// thread reading standard input answers ping, initialize and tools/list at once and
// hears a notifications/cancelled while a call runs. A called-off call that is still
// inside an encoder ends off that thread; its answer is dropped, and the next call starts
// only once it has stopped and removed what it wrote.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/cancel.h"
#include "common/json.h"

namespace quorvex::mcp {

// Lines of standard output, whole and one at a time from any thread. An answer that
// cannot be written ends the process with status 1 and a message on standard error.
class Output {
public:
    void write(const json::Value& message);

private:
    std::mutex mu_;
};

// The parts of a tools/call request that running it needs.
struct ToolCall {
    json::Value id;
    std::string tool;
    json::Value arguments;                      // JSON null when absent
    std::optional<json::Value> progress_token;  // params._meta.progressToken, a string or number
};

// Progress notifications of one call: the first at once, then at most one every 250 ms;
// an update that comes sooner is held back and sent when its turn comes (or at the end),
// so a slow batch reports every path and a fast one is not flooded. Nothing is sent once
// the call is called off.
class ProgressPacer {
public:
    static constexpr std::chrono::milliseconds kInterval{250};

    ProgressPacer(Output& out, json::Value token, const cancel::Flag& cancel);
    ~ProgressPacer();
    ProgressPacer(const ProgressPacer&) = delete;
    ProgressPacer& operator=(const ProgressPacer&) = delete;

    // Any thread; `done` never goes down between calls.
    void update(std::uint64_t done, std::uint64_t total, std::string message);
    // Sends what is held back and stops; the call's answer follows it.
    void finish();

private:
    struct Update {
        std::uint64_t done, total;
        std::string message;
    };
    void send(const Update& u);  // with mu_ held
    void flush_loop();

    Output& out_;
    const json::Value token_;
    const cancel::Flag& cancel_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::optional<Update> held_;
    std::chrono::steady_clock::time_point last_{};
    bool sent_any_ = false;
    bool stopping_ = false;
    std::thread flusher_;
};

class ToolQueue {
public:
    explicit ToolQueue(Output& out);
    ~ToolQueue();  // finish()
    ToolQueue(const ToolQueue&) = delete;
    ToolQueue& operator=(const ToolQueue&) = delete;

    void push(ToolCall call);
    // Calls off the oldest unfinished call of that id not yet called off; an unknown or
    // finished id is ignored. A call still waiting its turn is dropped unanswered.
    void cancel(const json::Value& request_id);
    // Runs every call already queued, then stops the thread.
    void finish();

private:
    struct Entry {
        ToolCall call;
        std::shared_ptr<cancel::Flag> flag;
    };
    struct Live {
        json::Value id;
        std::shared_ptr<cancel::Flag> flag;
    };
    void work();
    void run(Entry& entry);

    Output& out_;
    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<Entry> queue_;
    std::deque<Live> live_;  // queued or running, oldest first: what a cancel may reach
    bool ending_ = false;
    bool spawn_failed_ = false;
    std::thread worker_;
};

}  // namespace quorvex::mcp
