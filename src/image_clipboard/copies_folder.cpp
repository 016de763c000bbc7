/*
 * Chooses a base folder, makes fresh numbered folders in it for pasteboard copies, and turns
 * absolute paths into file URLs. new_copy_folder builds on the other two folder functions, and the
 * process-wide atomic counter keeps names apart when threads ask within the same millisecond.
 */
#include "image_clipboard/copies_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/clock.h"
#include "common/os_error.h"
#include "common/text.h"
#include "platform/dirs.h"
#include "platform/private_folder.h"

namespace quorvex::image_clipboard {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> copy_counter{0};

bool encoded_in_url(unsigned char c) {
    if (c < 0x20 || c >= 0x7f) return true;
    switch (c) {
        case ' ': case '"': case '#': case '%': case '/': case '<': case '>': case '?':
        case '\\': case '`': case '{': case '}':
            return true;
        default:
            return false;
    }
}

}  // namespace

Result<fs::path> copies_base_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::error_code ec;
        if (fs::is_directory(runtime, ec)) return fs::path(runtime);
    }
    auto cache = platform::app_cache_dir();
    if (!cache) return err(cache.error());
    std::error_code ec;
    fs::create_directories(*cache, ec);
    if (ec) return err(display_path_string(*cache) + ": " + os_error_text(ec.value()));
    return *cache;
}

Result<fs::path> create_numbered_folder(const fs::path& parent, const std::string& prefix,
                                        std::atomic<std::uint64_t>& counter, mode_t mode) {
    // mkdir itself is the existence test, so two callers cannot both be given one name. A taken
    // name draws the next number; a different error ends the loop.
    for (;;) {
        const fs::path folder = parent / (prefix + std::to_string(counter.fetch_add(1)));
        if (::mkdir(folder.c_str(), mode) == 0) return folder;
        if (errno != EEXIST) return err(display_path_string(folder) + ": " + last_os_error_text());
    }
}

Result<fs::path> new_copy_folder() {
    auto base = copies_base_folder();
    if (!base) return err(base.error());
    const fs::path copies = *base / kCopiesFolderName;
    QV_TRY(platform::prepare_private_folder(copies, ::getuid()));
    // With process 41, time 1000 and the counter at 0, the folder is named "41-1000-0".
    const std::string prefix = std::to_string(::getpid()) + "-" + std::to_string(now_ms()) + "-";
    return create_numbered_folder(copies, prefix, copy_counter, 0700);
}

Result<std::string> result_file_url(const fs::path& path) {
    const std::string& text = path.native();
    if (text.empty() || text[0] != '/') return err(std::string(kInvalidResultPath));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const auto& part : path.relative_path()) {
        url += '/';
        // Unsigned, because a byte such as 0xC3 must give the table indexes 12 and 3 ("%C3"); a
        // negative char would index outside kHex.
        for (unsigned char c : part.native()) {
            if (encoded_in_url(c)) {
                url += '%';
                url += kHex[c >> 4];
                url += kHex[c & 15];
            } else {
                url += static_cast<char>(c);
            }
        }
    }
    return url;
}

}  // namespace quorvex::image_clipboard
