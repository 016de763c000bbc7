/*
 * Turns files picked in a dialog or named by the interface into JSON payloads, and records each
 * path it hands over in the granted set. Both image commands take the same route: filter by name,
 * canonicalise, read, grant, build the payload, add a preview where one is needed, then write the
 * list. They differ in locking: the picker takes the granted set's lock for one insert at a time,
 * the path reader holds it for the whole batch. The first hard error ends a command without a
 * list, but paths granted before it stay granted.
 */
#include "lib/image_intake.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/text.h"
#include "engine/codec/decode.h"
#include "engine/codec/encode.h"
#include "engine/codec/formats.h"
#include "engine/codec/recognise.h"
#include "engine/compress/commands.h"
#include "heic_input/heic_preview.h"
#include "jobs/paths.h"
#include "lib/commands.h"
#include "platform/result_addresses.h"

namespace quorvex::shell {

namespace fs = std::filesystem;

platform::FileFilter image_file_filter() {
    return {"图片",
            {"jpg", "jpeg", "jfif", "png", "apng", "webp", "gif", "avif", "bmp", "tif", "tiff",
             "ico", "qoi", "tga", "heic", "heif", "svg", "ppm", "pam"}};
}

namespace {

std::string bytes_to_base64(const std::vector<std::uint8_t>& bytes) {
    return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Shared by both payload writers, so the two forms carry the same preview keys. An unset optional
// writes no key at all rather than a null.
void write_preview_size(json::Writer& w, const ImagePayload& p) {
    if (p.previewType) w.field("previewType", *p.previewType);
    if (p.width) w.field("width", *p.width);
    if (p.height) w.field("height", *p.height);
}

}  // namespace

void write_json(json::Writer& w, const ImagePayload& p) {
    w.begin_object();
    w.field("name", p.name).field("type", p.type).field("path", p.path).field("data", base64::encode(p.data));
    if (p.previewData) w.field("previewData", bytes_to_base64(*p.previewData));
    write_preview_size(w, p);
    w.end_object();
}

// Both addresses are published before the object is opened, so a failed publish cannot leave a
// half-written object in the writer. The payload comes by value because its preview bytes are
// moved out.
Result<void> write_json_at(json::Writer& w, ImagePayload p, platform::ResultAddresses& addresses,
                           std::string_view window) {
    // The file's bytes are held as a string and must be copied into a byte vector here; the
    // preview already is one and is moved.
    auto data = addresses.publish(window, std::vector<std::uint8_t>(p.data.begin(), p.data.end()), p.type);
    if (!data) return err(data.error());
    std::optional<std::string> preview;
    if (p.previewData) {
        auto url = addresses.publish(window, std::move(*p.previewData), p.previewType.value_or(""));
        if (!url) return err(url.error());
        preview = std::move(*url);
    }
    w.begin_object();
    w.field("name", p.name).field("type", p.type).field("path", p.path).field("dataUrl", *data);
    if (preview) w.field("previewUrl", *preview);
    write_preview_size(w, p);
    w.end_object();
    return {};
}

void write_json(json::Writer& w, const ImageEntry& e) {
    w.begin_object();
    w.field("name", e.name).field("type", e.type).field("path", e.path);
    w.field("originalBytes", e.originalBytes).field("width", e.width).field("height", e.height);
    w.field("animated", e.animated);
    w.field("thumbnailType", e.thumbnailType).field("thumbnailData", e.thumbnailData);
    w.end_object();
}

// An empty last component, as in "/a/", and the special names "." and ".." also give "image",
// since none of them names a file.
std::string image_name(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) return "image";
    return name;
}

// For a path with bytes that are not valid UTF-8 this text need not lead back to the file, so the
// granted set keeps the path itself.
std::string image_path_text(const fs::path& path) { return text::from_bytes_lossy(path.native()); }

// Works byte by byte on A to Z only, so "JPG" becomes "jpg" whatever the locale, and the bytes of
// multi-byte characters, all above 0x7F, pass unchanged.
std::string lower_image_extension(const fs::path& path) {
    std::string ext = engine::path_extension(path).value_or("");
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Holds the lock only for the insert. Code that already holds `grantedFiles` must insert directly
// instead of calling this.
Result<void> grant_file(DesktopState& state, const fs::path& path) {
    auto granted = state.grantedFiles.lock();
    if (granted.poisoned()) return err(std::string(kGrantedFilesPoisoned));
    granted->insert(path);
    return {};
}

// The lookup settles paths the set itself finds equal; the scan, linear in the size of the set,
// catches those that only jobs::same_path counts as equal. It takes the set without its lock, so
// the caller keeps it locked during the call.
bool is_granted(const PathSet& granted, const fs::path& canonical) {
    if (granted.count(canonical) != 0) return true;
    for (const fs::path& p : granted)
        if (jobs::same_path(p.native(), canonical.native())) return true;
    return false;
}

// Has three outcomes: an error, an empty optional for a path to pass over, or the bytes. The
// caller has to test both layers before using the content.
Result<std::optional<std::string>> read_named_image(const fs::path& path) {
    using Skip = std::optional<std::string>;
    // Non-blocking: a FIFO under an image name must not hang the open.
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        // Taken before the stat below, which may overwrite errno.
        const std::string reason = last_os_error_text();
        struct stat st {};
        // An image the user cannot read is a failure, as any read error of an image is.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return err(reason);
        return Skip();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return err(last_os_error_text());
    // The type is tested first, then the size, so an oversized file is turned away before its
    // bytes are read. A file of exactly the limit passes.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > engine::kInMemoryInputLimit) return Skip();
    auto bytes = files::read_fd(fd.get(), engine::kInMemoryInputLimit);
    if (!bytes) return err(bytes.error());
    if (bytes->size() > engine::kInMemoryInputLimit) return Skip();  // grew while read
    // Comes last because it needs the content: a text file renamed to end in .png passes the name
    // filter but is dropped here.
    if (!engine::is_supported_image_content(string_bytes(*bytes), path)) return Skip();
    return Skip(std::move(*bytes));
}

namespace {

// The type follows from the path, not from the content. The preview fields and the dimensions stay
// unset until set_preview fills all four together.
ImagePayload payload_of(const fs::path& path, std::string bytes) {
    ImagePayload p;
    p.name = image_name(path);
    p.type = engine::mime_for_path(path);
    p.path = image_path_text(path);
    p.data = std::move(bytes);
    return p;
}

void set_preview(ImagePayload& p, std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
    p.previewData = std::move(png);
    p.previewType = "image/png";
    p.width = width;
    p.height = height;
}

// An empty result without an error means there is no preview to add; the payload then goes out
// unchanged.
Result<void> add_heic_preview(ImagePayload& p) {
    auto preview = heic_input::heic_preview(string_bytes(p.data));
    if (!preview) return err(preview.error());
    if (*preview) set_preview(p, std::move((*preview)->png), (*preview)->width, (*preview)->height);
    return {};
}

// An image the web view cannot show, as a PNG it can (lossless for 8-bit images).
Result<void> add_display_preview(ImagePayload& p, std::string_view ext) {
    // The extension goes along for formats that the bytes alone do not identify. The payload is
    // touched only after both decoding and encoding succeed, so a failure leaves it without any
    // preview field.
    auto image = engine::decode_image_bytes(string_bytes(p.data), ext);
    if (!image) return err(image.error());
    auto png = engine::encode_display_png(*image);
    if (!png) return err(png.error());
    set_preview(p, std::move(*png), image->width, image->height);
    return {};
}

// Formats the web view has no decoder for, by content; TGA, which has no signature, by name.
bool shown_through_preview(const std::string& bytes, std::string_view ext) {
    const auto format = engine::recognise_format(string_bytes(bytes), ext);
    return format == engine::ImageFormat::Tiff || format == engine::ImageFormat::Qoi ||
           format == engine::ImageFormat::Pnm || format == engine::ImageFormat::Tga;
}

CommandResult payload_list(const std::vector<ImagePayload>& payloads) {
    json::Writer w;
    w.begin_array();
    for (const auto& p : payloads) write_json(w, p);
    w.end_array();
    return Answer::json_text(std::move(w).take());
}

// Published only once every payload is read, so a failure part-way keeps nothing.
CommandResult payload_list_at(std::vector<ImagePayload> payloads, CommandContext& ctx) {
    auto& addresses = ctx.service<platform::ResultAddresses>();
    json::Writer w;
    w.begin_array();
    // Each payload is moved in, so its preview bytes are handed on rather than copied. An error
    // returns at once and the JSON written so far is dropped.
    for (auto& p : payloads) QV_TRY(write_json_at(w, std::move(p), addresses, ctx.window));
    w.end_array();
    return Answer::json_text(std::move(w).take());
}

}  // namespace

QUORVEX_COMMAND(select_folder) {
    QV_ARG(std::string, kind, args.required<std::string>("kind"));
    auto answer = ctx.service<platform::FileDialogs>().pick_folder();
    // A failed dialog and a cancelled one both answer null, not an error.
    if (!answer || answer->empty()) return Answer(nullptr);
    auto chosen = answer->front().to_path();
    if (!chosen) return err(chosen.error());
    const fs::path folder = jobs::canonical_or_as_passed(*chosen);

    // Locked only after the dialog has closed, so an open dialog does not keep other users of the
    // folders waiting.
    auto folders = ctx.state().selectedFolders.lock();
    if (folders.poisoned()) return err(std::string(kSelectedFoldersPoisoned));
    if (kind == "input")
        folders->input = folder;
    else if (kind == "output")
        folders->output = folder;
    else if (kind == "export")
        folders->export_folder = folder;
    else
        return err("不支持的文件夹类型");
    // The stored value is the path itself; the interface gets only its display text.
    return Answer(json::Value(display_path_string(folder)));
}

QUORVEX_COMMAND(select_images) {
    auto answer = ctx.service<platform::FileDialogs>().pick_images(image_file_filter());
    std::vector<ImagePayload> payloads;
    // A dialog that gives no answer yields an empty list, the same as picking nothing usable.
    if (!answer) return payload_list(payloads);
    for (const auto& item : *answer) {
        auto chosen = item.to_path();
        if (!chosen) return err(chosen.error());
        // The dialog's filter is not relied on: a pick with an unsupported name is passed over
        // without ending the batch.
        if (!engine::is_supported_image_path(*chosen)) continue;
        const fs::path path = jobs::canonical_or_as_passed(*chosen);
        // A picked file over the limit fails the command with the given text, whereas
        // read_named_image passes over such a file silently.
        auto bytes = files::read_file_within(path, engine::kInMemoryInputLimit, engine::kInputTooLargeText);
        if (!bytes) return err(bytes.error());
        // Granted only after the read succeeded, so an unreadable pick adds nothing to the set.
        QV_TRY(grant_file(ctx.state(), path));
        ImagePayload p = payload_of(path, std::move(*bytes));
        QV_TRY(add_heic_preview(p));
        payloads.push_back(std::move(p));
    }
    return payload_list(payloads);
}

// {paths, byAddress?}: with byAddress the bytes come at result addresses of the calling
// window (write_json_at), for a page that fetches them instead of decoding text.
QUORVEX_COMMAND(read_images_from_paths) {
    QV_ARG(std::vector<std::string>, paths, args.required<std::vector<std::string>>("paths"));
    QV_ARG(std::optional<bool>, by_address, args.optional<bool>("byAddress"));
    // Held for the whole batch: the export's check waits until every file is in.
    auto granted = ctx.state().grantedFiles.lock();
    if (granted.poisoned()) return err(std::string(kGrantedFilesPoisoned));
    std::vector<ImagePayload> payloads;
    for (const std::string& given : paths) {
        const fs::path as_given(given);
        // A test of the name alone, made before the file system is touched for this path.
        if (!engine::is_supported_image_path(as_given)) continue;
        const fs::path path = jobs::canonical_or_as_passed(as_given);
        // The canonical path is the one read and also the one granted below, so a link is recorded
        // by its target where it could be resolved.
        auto read = read_named_image(path);
        if (!read) return err(read.error());
        if (!*read) continue;
        // Inserts directly because this command already holds the lock that grant_file would take.
        granted->insert(path);
        ImagePayload p = payload_of(path, std::move(**read));
        // Chooses how a preview is made. For .ppm and .pam a decoding failure ends the batch.
        // Other content recognised as needing a preview tolerates one: "scan.TIFF" gives "tiff",
        // is recognised, and still arrives without a preview if decoding fails. Everything else,
        // such as an ordinary JPEG, goes to the HEIC step.
        const std::string ext = lower_image_extension(path);
        if (ext == "ppm" || ext == "pam") {
            QV_TRY(add_display_preview(p, ext));
        } else if (shown_through_preview(p.data, ext)) {
            // One the core cannot decode either still comes, without a preview.
            (void)add_display_preview(p, ext);
        } else {
            QV_TRY(add_heic_preview(p));
        }
        payloads.push_back(std::move(p));
    }
    // An absent `byAddress` counts as false and gives base64 text.
    if (by_address.value_or(false)) return payload_list_at(std::move(payloads), ctx);
    return payload_list(payloads);
}

}  // namespace quorvex::shell
