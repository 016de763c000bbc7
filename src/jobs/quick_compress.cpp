#include "jobs/quick_compress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "common/files.h"
#include "common/memory_reuse.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "common/text.h"
#include "engine/codec/formats.h"
#include "engine/compress/commands.h"
#include "engine/compress/streamed.h"
#include "jobs/cleanup.h"
#include "jobs/naming.h"
#include "jobs/paths.h"
#include "lib/commands.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;

void write_json(json::Writer& w, const QuickCompressOutcome& o) {
    w.begin_object()
        .field("source", o.source)
        .field("output", o.output)
        .field("originalBytes", o.originalBytes)
        .field("outputBytes", o.outputBytes)
        .field("width", o.width)
        .field("height", o.height)
        .field("keptOriginal", o.keptOriginal)
        .field("error", o.error)
        .end_object();
}

std::string outcomes_json(const std::vector<QuickCompressOutcome>& outcomes) {
    json::Writer w;
    w.begin_array();
    for (const auto& o : outcomes) write_json(w, o);
    w.end_array();
    return std::move(w).take();
}

Result<engine::CompressOutput> compress_file_with_options(const fs::path& path,
                                                          const engine::WatcherSettings& settings) {
    auto bytes = engine::read_image_file(path);
    if (!bytes) return err(bytes.error());
    return compress_source_bytes(std::move(*bytes), path, settings);
}

Result<engine::CompressOutput> compress_source_bytes(engine::ByteBuffer bytes, const fs::path& path,
                                                     const engine::WatcherSettings& settings) {
    return engine::compress_image(std::move(bytes), engine::extension_for_mime(path, "keep"), settings);
}

std::string source_stem(const fs::path& source) {
    const std::string file_name = source.filename().native();
    if (file_name.empty() || !text::is_valid_utf8(file_name)) return "image";
    const NameParts parts = split_output_name(file_name);
    return parts.stem.empty() ? "image" : parts.stem;
}

engine::Dimensions output_dimensions(const engine::ByteBuffer& bytes, const fs::path& source) {
    if (auto d = engine::image_dimensions(engine::Bytes(bytes.data(), bytes.size()))) return *d;
    if (auto d = engine::image_file_dimensions(source)) return *d;
    return {};
}

namespace {

QuickCompressOutcome failed(const std::string& path, std::string_view text) {
    QuickCompressOutcome o;
    o.source = display_path_string(path);
    o.error = std::string(text);
    return o;
}

// The folder an output goes to, or the text of why there is none.
Result<fs::path> output_folder(const fs::path& source, const std::string& export_mode,
                               const std::optional<std::string>& fixed_folder) {
    if (export_mode == "fixed-folder") {
        if (!fixed_folder || fixed_folder->empty()) return err(std::string(kNoFixedFolderText));
        return fs::path(*fixed_folder);
    }
    if (!source.has_filename()) return err(std::string(kNoSourceFolderText));
    return source.parent_path();
}

// An output before it has a name: its bytes in memory, or written whole to an unnamed file.
struct Made {
    std::string ext;
    std::uint64_t size = 0;
    engine::Dimensions dimensions;
    engine::ByteBuffer bytes;
    files::Fd unnamed;
};

class UnnamedFileSink final : public engine::ByteSink {
public:
    explicit UnnamedFileSink(int fd) : fd_(fd) {}
    Result<void> write(engine::Bytes b) override {
        return files::write_all(fd_, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    Result<void> restart() override {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return err(last_os_error_text());
        return {};
    }

private:
    int fd_;
};

// The source read as the engine goes and the output written straight into an unnamed file
// in its folder, so a batch holds neither in memory. nullopt where the engine's road, the
// folder (not there yet: it is made only once there is an output) or its file system do
// not allow it; the road through memory then answers.
std::optional<Result<Made>> make_streamed(const fs::path& source, const fs::path& folder,
                                          const engine::WatcherSettings& settings) {
    const std::string ext = engine::extension_for_mime(source, "keep");
    if (!engine::may_stream(ext, settings)) return std::nullopt;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    auto in = engine::FileSource::open(source);
    // Refusals of the size are the whole read's.
    if (!in || in->size() == 0 || in->size() > engine::kInMemoryInputLimit) return std::nullopt;
    auto unnamed = create_unnamed_output(folder);
    if (!unnamed) return std::nullopt;
    UnnamedFileSink sink(unnamed->get());
    auto out = engine::compress_image_streamed(*in, ext, settings, sink);
    if (!out) return std::nullopt;
    if (!out->ok()) return Result<Made>(err(out->error()));
    Made m;
    m.ext = std::move(out->value().ext);
    m.size = out->value().size;
    // The input written again has the size the source file's header gives.
    if (out->value().dimensions) m.dimensions = *out->value().dimensions;
    else if (auto d = engine::image_file_dimensions(source)) m.dimensions = *d;
    m.unnamed = std::move(*unnamed);
    return Result<Made>(std::move(m));
}

Result<Made> make_in_memory(const fs::path& source, const engine::WatcherSettings& settings) {
    auto compressed = compress_file_with_options(source, settings);
    if (!compressed) return err(compressed.error());
    Made m;
    m.dimensions = output_dimensions(compressed->bytes, source);
    m.ext = std::move(compressed->ext);
    m.size = compressed->bytes.size();
    m.bytes = std::move(compressed->bytes);
    return m;
}

// Under the output write lock: the output under a free name in `folder`.
Result<fs::path> write_made(Made& made, const fs::path& folder, const std::string& file_name,
                            const cancel::Flag* cancel) {
    if (!made.unnamed.valid()) {
        return write_unique_output(folder, file_name,
                                   std::string_view(reinterpret_cast<const char*>(made.bytes.data()), made.bytes.size()),
                                   cancel);
    }
    auto linked = link_unique_output(folder, file_name, made.unnamed.get(), cancel);
    if (!linked) return linked;
    // Deferred write errors show up at the close.
    if (auto closed = made.unnamed.close(); !closed) {
        ::unlink(linked->c_str());
        return err(closed.error());
    }
    return linked;
}

}  // namespace

QuickCompressOutcome quick_compress_one(const std::string& path, const engine::WatcherSettings& settings,
                                        const std::string& export_mode, const std::string& export_suffix,
                                        const std::string& rename_template,
                                        const std::optional<std::string>& fixed_folder,
                                        const cancel::Flag* cancel) {
    // The engine's loops see the flag through the scope of this thread.
    const cancel::Scope scope(cancel);
    if (cancel::requested()) return failed(path, cancel::kCancelledText);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !engine::is_supported_image_path(path))
        return failed(path, kNotSupportedImageText);

    const fs::path source = canonical_or_as_passed(path);
    if (::stat(source.c_str(), &st) != 0) return failed(path, last_os_error_text());
    const auto original_bytes = static_cast<std::uint64_t>(st.st_size);

    // A failing compression is answered before a missing folder.
    const Result<fs::path> folder = output_folder(source, export_mode, fixed_folder);
    std::optional<Result<Made>> streamed;
    if (folder) streamed = make_streamed(source, *folder, settings);
    Result<Made> made = streamed ? std::move(*streamed) : make_in_memory(source, settings);
    if (!made) return failed(path, made.error());
    if (cancel::requested()) return failed(path, cancel::kCancelledText);
    if (!folder) return failed(path, folder.error());

    const std::string name = source_stem(source);
    std::string suffix(trim_white_space(export_suffix));
    if (suffix.empty()) suffix = "-quorvex";
    const engine::Dimensions size = made->dimensions;
    const std::string file_name =
        render_output_name(rename_template, name, suffix, made->ext, made->size, size.width, size.height);

    fs::path written;
    {
        // Choosing, writing and recording happen as one step for every holder of this lock;
        // creation is exclusive anyway, so writers outside it only push us to the next name.
        std::lock_guard hold(output_write_lock());
        auto out = write_made(*made, *folder, file_name, cancel);
        if (!out) return failed(path, out.error());
        written = std::move(*out);
        if (auto recorded = record_generated_file(*folder, written); !recorded) {
            QuickCompressOutcome f = failed(path, recorded.error());
            f.written = written;  // still on disk: a called-off batch removes it too
            return f;
        }
    }

    QuickCompressOutcome o;
    o.source = display_path_string(path);
    o.output = display_path_string(written);
    o.written = written;
    o.originalBytes = original_bytes;
    o.outputBytes = made->size;
    o.width = size.width;
    o.height = size.height;
    o.keptOriginal = made->size == original_bytes;
    return o;
}

namespace {

// The caller waits for the answer; handing the memory back takes a while with every pool
// thread's blocks freed (an AVIF batch's some 0.2 s), so it happens off that path. A batch
// that starts meanwhile takes the kept blocks over.
void give_back_later(std::shared_ptr<memory::KeptBlocks> kept) {
    rt::Runtime::shared().spawn([kept = std::move(kept)]() mutable {
        kept.reset();
        memory::give_back_free_memory();
    });
}

}  // namespace

Result<std::vector<QuickCompressOutcome>> run_quick_compress_batch(
    const std::vector<std::string>& paths, const engine::QuickCompressSettings& settings,
    const cancel::Flag* cancel, const QuickCompressFinished& finished) {
    const engine::WatcherSettings options = engine::to_compression_settings(settings);
    // An AVIF encode maps and faults in some 300 MB per photo: its large buffers serve the
    // next image instead, released once the batch is over. Other formats' buffers are far
    // smaller, and kept blocks would only add to their peak.
    const bool writes_avif = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
        return engine::extension_for_mime(p, settings.format) == "avif";
    });
    auto kept = writes_avif ? std::make_shared<memory::KeptBlocks>() : nullptr;
    std::atomic<std::size_t> begun{0};
    auto outcomes = rt::parallel_map(paths.size(), [&](std::size_t i) {
        // Once the last photo has begun, no later one would reuse what the others free: each
        // thread hands its blocks back as its photo ends, alongside the encodes still running,
        // instead of the process unmapping them all at once when it ends (some 0.2 s).
        if (kept && begun.fetch_add(1) + 1 == paths.size()) kept->stop_keeping();
        auto o = quick_compress_one(paths[i], options, settings.exportMode, settings.exportSuffix,
                                    settings.renameTemplate, settings.fixedFolder, cancel);
        // A PNG's bands are written on whichever pool threads are free, and every thread's
        // heap would keep the largest canvases it has held: over a batch the peak grew well
        // past the photos in hand. Handing the memory back costs far less than the encode.
        if (engine::extension_for_mime(paths[i], settings.format) == "png") memory::give_back_free_memory();
        if (finished) finished(i, o);
        return o;
    });
    if (cancel::raised(cancel)) {
        // Every path has stopped by now, so nothing is still being written under these names.
        std::map<fs::path, std::set<std::string>> removed;
        for (const auto& o : outcomes) {
            if (o.written.empty()) continue;
            std::string key = generated_entry_key(o.written);
            if (::unlink(o.written.c_str()) == 0) removed[o.written.parent_path()].insert(std::move(key));
        }
        // A list that cannot be brought in step keeps a line for a file that is gone: a later
        // cleanup drops it, so the called-off batch still answers as called off.
        for (const auto& [folder, keys] : removed) (void)forget_generated_files(folder, keys);
        give_back_later(std::move(kept));
        return err(std::string(cancel::kCancelledText));
    }
    give_back_later(std::move(kept));
    return outcomes;
}

QUORVEX_COMMAND(quick_compress_paths) {
    QV_ARG(std::vector<std::string>, paths, args.required<std::vector<std::string>>("paths"));
    QV_ARG(engine::QuickCompressSettings, settings, engine::read_quick_compress_settings(args));
    auto outcomes = run_quick_compress_batch(paths, settings);
    if (!outcomes) return err(outcomes.error());
    return shell::Answer::json_text(outcomes_json(*outcomes));
}

}  // namespace quorvex::jobs
