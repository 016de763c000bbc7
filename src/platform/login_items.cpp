/*
 * Keeps the login item as a single desktop entry file whose presence is the whole state. Enabling
 * writes the file, disabling removes it, and the query looks for it on disk, so nothing is cached
 * between calls. Each of the three asks entry_path first and passes on its error.
 */
#include "platform/login_items.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/os_error.h"
#include "platform/desktop_entry.h"
#include "platform/dirs.h"

namespace quorvex::platform {

namespace fs = std::filesystem;

Result<fs::path> AutostartLoginItems::entry_path() {
    auto config = user_config_dir();
    if (!config) return config;
    return *config / "autostart" / (label_ + ".desktop");
}

std::string AutostartLoginItems::entry_text(const fs::path& program) const {
    std::vector<std::string> argv{program.native()};
    argv.insert(argv.end(), args_.begin(), args_.end());
    return "[Desktop Entry]\nType=Application\nName=" + label_ + "\nExec=" + exec_value(launch_command(std::move(argv))) +
           "\nX-GNOME-Autostart-enabled=true\n";
}

Result<void> AutostartLoginItems::enable(const fs::path& program) {
    auto path = entry_path();
    if (!path) return err(path.error());
    QV_TRY(create_private_dirs(path->parent_path()));
    return files::replace_atomically(*path, entry_text(program), 0644);
}

Result<void> AutostartLoginItems::disable() {
    auto path = entry_path();
    if (!path) return err(path.error());
    // A file that is already gone counts as success, so disabling twice or before the first enable
    // is no error.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return err(last_os_error_text());
    return {};
}

Result<bool> AutostartLoginItems::is_enabled() {
    auto path = entry_path();
    if (!path) return err(path.error());
    struct stat st;
    // A failed stat answers false, not an error.
    return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quorvex::platform
