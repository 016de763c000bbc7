/*
 * Turns chosen or dropped paths into one JSON answer that lists image entries and failures. The
 * three commands differ only in how they gather paths; entry_batch then builds the entries in
 * order while holding the granted-files lock, and reports progress before the first file and after
 * each one. A file's position in the batch decides whether it gets a thumbnail, and its path is
 * granted only when the entry has been built.
 */
#include "lib/image_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/os_error.h"
#include "engine/codec/decode.h"
#include "engine/codec/encode.h"
#include "engine/codec/formats.h"
#include "engine/codec/raster_header.h"
#include "engine/compress/commands.h"
#include "engine/pixels/resample.h"
#include "jobs/naming.h"
#include "jobs/paths.h"
#include "lib/commands.h"

namespace quorvex::shell {

namespace fs = std::filesystem;

engine::Dimensions thumbnail_size(engine::Dimensions size, std::uint32_t box) {
    const double w = size.width, h = size.height;
    // The smaller ratio makes both sides fit. In a box of 100, 400 x 200 has ratios 0.25 and 0.5
    // and becomes 100 x 50. Nothing caps the ratio at 1, so 50 x 25 grows to 100 x 50 as well.
    const double r = std::min(box / w, box / h);
    auto side = [](double v) {
        // Very flat images would otherwise round to nothing: 4000 x 10 in a box of 100 gives a
        // height of 0.25, which is raised to 1.
        return static_cast<std::uint32_t>(std::max(1.0, std::round(v)));
    };
    return {side(w * r), side(h * r)};
}

namespace {

Result<std::string> webp_thumbnail(const engine::ByteBuffer& bytes, std::string_view ext, std::size_t index) {
    auto image = engine::decode_image_bytes(bytes, ext);
    if (!image) return err(image.error());
    // The size comes from the decoded pixels, not from the header values in the entry, and the
    // first file of the batch has its own box.
    const auto target = thumbnail_size({image->width, image->height},
                                       index == 0 ? kFirstThumbnailBox : kThumbnailBox);
    auto small = engine::resample(*image, target.width, target.height, engine::Filter::Box);
    if (!small) return err(small.error());
    auto webp = engine::encode_image(*small, "webp", kThumbnailQuality);
    if (!webp) return err(webp.error());
    return base64::encode(std::string_view(reinterpret_cast<const char*>(webp->data()), webp->size()));
}

// GIFs always count; a PNG or WebP by its header, and as animated when that cannot be read.
bool counts_as_animated(const std::string& type, engine::FileSource* open, const fs::path& path) {
    if (type == "image/gif") return true;
    const bool png = type == "image/png";
    if (!png && type != "image/webp") return false;
    // Declared at this level because open may be pointed at it and is still used after the block
    // below.
    std::optional<engine::FileSource> own;
    if (open == nullptr) {
        auto src = engine::FileSource::open(path);
        if (!src) return true;
        own.emplace(std::move(*src));
        open = &*own;
    }
    auto announced = png ? engine::png_announces_animation(*open) : engine::webp_announces_animation(*open);
    return !announced || *announced;
}

}  // namespace

Result<std::optional<ImageEntry>> build_image_entry(PathSet& granted, const fs::path& given,
                                                    std::size_t index) {
    std::error_code ec;
    // An empty optional means "not an image to list" and is neither an entry nor a failure. With
    // the error code passed in, a path that is missing or cannot be examined also lands here
    // instead of throwing.
    if (!engine::is_supported_image_path(given) || !fs::is_regular_file(given, ec))
        return std::optional<ImageEntry>();
    // From here on the resolved path is used for reading, for the grant and for the reported name,
    // so all of them refer to the same file.
    const fs::path path = jobs::canonical_or_as_passed(given);

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return err(last_os_error_text());

    ImageEntry e;
    e.originalBytes = static_cast<std::uint64_t>(st.st_size);
    const std::string ext = lower_image_extension(path);
    std::optional<engine::ByteBuffer> bytes;
    std::optional<engine::FileSource> src;
    // These formats are loaded whole to find their dimensions. The others need only their header,
    // which spares reading large files that get no thumbnail.
    if (ext == "svg" || ext == "heic" || ext == "heif") {
        auto read = engine::read_image_file(path);
        if (!read) return err(read.error());
        bytes = std::move(*read);
        auto size = engine::image_dimensions(*bytes);
        if (!size) return err(size.error());
        e.width = size->width;
        e.height = size->height;
    } else {
        auto opened = engine::FileSource::open(path);
        if (!opened) return err(opened.error());
        src.emplace(std::move(*opened));
        auto header = engine::read_raster_header(*src, engine::format_for_extension(path));
        if (!header) return err(header.error());
        const auto shown = header->displayed();
        e.width = shown.width;
        e.height = shown.height;
    }

    if (index < kThumbnailCount) {
        // Bytes already loaded for the dimensions are reused. A failure to read or shrink the
        // image fails the whole entry, not just its thumbnail.
        if (!bytes) {
            auto read = engine::read_image_file(path);
            if (!read) return err(read.error());
            bytes = std::move(*read);
        }
        auto thumbnail = webp_thumbnail(*bytes, ext, index);
        if (!thumbnail) return err(thumbnail.error());
        e.thumbnailType = "image/webp";
        e.thumbnailData = std::move(*thumbnail);
    }

    e.type = engine::mime_for_path(path);
    e.animated = counts_as_animated(e.type, src ? &*src : nullptr, path);
    // Placed after the last step that can return an error, so a file listed as a failure is not
    // granted by this call.
    granted.insert(path);
    e.name = image_name(path);
    e.path = image_path_text(path);
    return std::optional<ImageEntry>(std::move(e));
}

namespace {

void send_progress(CommandContext& ctx, std::uint64_t current, std::uint64_t total) {
    json::Value payload = json::Value::object();
    payload.set("current", json::Value(current));
    payload.set("total", json::Value(total));
    (void)ctx.emit("image-import:progress", payload);  // a window that cannot be told is no failure
}

// A file that cannot be read is named with its text; the rest of the batch goes on.
struct EntryFailure {
    std::string name;
    std::string path;
    std::string error;
};

// Both arrays are written even when empty, so a cancelled dialog answers
// {"entries":[],"failures":[]} in the same shape as a real batch.
std::string batch_answer(const std::vector<ImageEntry>& entries, const std::vector<EntryFailure>& failures) {
    json::Writer w;
    w.begin_object();
    w.key("entries").begin_array();
    for (const auto& e : entries) write_json(w, e);
    w.end_array();
    w.key("failures").begin_array();
    for (const auto& f : failures) {
        w.begin_object().field("name", f.name).field("path", f.path).field("error", f.error).end_object();
    }
    w.end_array();
    w.end_object();
    return std::move(w).take();
}

CommandResult entry_batch(CommandContext& ctx, const std::vector<fs::path>& paths) {
    const std::uint64_t n = paths.size();
    send_progress(ctx, 0, n);
    std::vector<ImageEntry> entries;
    std::vector<EntryFailure> failures;
    {
        // Held for the whole batch, thumbnails included: the export's check waits for it.
        auto granted = ctx.state().grantedFiles.lock();
        // A poisoned lock fails the whole command, unlike a bad file, which only adds a failure
        // record.
        if (granted.poisoned()) return err(std::string(kGrantedFilesPoisoned));
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // The index counts given paths, not finished entries, so a skipped or failed file
            // still uses up a thumbnail position.
            auto entry = build_image_entry(*granted, paths[i], i);
            if (!entry)
                failures.push_back({image_name(paths[i]), image_path_text(paths[i]), entry.error()});
            else if (*entry)
                entries.push_back(std::move(**entry));
            // Sent whether the file was listed, failed or skipped, so the count reaches n in every
            // completed batch.
            send_progress(ctx, i + 1, n);
        }
    }
    return Answer::json_text(batch_answer(entries, failures));
}

}  // namespace

QUORVEX_COMMAND(select_image_entries) {
    auto answer = ctx.service<platform::FileDialogs>().pick_images(image_file_filter());
    if (!answer) return Answer::json_text(batch_answer({}, {}));
    std::vector<fs::path> paths;
    for (const auto& item : *answer) {
        auto path = item.to_path();
        if (path) paths.push_back(std::move(*path));  // items without a local path are dropped
    }
    return entry_batch(ctx, paths);
}

QUORVEX_COMMAND(select_image_folder_entries) {
    auto answer = ctx.service<platform::FileDialogs>().pick_folder();
    if (!answer || answer->empty()) return Answer::json_text(batch_answer({}, {}));
    auto folder = answer->front().to_path();
    // A single folder without a local path is an error, since there is nothing else to import; the
    // file picker above just drops such items.
    if (!folder) return err(folder.error());
    return entry_batch(ctx, jobs::scan_dir_recursive(jobs::canonical_or_as_passed(*folder)));
}

QUORVEX_COMMAND(read_image_entries_from_paths) {
    QV_ARG(std::vector<std::string>, given, args.required<std::vector<std::string>>("paths"));
    // A dropped folder brings its images, as the folder import does.
    std::vector<fs::path> paths;
    for (const auto& text : given) {
        std::error_code ec;
        const fs::path path(text);
        // A path that does not exist is not a directory either, so it is passed on and later
        // skipped by build_image_entry.
        if (!fs::is_directory(path, ec)) {
            paths.push_back(path);
            continue;
        }
        auto inside = jobs::scan_dir_recursive(jobs::canonical_or_as_passed(path));
        // The folder's files take the folder's place in the order: a.png, a folder, b.png yields
        // a.png, the folder's images, then b.png. Thumbnail positions follow this expanded list.
        paths.insert(paths.end(), inside.begin(), inside.end());
    }
    return entry_batch(ctx, paths);
}

}  // namespace quorvex::shell
