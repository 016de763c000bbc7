/*
 * Keeps one handler slot per command-table index and turns a call's argument text into keyed raw
 * JSON values. Registration objects fill the slots during static initialisation, and lookup later
 * uses the same index. A parsed Args owns the text and hands its sink and window to the channels
 * read from it, so that channel messages reach the calling window with a running number.
 */
#include "lib/commands.h"

#include <string>

#include "common/panic.h"
#include "lib/command_table.h"
#include "platform/event_sink.h"

namespace quorvex::shell {

namespace {
// Constant-initialised, so registrations from any object's static initialisers are safe.
CommandHandler g_handlers[kCommandCount] = {};
}  // namespace

CommandRegistration::CommandRegistration(std::string_view name, CommandHandler handler) {
    const int index = match_command(name);
    if (index < 0) panic_exit("no command named " + std::string(name) + " to register");
    // A null slot means free. Testing before the write keeps the first handler from being replaced
    // by a second one.
    if (g_handlers[index] != nullptr)
        panic_exit("command " + std::string(name) + " registered twice");
    g_handlers[index] = handler;
}

CommandHandler registered_handler(int index) {
    // kCommandCount itself is already out of range: with 76 commands, index 75 reaches the array
    // and 76 gives nullptr, as does -1.
    if (index < 0 || static_cast<std::size_t>(index) >= kCommandCount) return nullptr;
    return g_handlers[index];
}

Result<Args> Args::parse(std::string_view command, std::string text, platform::EventSink* sink,
                         std::string_view window) {
    Args args;
    args.window_ = std::string(window);
    args.command_ = std::string(command);
    args.sink_ = sink;
    // The text goes to the heap before parsing because the raw values refer to its characters.
    // Moving the Args then moves only the pointer; a short string held directly would change
    // address and leave the values dangling.
    args.text_ = std::make_unique<std::string>(std::move(text));
    auto root = json::Raw::parse(*args.text_);
    if (!root) return err("invalid args for command `" + args.command_ + "`: " + root.error());
    auto members = root->members();
    if (!members) return err("invalid args for command `" + args.command_ + "`: " + members.error());
    for (auto& m : *members) args.members_.insert_or_assign(std::move(m.key), m.value);  // last value counts
    return args;
}

std::optional<json::Raw> Args::raw(std::string_view key) const {
    auto it = members_.find(key);
    if (it == members_.end()) return std::nullopt;
    return it->second;
}

std::string Args::missing_text(std::string_view key) const {
    return "command " + command_ + " missing required key " + std::string(key);
}

std::string Args::invalid_text(std::string_view key, std::string_view message) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " +
           std::string(message);
}

Result<Channel> Args::channel(std::string_view key) const {
    auto r = raw(key);
    if (!r) return err(missing_text(key));
    auto members = r->members("a channel object");
    if (!members) return err(invalid_text(key, members.error()));
    // The size test comes first so that an empty object never reaches element 0. {"__channel": 7}
    // passes, while a second key beside it is refused.
    if (members->size() != 1 || (*members)[0].key != "__channel")
        return err(invalid_text(key, r->error_at_start("invalid channel, expected {\"__channel\": id}")));
    std::uint64_t id = 0;
    auto read = json::from_json((*members)[0].value, id);
    if (!read) return err(invalid_text(key, read.error()));
    return Channel(id, sink_, window_);
}

Result<void> Channel::send(const json::Value& message) const {
    if (sink_ == nullptr) return err("no event sink for channel " + std::to_string(id_));
    // fetch_add returns the old value, so the first message is number 0. The number is taken
    // before the sink is called, so a failed send still uses it up.
    const std::uint64_t index = next_->fetch_add(1);
    return sink_->send_channel(window_, id_, index, json::write(message));
}

Result<void> CommandContext::emit(std::string_view event, const json::Value& payload) const {
    return app.platform.get<platform::EventSink>().emit(event, json::write(payload));
}

}  // namespace quorvex::shell
