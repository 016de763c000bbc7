#include "jobs/quick_compress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/memory_reuse.h"
#include "common/os_error.h"
#include "common/rt.h"
#include "common/text.h"
#include "engine/codec/formats.h"
#include "engine/compress/commands.h"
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

    auto compressed = compress_file_with_options(source, settings);
    if (!compressed) return failed(path, compressed.error());
    if (cancel::requested()) return failed(path, cancel::kCancelledText);
    const engine::ByteBuffer& bytes = compressed->bytes;

    const std::string name = source_stem(source);
    std::string suffix(trim_white_space(export_suffix));
    if (suffix.empty()) suffix = "-quorvex";

    fs::path folder;
    if (export_mode == "fixed-folder") {
        if (!fixed_folder || fixed_folder->empty()) return failed(path, kNoFixedFolderText);
        folder = *fixed_folder;
    } else {
        if (!source.has_filename()) return failed(path, kNoSourceFolderText);
        folder = source.parent_path();
    }

    const engine::Dimensions size = output_dimensions(bytes, source);
    const std::string file_name = render_output_name(rename_template, name, suffix, compressed->ext,
                                                     bytes.size(), size.width, size.height);

    fs::path written;
    {
        // Choosing, writing and recording happen as one step for every holder of this lock;
        // creation is exclusive anyway, so writers outside it only push us to the next name.
        std::lock_guard hold(output_write_lock());
        auto out = write_unique_output(
            folder, file_name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), cancel);
        if (!out) return failed(path, out.error());
        written = std::move(*out);
        if (auto recorded = record_generated_file(folder, written); !recorded) {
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
    o.outputBytes = bytes.size();
    o.width = size.width;
    o.height = size.height;
    o.keptOriginal = bytes.size() == original_bytes;
    return o;
}

Result<std::vector<QuickCompressOutcome>> run_quick_compress_batch(
    const std::vector<std::string>& paths, const engine::QuickCompressSettings& settings,
    const cancel::Flag* cancel, const QuickCompressFinished& finished) {
    const engine::WatcherSettings options = engine::to_compression_settings(settings);
    auto outcomes = rt::parallel_map(paths.size(), [&](std::size_t i) {
        auto o = quick_compress_one(paths[i], options, settings.exportMode, settings.exportSuffix,
                                    settings.renameTemplate, settings.fixedFolder, cancel);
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
        // Whoever called the batch off waits to go on; handing the memory back takes a
        // while with every pool thread's blocks freed, so it happens off that path.
        rt::Runtime::shared().spawn([] { memory::give_back_free_memory(); });
        return err(std::string(cancel::kCancelledText));
    }
    memory::give_back_free_memory();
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
