// Interface commands: how a module adds the handler of one of the 76 command names.
//
// In the module's own .cpp (nothing central to edit; the name must be one of the table in
// lib/command_table.cpp, a wrong or twice-registered name stops the process at start-up):
//
//   #include "lib/commands.h"
//   namespace quorvex::jobs {
//   QUORVEX_COMMAND(get_watcher_state) {               // gives `ctx` and `args`
//       QV_ARG(bool, scan, args.required<bool>("scanExisting"));
//       QV_ARG(std::optional<std::string>, folder, args.optional<std::string>("folder"));
//       auto lock = ctx.state().watcher.lock();
//       if (lock.poisoned()) return err(std::string(shell::kWatcherPoisoned));
//       json::Value answer = json::Value::object();
//       answer.set("active", *lock != nullptr);
//       return shell::Answer(answer);                   // or shell::Answer(nullptr),
//   }                                                   // shell::Answer::json_text(text)
//   }
//
// Arguments: `args.required<T>(key)` / `args.optional<T>(key)` read the key's raw JSON
// text with json::from_json for T (bool, strings, integers, doubles, std::vector<T>,
// std::vector<std::uint8_t> streamed byte arrays, json::Value, and any record with its own
// from_json). They produce the argument-error texts themselves: missing key
// "command {name} missing required key {key}", refused value
// "invalid args `{key}` for command `{name}`: {reader message}". Optional: missing or
// null -> nullopt. `args.channel(key)` reads a progress channel {"__channel": N}.
//
// Context: ctx.command (name), ctx.window (calling window label, from the shell),
// ctx.app (App: platform services and managed state), ctx.state(), ctx.crop_requests(),
// ctx.update_lock(), ctx.service<platform::Windows>(), ctx.emit(event, json::Value).
//
// Task commands run on a worker of rt::Runtime::shared() and may block; an exception
// escaping the handler answers "task failed: " + what(). The five immediate commands run
// on the main thread and must not block. A name without a handler answers
// "command {name} is not available yet".
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "lib/app.h"

namespace quorvex::platform {
class EventSink;
}

namespace quorvex::shell {

// A command's answer, held as compact JSON text.
class Answer {
public:
    Answer(const json::Value& value) : text_(json::write(value)) {}
    Answer(std::nullptr_t) : text_("null") {}
    // Text the caller has already written as compact JSON (json::Writer).
    static Answer json_text(std::string text) {
        Answer a(nullptr);
        a.text_ = std::move(text);
        return a;
    }
    const std::string& text() const& { return text_; }
    std::string take() && { return std::move(text_); }

private:
    std::string text_;
};

using CommandResult = Result<Answer>;

// A progress channel of the interface: messages numbered from 0 in sending order.
class Channel {
public:
    Channel(std::uint64_t id, platform::EventSink* sink, std::string window = "main")
        : id_(id), sink_(sink), window_(std::move(window)),
          next_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
    std::uint64_t id() const { return id_; }
    Result<void> send(const json::Value& message) const;

private:
    std::uint64_t id_;
    platform::EventSink* sink_;
    std::string window_;  // the calling window: only its page knows the channel
    std::shared_ptr<std::atomic<std::uint64_t>> next_;
};

// The argument object of one call, split once into key -> raw value (a key written twice
// counts once, with its last value). Values are read only when asked for.
class Args {
public:
    // `text` is the whole argument object as sent; owned by the Args. `window` is the
    // calling window, to which the call's channels answer.
    static Result<Args> parse(std::string_view command, std::string text,
                              platform::EventSink* sink = nullptr, std::string_view window = "main");

    // The raw value of `key`, or nullopt when the key is missing.
    std::optional<json::Raw> raw(std::string_view key) const;
    bool has(std::string_view key) const { return raw(key).has_value(); }

    template <typename T>
    Result<T> required(std::string_view key) const {
        auto r = raw(key);
        if (!r) return err(missing_text(key));
        T out{};
        using json::from_json;  // records' own readers are found by ADL
        auto read = from_json(*r, out);
        if (!read) return err(invalid_text(key, read.error()));
        return out;
    }

    template <typename T>
    Result<std::optional<T>> optional(std::string_view key) const {
        auto r = raw(key);
        if (!r || r->is_null()) return std::optional<T>();
        T out{};
        using json::from_json;  // records' own readers are found by ADL
        auto read = from_json(*r, out);
        if (!read) return err(invalid_text(key, read.error()));
        return std::optional<T>(std::move(out));
    }

    Result<Channel> channel(std::string_view key) const;

    std::string_view command() const { return command_; }
    std::string missing_text(std::string_view key) const;
    std::string invalid_text(std::string_view key, std::string_view message) const;

private:
    Args() = default;
    std::string command_;
    std::unique_ptr<std::string> text_;  // stable storage for the views below
    std::map<std::string, json::Raw, std::less<>> members_;
    platform::EventSink* sink_ = nullptr;
    std::string window_;
};

struct CommandContext {
    std::string_view command;
    std::string_view window;
    App& app;

    DesktopState& state() const { return app.state; }
    CropRequests& crop_requests() const { return app.cropRequests; }
    UpdateLock& update_lock() const { return app.updateLock; }
    template <typename I>
    I& service() const {
        return app.platform.get<I>();
    }
    // Emits an event to every window.
    Result<void> emit(std::string_view event, const json::Value& payload) const;
};

using CommandHandler = CommandResult (*)(CommandContext& ctx, const Args& args);

// Attaches `handler` to the command `name` (static initialisation).
class CommandRegistration {
public:
    CommandRegistration(std::string_view name, CommandHandler handler);
};

// The handler attached to command number `index` of the table, or nullptr.
CommandHandler registered_handler(int index);

}  // namespace quorvex::shell

// QV_ARG(type, var, expr): declares `var` from a Result-returning argument read, or
// returns its error from the handler.
#define QV_ARG(type, var, expr)                                   \
    type var{};                                                   \
    do {                                                          \
        auto qv_arg_r_ = (expr);                                  \
        if (!qv_arg_r_.ok()) return ::quorvex::err(qv_arg_r_.error()); \
        var = std::move(qv_arg_r_.value());                       \
    } while (0)

#define QUORVEX_COMMAND(name)                                                             \
    static ::quorvex::shell::CommandResult qv_command_##name(                             \
        [[maybe_unused]] ::quorvex::shell::CommandContext& ctx,                           \
        [[maybe_unused]] const ::quorvex::shell::Args& args);                             \
    static const ::quorvex::shell::CommandRegistration qv_command_registration_##name{    \
        #name, &qv_command_##name};                                                       \
    static ::quorvex::shell::CommandResult qv_command_##name(                             \
        [[maybe_unused]] ::quorvex::shell::CommandContext& ctx,                           \
        [[maybe_unused]] const ::quorvex::shell::Args& args)
