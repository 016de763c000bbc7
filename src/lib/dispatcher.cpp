/*
 * Matches a command name to its handler and carries the result back through the call's Responder.
 * Immediate commands run on the calling thread, and the others move the Call into a shared object
 * owned by a runtime task. The Responder's sink is the shared state: it is emptied before it is
 * used, so a second answer does nothing.
 */
#include "lib/dispatcher.h"

#include <memory>

#include "common/rt.h"
#include "lib/command_table.h"
#include "platform/event_sink.h"

namespace quorvex::shell {

Responder& Responder::operator=(Responder&& o) noexcept {
    if (this != &o) {
        if (sink_) reject_dropped();
        command_ = std::move(o.command_);
        sink_ = std::move(o.sink_);
        o.sink_ = nullptr;
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) reject_dropped();
}

void Responder::reject_dropped() {
    auto sink = std::move(sink_);
    sink_ = nullptr;
    // The destructor and the noexcept move assignment come through here, so an exception leaving
    // the sink would terminate the process.
    try {
        sink(err("command " + command_ + " was dropped without an answer"));
    } catch (...) {
    }
}

void Responder::respond(CommandResult result) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    // A moved-from std::function has an unspecified state, so it is cleared explicitly before the
    // sink runs and could re-enter.
    sink_ = nullptr;
    sink(std::move(result));
}

namespace {

CommandResult run_handler(App& app, const Call& call, CommandHandler handler) {
    try {
        auto* sink = app.platform.find<platform::EventSink>();
        auto args = Args::parse(call.name, call.args, sink, call.window);
        if (!args) return err(args.error());
        CommandContext ctx{call.name, call.window, app};
        return handler(ctx, *args);
    } catch (...) {
        return err(rt::task_failure_text(std::current_exception()));
    }
}

}  // namespace

bool dispatch_command(App& app, Call& call) {
    const int index = match_command(call.name);
    if (index < 0) return false;

    CommandHandler handler = registered_handler(index);
    // An immediate command without a handler falls through to the task, which rejects it.
    if (kCommands[index].mode == CommandMode::Immediate && handler != nullptr) {
        auto result = run_handler(app, call, handler);
        call.responder.respond(std::move(result));
        return true;
    }

    // Everything else runs as a detached task; the arguments are read inside it.
    auto owned = std::make_shared<Call>(std::move(call));
    rt::Runtime::shared().spawn([&app, owned, handler] {
        if (handler == nullptr) {
            owned->responder.reject("command " + owned->name + " is not available yet");
            return;
        }
        owned->responder.respond(run_handler(app, *owned, handler));
    });
    return true;
}

}  // namespace quorvex::shell
