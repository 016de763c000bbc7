/*
 * Reads a copied image or file list from the pasteboard and turns images into a payload of bytes,
 * name and MIME type. Encoded formats, file lists and raw pixels each have their own step, and
 * read_clipboard_image_now chains them in that order. Across these steps an error means that
 * reading failed, while an empty optional means that the pasteboard has nothing usable of that
 * kind, so the caller may go on to the next one.
 */
#include "image_clipboard/pasteboard_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/base64.h"
#include "common/clock.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/text.h"
#include "engine/codec/formats.h"
#include "image_clipboard/image_type.h"
#include "image_clipboard/pasteboard_types.h"
#include "image_clipboard/pasteboard_writer.h"
#include "jobs/naming.h"

namespace quorvex::image_clipboard {

namespace fs = std::filesystem;

namespace {

// The order is the preference: the first type that is offered and answers wins, so WebP is taken
// before PNG when both are there.
constexpr std::string_view kReadTypes[] = {
    "org.webmproject.webp", "public.jpeg", "public.svg-image", "com.quorvex.pnm", "public.png",
    "com.compuserve.gif",   "public.avif", "public.heic",      "com.microsoft.bmp", "public.tiff",
};

bool offers(const std::vector<std::string>& targets, std::string_view target) {
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

// Whether the item lists one of the type's accepted targets.
bool contains_type(const std::vector<std::string>& targets, std::string_view identifier) {
    auto type = pasteboard_type(identifier);
    if (!type) return false;
    for (auto t : type->accepted)
        if (offers(targets, t)) return true;
    return false;
}

// The payload of the first accepted target of the type that answers, copied straight
// from where the read put the bytes.
Result<std::optional<ClipboardImagePayload>> payload_of_type(platform::Pasteboard& board,
                                                             const std::vector<std::string>& targets,
                                                             std::string_view identifier,
                                                             const std::optional<std::string>& name) {
    using Answer = std::optional<ClipboardImagePayload>;
    auto type = pasteboard_type(identifier);
    if (!type) return Answer();
    for (auto t : type->accepted) {
        if (!offers(targets, t)) continue;
        // Filled by the callback, which copies the bytes into the payload, so nothing refers to
        // the pasteboard's buffer after the read.
        std::optional<Result<ClipboardImagePayload>> payload;
        auto found = board.use_contents(t, [&](std::string_view bytes) { payload = clipboard_payload_from_bytes(bytes, name); });
        if (!found) return err(found.error());
        // A target without contents lets the next accepted one try; bytes that arrive but are
        // refused end the search with their error.
        if (!*found) continue;
        if (!*payload) return err(payload->error());
        return Answer(std::move(**payload));
    }
    return Answer();
}

// A missing, malformed or nameless record gives no name instead of an error, so the image can
// still be read under a generated one.
std::optional<std::string> record_name(platform::Pasteboard& board) {
    auto text = board.contents(kResultRecordTarget);
    if (!text || !*text) return std::nullopt;
    auto record = json::read<json::Value>(**text);
    if (!record || !record->is_object()) return std::nullopt;
    const json::Value* name = record->find("name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    return name->as_string();
}

std::string generated_name(std::string_view extension) {
    return "clipboard-" + std::to_string(now_ms()) + "." + std::string(extension);
}

Result<std::string> read_first_file(const std::string& path) {
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return err(last_os_error_text());
    struct stat st{};
    // st_size is only a first hurdle, as the file may still grow before it is read.
    if (::fstat(fd.get(), &st) != 0) return err(last_os_error_text());
    // Checked before reading: a huge copied file must not be pulled into memory.
    if (st.st_size > static_cast<off_t>(kMaxClipboardImageBytes)) return err(std::string(kInvalidClipboardImage));
    // One byte more than the limit is asked for, so a file that grew after the check is refused
    // for its size and not accepted cut off.
    return files::read_fd(fd.get(), kMaxClipboardImageBytes + 1);
}

}  // namespace

json::Value payload_json(const ClipboardImagePayload& payload) {
    json::Value v = json::Value::object();
    // JSON text cannot hold arbitrary bytes, hence base64, which takes four characters for every
    // three bytes.
    v.set("data", base64::encode(payload.data));
    v.set("name", payload.name);
    v.set("type", payload.type);
    return v;
}

// Empty and oversized input share one error text, which the monitor compares to recognise a copy
// not worth reading again. A payload of exactly the limit is accepted.
Result<ClipboardImagePayload> clipboard_payload_from_bytes(std::string_view bytes,
                                                           const std::optional<std::string>& name) {
    if (bytes.empty() || bytes.size() > kMaxClipboardImageBytes) return err(std::string(kInvalidClipboardImage));
    // The name takes part in the recognition, as TGA cannot be told from the bytes alone.
    auto type = image_type_for_bytes(
        engine::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), name.value_or(""));
    if (!type) return err(type.error());
    ClipboardImagePayload out;
    out.type = std::string(type->mime);
    // A given name is used whatever type was detected; only a generated one takes its extension
    // from the MIME type, as in "clipboard-1000.jpg" at time 1000.
    out.name = name && !name->empty() ? jobs::sanitize_file_name(*name)
                                      : generated_name(extension_for_mime_type(type->mime));
    out.data = std::string(bytes);
    return out;
}

Result<std::optional<ClipboardImagePayload>> read_pasteboard_image_items(platform::Pasteboard& board) {
    using Answer = std::optional<ClipboardImagePayload>;
    // An unavailable pasteboard counts as holding no image here, while the file list reader
    // reports it as an error.
    if (!board.available()) return Answer();
    auto targets = board.targets();
    if (!targets) return err(targets.error());
    if (targets->empty()) return Answer();
    const bool ours = contains_type(*targets, kResultRecordTarget);
    // A copy offering files is left to read_pasteboard_file_paths, since what lies beside them
    // need not be the file's own content. A copy with the result record is exempt and read as an
    // image directly.
    if (!ours && (contains_type(*targets, "public.file-url") || contains_type(*targets, "NSFilenamesPboardType")))
        return Answer();
    const std::optional<std::string> name = ours ? record_name(board) : std::nullopt;
    // Owners that hold pixels offer every format their toolkit writes, JPEG included;
    // beside PNG that JPEG is a lossy rendition, not the original.
    const bool jpeg_is_rendition = !ours && offers(*targets, "image/png");
    for (auto identifier : kReadTypes) {
        if (identifier == "public.jpeg" && jpeg_is_rendition) continue;
        if (!contains_type(*targets, identifier)) continue;
        auto payload = payload_of_type(board, *targets, identifier, name);
        if (!payload) return err(payload.error());
        if (*payload) return payload;
    }
    return Answer();
}

// Has three good outcomes. None means no file paths, or supported images that cannot be opened,
// and callers go on to the pixels. An empty list means files without a supported image among them,
// and callers stop there. Otherwise the list holds the paths that could be opened, in their
// original order.
Result<std::optional<std::vector<std::string>>> read_pasteboard_file_paths(platform::Pasteboard& board) {
    using Answer = std::optional<std::vector<std::string>>;
    if (!board.available()) return err(std::string(platform::kPasteboardUnsupported));
    auto targets = board.targets();
    if (!targets) return err(targets.error());
    std::vector<std::string> paths;
    // The second target is consulted only if the first is not offered or has no contents; a list
    // that yields no paths still ends the loop.
    for (auto target : {kUriListTarget, kGnomeFilesTarget}) {
        if (!offers(*targets, target)) continue;
        auto list = board.contents(target);
        if (!list) return err(list.error());
        if (!*list) continue;
        paths = paths_of_file_list(target, **list);
        break;
    }
    if (paths.empty()) return Answer();
    bool any_supported = false;
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        if (!engine::is_supported_image_path(path)) continue;
        any_supported = true;
        // Opened just to test that the file can be read; its content is not touched here.
        files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.valid()) kept.push_back(path);
    }
    if (!any_supported) return Answer(std::vector<std::string>());
    if (kept.empty()) return Answer();
    std::vector<std::string> out;
    for (const auto& path : kept) {
        std::error_code ec;
        // Resolves links and relative parts; if that fails, the path is kept as it was given.
        const fs::path canonical = fs::canonical(path, ec);
        out.push_back(text::from_bytes_lossy(ec ? path : canonical.native()));
    }
    return Answer(std::move(out));
}

Result<std::optional<ClipboardImageSource>> read_pasteboard_image_source(platform::Pasteboard& board) {
    using Answer = std::optional<ClipboardImageSource>;
    auto items = read_pasteboard_image_items(board);
    if (!items) return err(items.error());
    if (*items) return Answer(std::move(**items));
    // The encoded reader above answers "nothing" for an unavailable pasteboard, so this is where
    // it becomes an error.
    if (!board.available()) return err(std::string(platform::kPasteboardUnsupported));
    auto pixels = board.pixels();
    if (!pixels) return err(pixels.error());
    if (!*pixels) return Answer();
    return Answer(std::move(**pixels));
}

Result<ClipboardImagePayload> payload_from_image_source(ClipboardImageSource source) {
    // Already encoded bytes pass through unchanged, so the original format and name survive; only
    // pixels become PNG.
    if (auto* encoded = std::get_if<ClipboardImagePayload>(&source)) return std::move(*encoded);
    const auto& raw = std::get<platform::PasteboardPixels>(source);
    engine::PixelImage image;
    image.width = raw.width;
    image.height = raw.height;
    // Four bytes per pixel: a 2 by 1 image has 8 bytes of data.
    image.layout = engine::Layout::RGBA8;
    image.data.assign(raw.rgba.begin(), raw.rgba.end());
    auto png = encode_png_bytes(image);
    if (!png) return err(png.error());
    ClipboardImagePayload out;
    out.data = std::move(*png);
    out.name = generated_name("png");
    out.type = "image/png";
    return out;
}

// Encoded bytes win over files, and files over pixels. The first error ends the chain, so a later
// source does not cover up a failed read.
Result<std::optional<ClipboardImagePayload>> read_clipboard_image_now(platform::Pasteboard& board) {
    using Answer = std::optional<ClipboardImagePayload>;
    auto items = read_pasteboard_image_items(board);
    if (!items) return err(items.error());
    if (*items) return items;
    auto paths = read_pasteboard_file_paths(board);
    if (!paths) return err(paths.error());
    if (*paths) {
        // Files were copied, but none is a supported image: the answer is "no image", and the
        // pixels are not tried.
        if ((*paths)->empty()) return Answer();
        // Of several copied files, just the first is read.
        const std::string& first = (*paths)->front();
        auto bytes = read_first_file(first);
        if (!bytes) return err(bytes.error());
        const fs::path last = fs::path(first).filename();
        std::optional<std::string> name;
        // The name is made valid text here, since file names may hold arbitrary bytes; without
        // one, a name is generated from the detected type.
        if (!last.empty()) name = text::from_bytes_lossy(last.native());
        auto payload = clipboard_payload_from_bytes(*bytes, name);
        if (!payload) return err(payload.error());
        return Answer(std::move(*payload));
    }
    // Looks for encoded formats once more before asking for pixels, so the result may still be an
    // encoded image.
    auto source = read_pasteboard_image_source(board);
    if (!source) return err(source.error());
    if (!*source) return Answer();
    auto payload = payload_from_image_source(std::move(**source));
    if (!payload) return err(payload.error());
    return Answer(std::move(*payload));
}

}  // namespace quorvex::image_clipboard
