/*
 * Hands a file to the desktop in two ways: showing it in its folder, or opening an image in the
 * default program. Revealing makes the path absolute by text alone, so a link is shown where it
 * lies, while opening resolves links first and tests the real target. Both check that the file
 * exists before starting anything, and the two commands pass on the resulting error or answer
 * null.
 */
#include "lib/reveal_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/codec/formats.h"
#include "lib/commands.h"
#include "platform/file_manager.h"

namespace quorvex::shell {

namespace {

// Doubles the buffer while the kernel reports it too small; any other failure, such as a deleted
// working directory, yields "/".
std::string current_dir() {
    std::vector<char> buf(PATH_MAX);
    while (getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
}

}  // namespace

// With cwd "/home/u", "../a//b/" becomes "/home/u/../a/b": the ".." stays because removing it by
// text could name another file when a link precedes it.
std::string absolute_lexical(const std::string& path, const std::string& cwd) {
    std::string joined = (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
    std::string out;
    std::size_t i = 0;
    while (i < joined.size()) {
        while (i < joined.size() && joined[i] == '/') ++i;
        std::size_t end = joined.find('/', i);
        if (end == std::string::npos) end = joined.size();
        std::string_view part(joined.data() + i, end - i);
        if (!part.empty() && part != ".") {
            out += '/';
            out += part;
        }
        i = end;
    }
    return out.empty() ? "/" : out;
}

std::string containing_folder(const std::string& abs) {
    auto slash = abs.rfind('/');
    // A slash at position 0 means the item sits in the root, so "/a.txt" gives "/" rather than an
    // empty string.
    if (slash == std::string::npos || slash == 0) return "/";
    return abs.substr(0, slash);
}

Result<void> reveal_path(const std::string& path) {
    struct stat st{};
    // stat follows links, so a link whose target is gone also counts as missing.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return err("文件已经不存在");
    std::string abs = absolute_lexical(path, current_dir());
    auto uri = platform::file_uri(abs);
    if (uri && platform::show_items(*uri)) return {};
    // No file manager answered: open the folder instead (it cannot select the item).
    auto spawned = platform::spawn_detached("xdg-open", {containing_folder(abs)});
    if (!spawned) return err("无法打开文件位置：" + spawned.error());
    return {};
}

Result<void> open_image(const std::string& path) {
    char* real = path.empty() ? nullptr : ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return err("图片已经不存在");
    // realpath allocated the buffer, so it is copied and then freed before any later return.
    std::string canonical(real);
    std::free(real);
    struct stat st{};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !engine::is_supported_image_path(canonical))
        return err("目标不是支持的图片文件");
    auto spawned = platform::spawn_detached("xdg-open", {canonical});
    if (!spawned) return err("无法用系统看图程序打开图片：" + spawned.error());
    return {};
}

namespace {

QUORVEX_COMMAND(reveal_path) {
    QV_ARG(std::string, path, args.required<std::string>("path"));
    auto r = shell::reveal_path(path);
    if (!r) return err(r.error());
    return Answer(nullptr);
}

QUORVEX_COMMAND(open_image) {
    QV_ARG(std::string, path, args.required<std::string>("path"));
    auto r = shell::open_image(path);
    if (!r) return err(r.error());
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::shell
