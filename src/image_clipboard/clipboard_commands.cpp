/*
 * Carries images, files and text between the system clipboard and the page. The commands at the
 * end unpack their arguments, run one of the helpers above through `blocking` and turn its result
 * into an answer. Bytes or files that need a path of their own first get a file in a new numbered
 * folder under the app cache. Commands that write the clipboard also move `ignorePasteboardUntil`
 * forward, while those that only read or cache leave it alone.
 */
#include "image_clipboard/clipboard_commands.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <limits>

#include "common/clock.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "common/text.h"
#include "engine/compress/commands.h"
#include "engine/codec/decode.h"
#include "engine/codec/formats.h"
#include "image_clipboard/copies_folder.h"
#include "image_clipboard/file_copy.h"
#include "image_clipboard/pasteboard_reader.h"
#include "image_clipboard/pasteboard_types.h"
#include "image_clipboard/pasteboard_writer.h"
#include "jobs/naming.h"
#include "lib/commands.h"
#include "lib/handoff_queues.h"
#include "lib/sent_bytes.h"
#include "platform/result_addresses.h"
#include "platform/dirs.h"
#include "platform/pasteboard.h"

namespace quorvex::image_clipboard {

namespace fs = std::filesystem;

namespace {

// Shared by all calls of clipboard_cache_path, which may run on several threads at once, hence
// atomic.
std::atomic<std::uint64_t> cache_counter{0};

constexpr std::string_view kUnknownClipboardError = "Unknown error while interacting with the clipboard: ";
constexpr std::string_view kWriteObjectsFalse = "NSPasteboard#writeObjects: returned false";
constexpr std::string_view kResultGone = "结果文件已经不存在";

// Only white space (Unicode's White_Space set), or nothing at all.
bool blank(std::string_view s) {
    // These take more than one byte in UTF-8, so they are matched as whole prefixes: U+00A0 is two
    // bytes, U+3000 three.
    static constexpr std::string_view kWide[] = {
        "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
        "\u202f", "\u205f", "\u3000",
    };
    // Each pass strips one white-space character or returns false, so reaching the end means
    // nothing else was found. A space followed by U+3000 is blank; a space followed by "a" is not.
    while (!s.empty()) {
        if (std::string_view(" \t\n\v\f\r").find(s.front()) != std::string_view::npos) {
            s.remove_prefix(1);
            continue;
        }
        bool wide = false;
        for (auto w : kWide)
            if (s.starts_with(w)) {
                s.remove_prefix(w.size());
                wide = true;
                break;
            }
        if (!wide) return false;
    }
    return true;
}

engine::Bytes bytes_of(const std::vector<std::uint8_t>& v) { return engine::Bytes(v.data(), v.size()); }
// A view of the vector's own bytes, not a copy: the vector must outlive it.
std::string_view text_of(const std::vector<std::uint8_t>& v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

// A path that is a regular file, links followed.
bool regular_file_at(const fs::path& path) {
    // Any failure of stat, such as a missing path or a folder that may not be searched, counts as
    // no file, and so does a directory.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Hands the work to the shared runtime and waits in get() for its result. Because the caller
// waits, the lambdas can capture its locals by reference.
template <typename F>
auto blocking(F&& fn) {
    return rt::Runtime::shared().spawn_blocking(std::forward<F>(fn)).get();
}

Result<void> copy_image_data_now(platform::Pasteboard& board, const std::vector<std::uint8_t>& data) {
    // Decoding comes first, so unreadable data is reported as such even where there is no usable
    // clipboard.
    auto decoded = engine::decode_image_bytes(bytes_of(data));
    if (!decoded) return err("无法读取结果图：" + decoded.error());
    const engine::PixelImage rgba = engine::to_rgba8(*decoded);
    // Asked before encoding, which would be wasted work without a clipboard.
    if (!board.available()) return err(std::string(platform::kPasteboardUnsupported));
    auto png = encode_png_bytes(rgba);
    if (!png) return err("无法写入系统剪贴板：" + png.error());
    // PNG alone: offering more formats would make the reader take a lossy one first.
    if (!board.write({{"image/png", std::move(*png)}}))
        return err("无法写入系统剪贴板：" + std::string(kUnknownClipboardError) +
                   "Failed to write the image to the pasteboard (`writeObjects` returned NO).");
    return {};
}

Result<std::string> copy_compressed_data_now(platform::Pasteboard& board, const std::vector<std::uint8_t>& data,
                                             const std::string& file_name) {
    // The file is written before the clipboard is touched, because the clipboard entry is made
    // from its path. If the clipboard write then fails, the cached file stays.
    auto path = clipboard_cache_path(file_name);
    if (!path) return err(path.error());
    auto written = files::write_new(*path, text_of(data), 0600);
    if (!written) return err("无法缓存压缩文件：" + written.error());
    QV_TRY(write_result_to_pasteboard(board, *path, bytes_of(data)));
    return display_path_string(*path);
}

Result<std::string> cache_image_data_now(const std::vector<std::uint8_t>& data, const std::string& file_name) {
    // Exactly kMaxClipboardImageBytes is still accepted; one byte more, or no bytes, is refused
    // before a folder is made.
    if (data.empty() || data.size() > kMaxClipboardImageBytes) return err(std::string(kInvalidClipboardImage));
    // The header is enough to refuse what is no image: decoding a large photo here cost
    // most of a second, and the compression that follows decodes it and names a damaged one.
    const std::string extension = fs::path(file_name).extension().string();
    // extension() keeps the dot, so "photo.png" gives ".png" and "png" is passed on. An empty
    // extension is passed as it is, since substr(1) on an empty string throws.
    auto size = engine::image_dimensions(bytes_of(data), extension.empty() ? extension : extension.substr(1));
    if (!size) return err("无法读取剪贴板图片：" + size.error());
    auto path = clipboard_cache_path(file_name);
    if (!path) return err(path.error());
    auto written = files::write_new(*path, text_of(data), 0600);
    if (!written) return err("无法缓存剪贴板图片：" + written.error());
    return display_path_string(*path);
}

Result<void> copy_file_reference(platform::Pasteboard& board, const fs::path& source) {
    // A path ending in a slash has an empty last part. Refusing such paths here keeps an empty
    // cache folder from being made for them.
    const fs::path last = source.filename();
    if (last.empty() || last == "." || last == "..") return err("结果文件没有文件名");
    // A file name on disk can be any bytes; the copy gets a name made from its lossy text form.
    auto path = clipboard_cache_path(text::from_bytes_lossy(last.native()));
    if (!path) return err(path.error());
    // The clipboard will refer to this copy, so it does not depend on the source staying where it
    // is.
    auto copied = copy_file_with_metadata(source, *path);
    if (!copied) return err("无法缓存压缩文件：" + copied.error());
    if (!board.available()) return err(std::string(platform::kPasteboardUnsupported));
    std::error_code ec;
    const fs::path canonical = fs::canonical(*path, ec);
    std::optional<std::string> url;
    // The address stays unset when the path cannot be resolved, is not valid UTF-8 or does not
    // convert; all three end in the same error below.
    if (!ec && text::is_valid_utf8(canonical.native()))
        if (auto made = result_file_url(canonical)) url = std::move(*made);
    // X11 has no empty clipboard: the previous contents stay.
    if (!url) return err("无法复制压缩文件：" + std::string(platform::kPasteboardNotConverted));
    if (!board.write(file_url_entries(*url)))
        return err("无法复制压缩文件：" + std::string(kUnknownClipboardError) + std::string(kWriteObjectsFalse));
    return {};
}

Result<void> copy_image_path_now(platform::Pasteboard& board, const fs::path& path, bool as_file) {
    // Checked first for both ways of copying, so a result that has vanished gets its own text
    // instead of a read or copy error.
    if (!regular_file_at(path)) return err(std::string(kResultGone));
    if (as_file) return copy_file_reference(board, path);
    auto bytes = engine::read_image_file(path);
    if (!bytes) return err("无法读取结果图：" + bytes.error());
    return write_result_to_pasteboard(board, path, bytes_of(*bytes));
}

Result<void> copy_text_now(platform::Pasteboard& board, const std::string& text) {
    if (!board.available()) return err(std::string(platform::kPasteboardUnsupported));
    if (!board.write_text(text)) return err(std::string(kUnknownClipboardError) + std::string(kWriteObjectsFalse));
    return {};
}

}  // namespace

void open_ignore_window(shell::DesktopState& state) {
    const std::uint64_t now = now_ms();
    // Near the top of the range the sum would wrap to a small number and the window would already
    // be over, so it stops at the largest value.
    const std::uint64_t until =
        now > std::numeric_limits<std::uint64_t>::max() - kIgnoreWindowMs ? std::numeric_limits<std::uint64_t>::max()
                                                                         : now + kIgnoreWindowMs;
    state.ignorePasteboardUntil.store(until);
}

Result<fs::path> clipboard_cache_path(std::string_view file_name) {
    auto cache = platform::app_cache_dir();
    if (!cache) return err(cache.error());
    const fs::path parent = *cache / "clipboard";
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return err(display_path_string(parent) + ": " + os_error_text(ec.value()));
    // Each call gets its own folder, so two results with the same file name do not collide and the
    // name can be kept. Only the folder is made here; the caller writes the file.
    auto folder = create_numbered_folder(parent, std::to_string(now_ms()) + "-", cache_counter, 0777);
    if (!folder) return err(folder.error());
    std::string name = jobs::sanitize_file_name(file_name);
    // "." and ".." would point at the folder itself or its parent, and a blank name would give no
    // usable file, so a fixed name stands in.
    if (blank(name) || name == "." || name == "..") name = "quorvex-result.png";
    return *folder / name;
}

namespace {

using shell::Answer;

// With "byAddress", the bytes are kept at an address for the calling window instead of
// coming as base64.
QUORVEX_COMMAND(read_clipboard_image) {
    QV_ARG(std::optional<bool>, by_address, args.optional<bool>("byAddress"));
    auto& board = ctx.service<platform::Pasteboard>();
    auto image = blocking([&board] { return read_clipboard_image_now(board); });
    if (!image) return err(image.error());
    // No image on the clipboard is a normal answer, null, and not an error.
    if (!*image) return Answer(nullptr);
    if (!by_address.value_or(false)) return Answer(payload_json(**image));
    json::Value out = json::Value::object();
    QV_TRY(shell::set_image_at(out, **image, ctx.service<platform::ResultAddresses>(), ctx.window));
    return Answer(out);
}

QUORVEX_COMMAND(read_clipboard_paths) {
    auto& board = ctx.service<platform::Pasteboard>();
    auto paths = blocking([&board] { return read_pasteboard_file_paths(board); });
    if (!paths) return err(paths.error());
    // With no paths on the clipboard the page gets an empty array, where read_clipboard_image
    // answers null.
    json::Value list = json::Value::array();
    if (*paths)
        for (auto& p : **paths) list.push_back(json::Value(std::move(p)));
    return Answer(list);
}

QUORVEX_COMMAND(copy_image_data) {
    QV_ARG(std::vector<std::uint8_t>, data, shell::given_bytes(ctx, args));
    auto& board = ctx.service<platform::Pasteboard>();
    auto done = blocking([&board, &data] { return copy_image_data_now(board, data); });
    if (!done) return err(done.error());
    // Opened only once the image is on the clipboard, so a failed copy leaves the ignore time as
    // it was.
    open_ignore_window(ctx.state());
    return Answer(nullptr);
}

QUORVEX_COMMAND(copy_compressed_data) {
    QV_ARG(std::vector<std::uint8_t>, data, shell::given_bytes(ctx, args));
    QV_ARG(std::string, file_name, args.required<std::string>("fileName"));
    auto& board = ctx.service<platform::Pasteboard>();
    // Opened before the work, because the clipboard changes somewhere inside it, and again
    // afterwards, because writing the file may have used up part of the first window. After a
    // failure the first one simply runs out.
    open_ignore_window(ctx.state());
    auto path = blocking([&] { return copy_compressed_data_now(board, data, file_name); });
    if (!path) return err(path.error());
    open_ignore_window(ctx.state());
    return Answer(json::Value(std::move(*path)));
}

QUORVEX_COMMAND(cache_image_data) {
    // One byte past the limit is enough to refuse an oversized array.
    QV_ARG(std::vector<std::uint8_t>, data, shell::given_bytes(ctx, args, kMaxClipboardImageBytes + 1));
    QV_ARG(std::string, file_name, args.required<std::string>("fileName"));
    // The answer is the cached file's path; the clipboard is not written, so no ignore window is
    // opened.
    auto path = blocking([&] { return cache_image_data_now(data, file_name); });
    if (!path) return err(path.error());
    return Answer(json::Value(std::move(*path)));
}

QUORVEX_COMMAND(copy_image_path) {
    QV_ARG(std::string, path, args.required<std::string>("path"));
    QV_ARG(std::optional<bool>, as_file, args.optional<bool>("asFile"));
    auto& board = ctx.service<platform::Pasteboard>();
    open_ignore_window(ctx.state());
    // Without "asFile" the file's contents are read and offered; with it, a reference to a cached
    // copy is.
    auto done = blocking([&] { return copy_image_path_now(board, path, as_file.value_or(false)); });
    if (!done) return err(done.error());
    open_ignore_window(ctx.state());
    return Answer(nullptr);
}

QUORVEX_COMMAND(copy_text) {
    QV_ARG(std::string, text, args.required<std::string>("text"));
    auto& board = ctx.service<platform::Pasteboard>();
    auto done = blocking([&] { return copy_text_now(board, text); });
    if (!done) return err(done.error());
    // As in copy_image_data, the window opens only after a successful write.
    open_ignore_window(ctx.state());
    return Answer(nullptr);
}

}  // namespace
}  // namespace quorvex::image_clipboard
