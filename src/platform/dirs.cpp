/*
 * Finds the user's data, cache and configuration folders and creates private folders on demand.
 * The folder lookups share one route: an absolute XDG variable wins, else the home folder is
 * joined with a fixed fallback, and a failed home lookup is passed up as the error. They read
 * their surroundings only through the DirsEnvironment given to them. in_app_data_dir takes none,
 * so it uses the real process environment and creates the folder before it returns a path inside
 * it.
 */
#include "platform/dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/app_config.h"
#include "common/os_error.h"

namespace quorvex::platform {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> passwd_home_of_current_user() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no limit, and its value is only a starting size,
    // hence the retry below.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 4096);
    for (;;) {
        struct passwd pw;
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit. From 4096 bytes the buffer doubles up to 1 MiB,
        // where a further ERANGE counts as no home folder.
        if (rc == ERANGE && buf.size() < (std::size_t{1} << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] == '\0')
            return std::nullopt;
        // pw_dir points into buf, so the text must be copied before buf goes out of scope.
        return std::string(pw.pw_dir);
    }
}

// An XDG variable counts only when set, not empty and absolute.
std::optional<fs::path> xdg_var(const DirsEnvironment& env, const char* name) {
    auto v = env.var(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

Result<fs::path> xdg_dir(const DirsEnvironment& env, const char* var, const char* fallback) {
    if (auto dir = xdg_var(env, var)) return *dir;
    auto home = home_dir(env);
    if (!home) return err(home.error());
    return *home / fallback;
}

}  // namespace

const DirsEnvironment& DirsEnvironment::process() {
    static const DirsEnvironment env{
        [](const char* name) -> std::optional<std::string> {
            const char* v = std::getenv(name);
            if (v == nullptr) return std::nullopt;
            return std::string(v);
        },
        &passwd_home_of_current_user,
    };
    return env;
}

Result<fs::path> home_dir(const DirsEnvironment& env) {
    if (auto home = env.var("HOME"); home && !home->empty()) return fs::path(*home);
    if (auto home = env.passwd_home()) return fs::path(*home);
    return err(std::string(kUnknownPath));
}

Result<fs::path> app_data_dir(const DirsEnvironment& env) {
    auto base = xdg_dir(env, "XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / kAppConfig.identifier;
}

Result<fs::path> app_cache_dir(const DirsEnvironment& env) {
    auto base = xdg_dir(env, "XDG_CACHE_HOME", ".cache");
    if (!base) return base;
    return *base / kAppConfig.identifier;
}

Result<fs::path> user_config_dir(const DirsEnvironment& env) { return xdg_dir(env, "XDG_CONFIG_HOME", ".config"); }

Result<fs::path> in_app_data_dir(std::string_view name) {
    auto dir = app_data_dir();
    if (!dir) return dir;
    QV_TRY(create_private_dirs(*dir));
    return *dir / name;
}

// Tries the innermost folder first and climbs only on ENOENT: for /a/b/c with just /a present, b
// is created by the recursion and c is then tried again.
Result<void> create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return err(os_error_text(ENOENT));
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The umask may have taken bits away; the folder is the user's own either way.
        ::chmod(dir.c_str(), 0700);
        return {};
    }
    int e = errno;
    if (e == ENOENT) {
        const fs::path parent = dir.parent_path();
        // An empty parent (a relative path's first part) or a parent equal to dir (the root) ends
        // the recursion.
        if (!parent.empty() && parent != dir) {
            QV_TRY(create_private_dirs(parent));
            if (::mkdir(dir.c_str(), 0700) == 0) {
                ::chmod(dir.c_str(), 0700);
                return {};
            }
            e = errno;
        }
    }
    // An existing folder lands here too, also one made by another process meanwhile. The error
    // reported is that of mkdir, kept in e because stat may overwrite errno.
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return err(os_error_text(e));
}

}  // namespace quorvex::platform
