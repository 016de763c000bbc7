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

// The key/value pairs of the [Desktop Entry] group, values as written (not unescaped);
// nullopt when the text is no Desktop Entry file (that group not first, a line that is
// neither a group, a key nor a comment, a key given twice in the group).
std::optional<std::map<std::string, std::string, std::less<>>> read_desktop_entry(std::string_view text);

}  // namespace quorvex::platform
