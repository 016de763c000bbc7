/*
 * Turns a shortcut text into modifier bits and one key name, and prints them in one fixed form.
 * parse_accelerator() splits at "+", lowers each token and tries it as a modifier, then as a key;
 * the first token that is neither ends the parse with an error.
 */
#include "platform/accelerator.h"

#include <optional>
#include <vector>

namespace quorvex::platform {

namespace {

// Changes ASCII letters only, whatever the locale; other bytes pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim_blanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<unsigned> modifier(const std::string& t) {
    // The combined names mean Ctrl here, while "command" or "cmd" alone means Super.
    if (t == "commandorcontrol" || t == "cmdorctrl" || t == "control" || t == "ctrl") return Accelerator::Ctrl;
    if (t == "command" || t == "cmd" || t == "super" || t == "meta") return Accelerator::Super;
    if (t == "alt" || t == "option") return Accelerator::Alt;
    if (t == "shift") return Accelerator::Shift;
    return std::nullopt;
}

std::optional<std::string> key(const std::string& t) {
    if (t.size() == 1 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= '0' && t[0] <= '9'))) return t;
    // The first digit must be 1 to 9, so "f0" and "f01" are no keys. "f24" gives 2 * 10 + 4 = 24
    // and passes, "f25" does not; a lone "f" was already taken as a letter.
    if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f' && t[1] >= '1' && t[1] <= '9') {
        int n = t[1] - '0';
        if (t.size() == 3) {
            if (t[2] < '0' || t[2] > '9') return std::nullopt;
            n = n * 10 + (t[2] - '0');
        }
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"space", "space"}, {"up", "Up"},         {"down", "Down"},         {"left", "Left"},
        {"right", "Right"}, {"enter", "Return"},  {"return", "Return"},     {"tab", "Tab"},
        {"home", "Home"},   {"end", "End"},       {"pageup", "Page_Up"},    {"pagedown", "Page_Down"},
        {"escape", "Escape"},
    };
    for (auto [name, sym] : kNamed)
        if (t == name) return std::string(sym);
    return std::nullopt;
}

}  // namespace

// The fixed order gives equal shortcuts equal text: "Shift+Ctrl+P" and "ctrl+shift+p" both become
// "<Ctrl><Shift>p".
std::string Accelerator::canonical() const {
    std::string out;
    if (modifiers & Ctrl) out += "<Ctrl>";
    if (modifiers & Super) out += "<Super>";
    if (modifiers & Alt) out += "<Alt>";
    if (modifiers & Shift) out += "<Shift>";
    return out + keysym;
}

Result<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0;;) {
        const std::size_t plus = text.find('+', start);
        // Tokens are views into text in their original case, which the error messages quote. An
        // empty text still yields one empty token.
        tokens.push_back(trim_blanks(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator out;
    bool have_key = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string t = lower(tokens[i]);
        if (auto m = modifier(t)) {
            // A repeated modifier changes nothing, and modifiers may also follow the key, as in
            // "P+Ctrl".
            out.modifiers |= *m;
            continue;
        }
        if (auto k = key(t)) {
            if (have_key) return err("more than one key: `" + std::string(tokens[i]) + "`");
            out.keysym = *k;
            have_key = true;
            continue;
        }
        // Position picks the wording: "Foo+P" reports an unknown modifier, "Ctrl+Foo" an unknown
        // key, and "Ctrl+" says that no key was given.
        if (i + 1 == tokens.size()) {
            if (t.empty() && !have_key) return err("no key given");
            return err("unknown key `" + std::string(tokens[i]) + "`");
        }
        return err("unknown modifier `" + std::string(tokens[i]) + "`");
    }
    // Reached when every token was a modifier, as in "Ctrl+Alt".
    if (!have_key) return err("no key given");
    return out;
}

}  // namespace quorvex::platform
