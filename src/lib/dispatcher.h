// The one place where a command name from the interface becomes work.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "lib/app.h"
#include "lib/commands.h"

namespace quorvex::shell {

// Answers one call exactly once. Destroyed without an answer it rejects with
// "command {name} was dropped without an answer", so no caller waits for ever.
class Responder {
public:
    using Sink = std::function<void(CommandResult)>;

    Responder() = default;
    Responder(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
    Responder(Responder&& o) noexcept : command_(std::move(o.command_)), sink_(std::move(o.sink_)) {
        o.sink_ = nullptr;
    }
    Responder& operator=(Responder&& o) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    void respond(CommandResult result);
    void resolve(Answer answer) { respond(std::move(answer)); }
    void reject(std::string text) { respond(err(std::move(text))); }

    // Gives the call up without answering (the shell answers it its own way).
    void release() { sink_ = nullptr; }
    bool armed() const { return static_cast<bool>(sink_); }

private:
    void reject_dropped();
    std::string command_;
    Sink sink_;
};

struct Call {
    std::string name;
    std::string args;    // the argument object as sent, not parsed yet
    std::string window;  // label of the calling window, supplied by the shell
    Responder responder;
};

// Runs on the main thread. Returns false for a name that is none of the 76 commands; the
// call is then left untouched (its responder still armed) for the shell's own not-found
// answer. Otherwise the call has been answered already (five immediate commands) or its
// task has been started and will answer.
bool dispatch_command(App& app, Call& call);

}  // namespace quorvex::shell
