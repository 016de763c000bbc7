// Desktop Entry files (the XDG format of launchers and autostart entries): the Exec
// value's quoting and a reader of the [Desktop Entry] group.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

// The Exec value for a program and its arguments as it stands in the file: arguments
// with reserved characters in double quotes ("`$\ escaped), "%" doubled, then the
// string escapes (\\ \n \t \r) on top.
std::string exec_value(const std::vector<std::string>& argv);
// The reverse of exec_value; nullopt for a value the rules do not allow (an unclosed
// quote, a bad escape).
std::optional<std::vector<std::string>> parse_exec_value(std::string_view value);

// The command an entry's Exec holds to start `argv` exactly: `argv` itself, or, when the
// program's path holds a "%", the path as the argument of `/bin/sh -c 'exec "$0" "$@"'`.
// GLib loads an entry only when the Exec's first word names a program, read before the
// "%%" escapes are undone, so a first word with a "%" never does; a later word is undone.
std::vector<std::string> launch_command(std::vector<std::string> argv);
// The program a launch_command command starts (its first word, or the wrapped path).
std::optional<std::string> launched_program(const std::vector<std::string>& command);

// The key/value pairs of the [Desktop Entry] group, values as written (not unescaped);
// nullopt when the text is no Desktop Entry file (that group not first, a line that is
// neither a group, a key nor a comment, a key given twice in the group).
std::optional<std::map<std::string, std::string, std::less<>>> read_desktop_entry(std::string_view text);

}  // namespace quorvex::platform
