/*
 * Parses an export request and writes each item's finished bytes to disk, answering with the
 * written paths or with one refusal text. The command checks the mode and settles the fixed folder
 * before any write, then takes the granted-files lock and keeps it while export_item handles the
 * items in order. The first item that fails ends the run, and files already written for earlier
 * items stay in place.
 */
#include "jobs/export.h"

#include <sys/stat.h>

#include <utility>

#include "common/files.h"
#include "common/os_error.h"
#include "common/text.h"
#include "jobs/naming.h"
#include "jobs/paths.h"
#include "jobs/watch_settings.h"
#include "lib/commands.h"
#include "lib/image_intake.h"

namespace quorvex::jobs {

namespace fs = std::filesystem;

Result<void> from_json(const json::Raw& raw, NativeExportItem& out) {
    NativeExportItem item;
    QV_TRY(json::Record(raw, "NativeExportItem")
               .optional("sourcePath", item.sourcePath)
               .required("outputName", item.outputName)
               .required("data", item.data)
               .last_value_wins()
               .name_fields_in_errors()
               .done());
    // The caller's object is assigned only once the whole record has parsed, so a failed parse
    // leaves it as it was.
    out = std::move(item);
    return {};
}

Result<void> from_json(const json::Raw& raw, ExportPayload& out) {
    ExportPayload p;
    QV_TRY(json::Record(raw, "ExportPayload")
               .required("mode", p.mode)
               .required("suffix", p.suffix)
               .optional("fixedFolder", p.fixedFolder)
               .required("items", p.items)
               .last_value_wins()
               .name_fields_in_errors()
               .done());
    out = std::move(p);
    return {};
}

Result<void> replace_file_contents(const fs::path& canonical, std::string_view bytes) {
    // A link still here did not resolve: its target is gone. Writing would replace the
    // link by a file, so the link stays and the missing target is the answer.
    struct stat st;
    // lstat looks at the link itself and stat at its target, so only a link whose target cannot be
    // reached stops here, with errno left by stat.
    if (::lstat(canonical.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(canonical.c_str(), &st) != 0)
        return err(last_os_error_text());
    return files::replace_atomically(files::follow_symlinks(canonical), bytes, files::mode_after_umask(0666));
}

namespace {

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One item's file; its path as text for the answer.
Result<std::string> export_item(const NativeExportItem& item, const std::string& mode, const fs::path& fixed,
                                const shell::PathSet& granted) {
    // A fixed-folder item needs no source and so no grant; the other modes must name a source
    // whose canonical path is in the granted set.
    if (mode != "fixed-folder") {
        if (!item.sourcePath) return err("这张图片没有源文件路径");
        const fs::path canonical = canonical_or_as_passed(*item.sourcePath);
        if (!shell::is_granted(granted, canonical)) return err("源文件没有经过文件选择器授权");
        if (mode == "overwrite") {
            QV_TRY(replace_file_contents(canonical, as_text(item.data)));
            // The answer shows the path as the caller passed it, although the write went to the
            // canonical one.
            return display_path_string(*item.sourcePath);
        }
    }
    fs::path folder = fixed;
    if (mode == "same-folder") {
        const fs::path source(*item.sourcePath);
        // "photo.png" has no parent and "/a/" has no file name, so neither tells which folder to
        // write into.
        if (!source.has_filename() || !source.has_parent_path()) return err("无法定位源文件夹");
        folder = source.parent_path();
    }
    auto written = write_unique_output(folder, item.outputName, as_text(item.data));
    if (!written) return err(written.error());
    return display_path_string(*written);
}

QUORVEX_COMMAND(export_images) {
    QV_ARG(ExportPayload, payload, args.required<ExportPayload>("payload"));
    auto refuse = [](std::string text) { return shell::Answer::json_text(CommandOutcome::refused(std::move(text)).json()); };
    if (payload.items.empty()) return refuse("没有可导出的图片");
    const std::string& mode = payload.mode;
    if (mode != "overwrite" && mode != "same-folder" && mode != "fixed-folder") return refuse("不支持的导出方式");

    fs::path fixed;
    if (mode == "fixed-folder") {
        if (payload.fixedFolder && !payload.fixedFolder->empty()) {
            fixed = *payload.fixedFolder;
        } else {
            // This lock ends with the block, so it is not held together with the granted-files
            // lock taken below.
            auto folders = ctx.state().selectedFolders.lock();
            if (folders.poisoned() || !folders->export_folder) return refuse("请先选择固定输出文件夹");
            fixed = *folders->export_folder;
        }
    }

    auto granted = ctx.state().grantedFiles.lock();
    if (granted.poisoned()) return refuse(std::string(shell::kGrantedFilesPoisoned));
    std::vector<std::string> paths;
    for (const NativeExportItem& item : payload.items) {
        auto written = export_item(item, mode, fixed, *granted);
        if (!written) return refuse(written.error());
        paths.push_back(std::move(*written));
    }
    return shell::Answer::json_text(CommandOutcome::success(std::move(paths)).json());
}

}  // namespace

}  // namespace quorvex::jobs
