/*
 * Renders a cover image from a source picture and writes it as a new PNG, never replacing an
 * existing file. make_cover carries the work in a fixed order: read and decode the source, merge
 * the preset and the caller's settings, render, check the output path, create its folder, encode
 * and write. Nothing reaches the disk before the folder step, so earlier failures leave no trace.
 * The cancel flag is polled between the long steps and handed to the write. The path helpers work
 * on text alone, and the same ones serve the default name, the overwrite check and the numbered
 * names.
 */
#include "mcp/tool_cover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/json.h"
#include "common/os_error.h"
#include "common/text.h"
#include "engine/codec/decode.h"
#include "engine/codec/png_write.h"
#include "engine/svg/svg.h"
#include "mcp/cover_render.h"
#include "mcp/tools.h"

namespace quorvex::mcp {

namespace {

// 256 * 1024 * 1024 bytes, the "256 MB" of the error text.
constexpr std::uint64_t kMaxSourceBytes = 268435456;
// 16 * 1024 * 1024 bytes, the "16 MB" of the error text.
constexpr std::uint64_t kMaxPresetBytes = 16777216;

// "/a//./b/" gives {a, b} and "/" gives an empty list. The pieces are views into p, so its
// characters must outlive the result.
std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view c = p.substr(i, j - i);
        if (!c.empty() && c != ".") out.push_back(c);
        i = j + 1;
    }
    return out;
}

// "/a/b/" gives "b". A lone "/" is not stripped and gives an empty name.
std::string_view last_name(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const std::size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Keeps the closing slash so that a file name can be appended directly: "/a/b/" gives "/a/", "/b"
// gives "/" and a bare "b" gives an empty view.
std::string_view parent_of(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return {};
    return p.substr(0, slash + 1);
}

// Stem and extension of a file name: a leading dot does not start an extension.
void split_name(std::string_view name, std::string_view& stem, std::string_view& ext, bool& has_ext) {
    const std::size_t dot = name.rfind('.');
    // "a.tar.gz" splits into "a.tar" and "gz", while ".png" is all stem. ".." needs its own test
    // because its last dot is at index 1.
    has_ext = dot != std::string_view::npos && dot != 0 && name != "..";
    stem = has_ext ? name.substr(0, dot) : name;
    ext = has_ext ? name.substr(dot + 1) : std::string_view{};
}

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as a taken
// name.
bool exists_no_follow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.find(key) : nullptr;
}

// Exclusive create at the first free name; a partial file is removed on a failed write,
// and so is one whose call was cancelled before it was whole.
Result<std::string> write_cover(const std::string& requested, const std::vector<std::uint8_t>& png,
                                const cancel::Flag& cancel) {
    std::string path = requested;
    // For "/p/c.png" the candidates are "/p/c.png", "/p/c-1.png", "/p/c-2.png" and so on.
    for (unsigned long long n = 1;; ++n) {
        if (!exists_no_follow(path)) {
            auto fd = files::create_new(path, files::mode_after_umask(0666));
            if (fd) {
                auto w = files::write_all(fd->get(), std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                          &cancel);
                // Closing can still report a write error, so its result counts as part of the
                // write. After a failed write it is not consulted, and the write's own error is
                // the one returned.
                Result<void> closed = w ? fd->close() : Result<void>{};
                if (closed && cancel.raised()) closed = err(std::string(cancel::kCancelledText));
                if (!w || !closed) {
                    ::unlink(path.c_str());
                    return err(!w ? w.error() : closed.error());
                }
                return path;
            }
            // Tells a lost race from a real failure: if the name exists now, another process took
            // it after the check above and the next number is tried; if it is still free, creation
            // failed for another reason.
            if (!exists_no_follow(path)) return err(fd.error());
        }
        // Numbers the requested name, not the last candidate, so the third try is "c-2" and not
        // "c-1-2".
        path = numbered_path(requested, n);
    }
}

Result<json::Value> make_cover(const json::Value& args, const cancel::Flag& cancel) {
    const auto cancelled = [] { return err(std::string(cancel::kCancelledText)); };
    const json::Value* image = member(args, "imagePath");
    if (!image || !image->is_string()) return err("imagePath is required");
    const std::string& image_path = image->as_string();
    if (image_path.empty() || image_path.front() != '/') return err("imagePath must be absolute");

    auto bytes = read_bounded(image_path, kMaxSourceBytes, "read source image: ", "source image exceeds 256 MB");
    if (!bytes) return err(bytes.error());
    const engine::Bytes view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    // The empty image only gives both branches a result to assign to.
    Result<engine::PixelImage> decoded = engine::PixelImage{};
    if (engine::is_svg(view)) {
        decoded = engine::render_svg(view);
        if (!decoded) return err(decoded.error());
    } else {
        // Orientation is switched off, so a raster source is used with its pixels as they are
        // stored.
        decoded = engine::decode_raster(view, {.apply_orientation = false});
        if (!decoded) return err("decode source image: " + decoded.error());
    }
    const engine::PixelImage source = engine::to_rgba8(*decoded);
    // Frees up to 256 MB before rendering starts; clear() alone would keep the capacity. `view`
    // points into this buffer and must not be used from here on.
    bytes->clear();
    bytes->shrink_to_fit();

    json::Value preset;
    bool have_preset = false;
    // A presetPath that is not a string is treated like a missing one.
    if (const json::Value* pp = member(args, "presetPath"); pp && pp->is_string()) {
        const std::string& preset_path = pp->as_string();
        if (preset_path.empty() || preset_path.front() != '/') return err("presetPath must be absolute");
        auto text = read_bounded(preset_path, kMaxPresetBytes, "read preset: ", "preset JSON exceeds 16 MB");
        if (!text) return err(text.error());
        auto parsed = json::read<json::Value>(*text);
        if (!parsed) return err("invalid preset JSON: " + parsed.error());
        preset = std::move(*parsed);
        have_preset = true;
    }

    // Later layers win: first the preset's `ui` members, then its `crop`, then the call's own
    // `config`. The preset's crop is taken only when `ui` is an object.
    json::Value config = json::Value::object();
    if (have_preset) {
        if (const json::Value* ui = member(preset, "ui"); ui && ui->is_object()) {
            for (const auto& m : ui->as_object()) config.set(m.key, m.value);
            if (const json::Value* crop = member(preset, "crop")) config.set("crop", *crop);
        }
    }
    if (const json::Value* overrides = member(args, "config"); overrides && overrides->is_object())
        for (const auto& m : overrides->as_object()) config.set(m.key, m.value);

    // render_cover takes no cancel flag, so the flag is checked right before and right after it.
    if (cancel.raised()) return cancelled();
    auto cover = render_cover(source, config);
    if (!cover) return err(cover.error());
    if (cancel.raised()) return cancelled();

    std::optional<std::string> output;
    if (const json::Value* op = member(args, "outputPath"); op && op->is_string()) output = op->as_string();
    const std::string requested = cover_output_path(output, image_path);
    // The default path passes through the same checks as a given one.
    if (requested.empty() || requested.front() != '/') return err("outputPath must be absolute");
    if (same_path(requested, image_path)) return err("outputPath must not overwrite source image");
    // Catches paths such as "/" or "/./", which are absolute but name no file.
    if (components(requested).empty()) return err("outputPath must include a directory");

    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(std::string(parent_of(requested)), ec);
    if (ec) return err(os_error_text(ec.value()));

    const engine::PixelImage& canvas = cover->canvas;
    engine::png::Image img;
    img.header.width = canvas.width;
    img.header.height = canvas.height;
    img.header.color_type = engine::png::ColorType::RGBA;
    // The PNG description borrows the canvas pixels, so `cover` has to stay alive until encode_png
    // returns.
    img.rows = canvas.data.data();
    img.stride = canvas.row_bytes();
    auto png = engine::png::encode_png(img);
    if (!png) return err(png.error());
    if (cancel.raised()) return cancelled();

    auto written = write_cover(requested, *png, cancel);
    if (!written) return err(written.error());

    json::Value result = json::Value::object();
    result.set("bytes", static_cast<std::uint64_t>(png->size()));
    result.set("format", "png");
    result.set("height", canvas.height);
    // The path actually written, which carries a number when the requested name was taken.
    result.set("path", *written);
    result.set("transparentBackground", cover->transparent);
    result.set("width", canvas.width);
    return result;
}

// One cover is one step: progress is its start and its end.
Result<json::Value> create_cover(const json::Value& args, const ToolContext& context) {
    context.report(0, 1, "Rendering cover");
    auto made = make_cover(args, context.cancel);
    // The closing step is reported for failed and cancelled calls as well, so progress always ends
    // at 1 of 1.
    context.report(1, 1, made ? "Cover written" : "Cover failed");
    return made;
}

const ToolRegistration reg("quorvex_create_cover", &create_cover);

}  // namespace

// A given path comes back unchecked; make_cover validates it. Otherwise "/p/cat.jpg" gives
// "/p/cat-cover.png". Only the stem goes through the lossy text conversion, the folder keeps its
// bytes so that it still names the same place.
std::string cover_output_path(const std::optional<std::string>& output_path, const std::string& source) {
    if (output_path) return *output_path;
    std::string_view stem, ext;
    bool has_ext = false;
    split_name(last_name(source), stem, ext, has_ext);
    return std::string(parent_of(source)) + text::from_bytes_lossy(stem) + "-cover.png";
}

bool same_path(const std::string& a, const std::string& b) {
    const bool abs_a = !a.empty() && a.front() == '/';
    const bool abs_b = !b.empty() && b.front() == '/';
    // The leading slash is compared separately because components() drops it: "/a/b" and "a/b"
    // have equal pieces but are different paths.
    return abs_a == abs_b && components(a) == components(b);
}

// "/p/cat-cover.png" with n = 2 gives "/p/cat-cover-2.png".
std::string numbered_path(const std::string& path, unsigned long long n) {
    std::string_view stem, ext;
    bool has_ext = false;
    split_name(last_name(path), stem, ext, has_ext);
    return std::string(parent_of(path)) + std::string(stem) + "-" + std::to_string(n) + "." + std::string(ext);
}

}  // namespace quorvex::mcp
