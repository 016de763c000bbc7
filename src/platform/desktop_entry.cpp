/*
 * Writes and reads the Exec value of desktop entries and the key/value pairs of their main group.
 * exec_value() works in layers, percent doubling, then quotes, then string escapes, and
 * parse_exec_value() undoes them in reverse. read_desktop_entry() leaves values escaped, so an
 * Exec value taken from it can go straight to parse_exec_value(). launch_command() and
 * launched_program() agree on one shell wrapper for program paths that hold a "%".
 */
#include "platform/desktop_entry.h"

namespace quorvex::platform {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quote_argument(const std::string& arg) {
    std::string doubled;
    for (char c : arg) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    // An empty argument is quoted too, or it would vanish between the blanks. "50%" needs no
    // quotes and comes out as "50%%".
    if (!arg.empty() && doubled.find_first_of(kReserved) == std::string::npos) return doubled;
    std::string out = "\"";
    for (char c : doubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string escape_string(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape_string(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // A backslash at the very end escapes nothing, so the value is refused.
        if (++i == s.size()) return std::nullopt;
        switch (s[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 's': out += ' '; break;
            default:
                // Not a string escape: left for the quoting rules (\" \$ \` inside quotes).
                out += '\\';
                out += s[i];
        }
    }
    return out;
}

std::string undouble_percent(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        // Pairs are taken from the left: "%%%" becomes "%%", and a single "%" stays as it is.
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
    }
    return out;
}

std::string_view trim(std::string_view s) {
    // Dropping "\r" lets files with CRLF line ends be read like the others.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string exec_value(const std::vector<std::string>& argv) {
    std::string value;
    for (const auto& arg : argv) {
        // An empty value means that no argument has been added yet, since quote_argument() returns
        // at least two quotes.
        if (!value.empty()) value += ' ';
        value += quote_argument(arg);
    }
    // Escaped last, over the quoting: the argument a$b is first quoted as "a\$b" and then stands
    // in the file as "a\\$b".
    return escape_string(value);
}

std::optional<std::vector<std::string>> parse_exec_value(std::string_view value) {
    auto text = unescape_string(value);
    if (!text) return std::nullopt;
    std::vector<std::string> args;
    std::string cur;
    // in_arg is kept apart from cur so that a pair of quotes with nothing between them still
    // counts as an argument.
    bool in_arg = false, quoted = false;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                if (i + 1 >= text->size()) return std::nullopt;
                const char n = (*text)[++i];
                // Inside quotes a backslash may precede only these four characters. Outside quotes
                // it is kept as an ordinary character.
                if (n != '"' && n != '`' && n != '$' && n != '\\') return std::nullopt;
                cur += n;
            } else {
                cur += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_arg) args.push_back(undouble_percent(cur));
            cur.clear();
            in_arg = false;
        } else if (c == '"') {
            // Quotes may open in the middle of a word: a"b c"d is the single argument "ab cd".
            quoted = true;
            in_arg = true;
        } else {
            cur += c;
            in_arg = true;
        }
    }
    if (quoted) return std::nullopt;
    if (in_arg) args.push_back(undouble_percent(cur));
    return args;
}

namespace {
constexpr std::string_view kShell = "/bin/sh";
constexpr std::string_view kExecArguments = "exec \"$0\" \"$@\"";
}  // namespace

std::vector<std::string> launch_command(std::vector<std::string> argv) {
    if (argv.empty() || argv.front().find('%') == std::string::npos) return argv;
    // The shell takes the path as $0 and the remaining arguments as "$@", so neither is parsed as
    // shell code. exec then replaces the shell with the program.
    argv.insert(argv.begin(), {std::string(kShell), "-c", std::string(kExecArguments)});
    return argv;
}

std::optional<std::string> launched_program(const std::vector<std::string>& command) {
    if (command.empty()) return std::nullopt;
    // All three wrapper words must match exactly before the fourth is taken as the program; any
    // other command is judged by its first word.
    if (command.size() >= 4 && command[0] == kShell && command[1] == "-c" && command[2] == kExecArguments)
        return command[3];
    return command.front();
}

std::optional<std::map<std::string, std::string, std::less<>>> read_desktop_entry(std::string_view text) {
    std::map<std::string, std::string, std::less<>> entry;
    bool seen_group = false, in_entry = false;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // A lone "[" fails here as well, so the name's length below cannot drop under zero.
            if (line.back() != ']') return std::nullopt;
            const std::string_view name = line.substr(1, line.size() - 2);
            if (!seen_group && name != "Desktop Entry") return std::nullopt;
            seen_group = true;
            // Other groups may follow, and a repeated main group adds to the same map.
            in_entry = name == "Desktop Entry";
            continue;
        }
        // Split at the first "=", so a value may itself contain "=".
        const auto eq = line.find('=');
        if (!seen_group || eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = trim(line.substr(0, eq));
        if (key.empty()) return std::nullopt;
        // Lines of other groups must still be well formed, but they are not stored and may repeat
        // a key.
        if (!in_entry) continue;
        if (!entry.emplace(std::string(key), std::string(trim(line.substr(eq + 1)))).second) return std::nullopt;
    }
    // An empty text, or one with only comments and blank lines, is refused.
    if (!seen_group) return std::nullopt;
    return entry;
}

}  // namespace quorvex::platform
