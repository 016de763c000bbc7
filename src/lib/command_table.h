// The fixed table of the 77 interface command names. Handlers are attached elsewhere
// (lib/commands.h); this table only says which names exist and which answer at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvex::shell {

enum class CommandMode { Task, Immediate };

struct CommandInfo {
    std::string_view name;
    CommandMode mode;
};

inline constexpr std::size_t kCommandCount = 77;
inline constexpr std::size_t kMinCommandName = 9;
inline constexpr std::size_t kMaxCommandName = 40;

// All commands, in the order of the dispatcher's table.
extern const CommandInfo kCommands[kCommandCount];

// Index into kCommands of the command named exactly `name` (bytes, case-sensitive), or
// -1. Allocates nothing.
int match_command(std::string_view name) noexcept;

}  // namespace quorvex::shell
