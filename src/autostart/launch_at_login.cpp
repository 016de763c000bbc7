/*
 * Switches the login item on or off and works out whether it would really start the program.
 * Enabling goes through the platform facility, then edits the entry file if it carries a
 * switch-off key. After either change the state is read again from the facility and the file, and
 * that reading, not the request, decides the answer.
 */
#include "autostart/launch_at_login.h"

#include <sys/stat.h>

#include "common/files.h"
#include "common/text.h"
#include "platform/desktop_entry.h"

namespace quorvex::autostart {

namespace fs = std::filesystem;

namespace {

// Either key is enough to switch the entry off. A missing key leaves it on, and values are
// compared exactly, so "True" does not count as "true".
template <typename Map>
bool is_switched_off(const Map& entry) {
    auto hidden = entry.find("Hidden");
    auto autostart = entry.find("X-GNOME-Autostart-enabled");
    return (hidden != entry.end() && hidden->second == "true") ||
           (autostart != entry.end() && autostart->second == "false");
}

std::string_view trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Makes sure the entry is not switched off, rewriting it when it is.
Result<void> switch_entry_on(platform::LoginItems& items) {
    auto path = items.entry_path();
    if (!path) return err(std::string(kEnableFailed) + path.error());
    auto text = files::read_all(*path);
    if (!text) return err(std::string(kEnableFailed) + text.error());
    auto fixed = entry_switched_on(*text);
    if (!fixed) return {};
    auto saved = files::replace_atomically(*path, *fixed, 0644);
    if (!saved) return err(std::string(kEnableFailed) + saved.error());
    return {};
}

}  // namespace

std::optional<std::string> entry_switched_on(std::string_view text) {
    auto entry = platform::read_desktop_entry(text);
    if (!entry || !is_switched_off(*entry)) return std::nullopt;
    std::string out;
    bool in_entry = false, added = false;
    // Runs at every group header and at the end of the text, but writes just once, when the
    // [Desktop Entry] group closes. "[Desktop Entry]", "Hidden=true", "Exec=a", "[X]" thus becomes
    // "[Desktop Entry]", "Exec=a", "X-GNOME-Autostart-enabled=true", "[X]".
    auto add_switch = [&] {
        if (in_entry && !added) out += "X-GNOME-Autostart-enabled=true\n";
        added = added || in_entry;
    };
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        const std::string_view t = trimmed(line);
        if (!t.empty() && t[0] == '[') {
            add_switch();
            in_entry = t == "[Desktop Entry]";
        } else if (in_entry) {
            const auto eq = t.find('=');
            const std::string_view key = eq == std::string_view::npos ? t : trimmed(t.substr(0, eq));
            // Drops both keys whatever their value, so the line added later cannot become a
            // duplicate. Keys of the same name in other groups stay.
            if (key == "Hidden" || key == "X-GNOME-Autostart-enabled") continue;
        }
        out += line;
        out += '\n';
    }
    add_switch();
    return out;
}

Result<bool> launch_at_login_status(platform::LoginItems& items) {
    auto enabled = items.is_enabled();
    if (!enabled) return err(enabled.error());
    // Returns before the file is read, so an absent login item is a plain "off" and not an
    // unreadable status.
    if (!*enabled) return false;
    auto path = items.entry_path();
    if (!path) return err(path.error());
    auto text = files::read_all(*path);
    if (!text) return err(std::string(kStatusUnreadable));
    auto entry = platform::read_desktop_entry(*text);
    if (!entry) return err(std::string(kStatusUnreadable));
    if (is_switched_off(*entry)) return false;
    auto exec = entry->find("Exec");
    if (exec == entry->end()) return false;
    auto argv = platform::parse_exec_value(exec->second);
    auto program = argv ? platform::launched_program(*argv) : std::nullopt;
    if (!program || program->empty()) return false;
    struct stat st;
    // stat follows symbolic links, so a link to a program counts, while a directory or a dangling
    // link does not.
    return ::stat(program->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<bool> set_launch_at_login(platform::LoginItems& items, const fs::path& program, bool enabled) {
    if (enabled) {
        // macOS runs a quarantined app from a temporary path of this kind, which would not be
        // there at the next login.
        if (display_path_string(program).find("/AppTranslocation/") != std::string::npos)
            return err(std::string(kTranslocated));
        QV_TRY(items.enable(program));
        QV_TRY(switch_entry_on(items));
    } else {
        QV_TRY(items.disable());
    }
    auto state = launch_at_login_status(items);
    if (!state) return state;
    // Also reached when enabling went through but the entry names a program that does not exist.
    if (*state != enabled) return err(std::string(kNotSaved));
    return state;
}

}  // namespace quorvex::autostart
