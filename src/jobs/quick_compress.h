// Quick compress: each file named by path compressed with one set of settings and written
// as a new file beside its source (or into a fixed folder) under a free name, then entered
// in that folder's generated-files list. One outcome per path; a failing path never fails
// the batch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/cancel.h"
#include "common/json.h"
#include "common/result.h"
#include "engine/compress/compress.h"
#include "engine/compress/settings.h"
#include "engine/pixels/dimensions.h"

namespace quorvex::jobs {

inline constexpr std::string_view kNotSupportedImageText = "不是支持的图片文件";
inline constexpr std::string_view kNoFixedFolderText = "固定输出文件夹尚未设置";
inline constexpr std::string_view kNoSourceFolderText = "无法定位源文件夹";

struct QuickCompressOutcome {
    std::string source;  // as it stood in the input list
    std::optional<std::string> output;
    std::optional<std::uint64_t> originalBytes;
    std::optional<std::uint64_t> outputBytes;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    bool keptOriginal = false;
    std::optional<std::string> error;
    // The output's own name on disk (`output` is its display form); not written as JSON.
    std::filesystem::path written;
};

// All eight keys in field order, null for absent values.
void write_json(json::Writer& w, const QuickCompressOutcome& outcome);
std::string outcomes_json(const std::vector<QuickCompressOutcome>& outcomes);

// Reads the whole file (within the engine's input limit) and compresses it; the input kind
// comes from the path's extension.
Result<engine::CompressOutput> compress_file_with_options(const std::filesystem::path& path,
                                                          const engine::WatcherSettings& settings);
// The compression half alone, for bytes already read from the file at `path`.
Result<engine::CompressOutput> compress_source_bytes(engine::ByteBuffer bytes, const std::filesystem::path& path,
                                                     const engine::WatcherSettings& settings);

// The file stem as text; "image" when there is none or it is not UTF-8.
std::string source_stem(const std::filesystem::path& source);

// The output's size read from its bytes, else the source's from its file, else 0 x 0.
engine::Dimensions output_dimensions(const engine::ByteBuffer& bytes, const std::filesystem::path& source);

// The job for one path: checks, compresses, names, writes exclusively and records. A JPEG
// recompressed by the manual settings into a folder that is there is read as it is decoded
// and written into an unnamed file in that folder, named once whole (the same bytes and
// name as through memory); other outputs are made in memory. A raised `cancel` stops it
// before the read, inside the encode or the write (the file being written is removed) and
// before recording; the outcome's error is then kCancelledText.
QuickCompressOutcome quick_compress_one(const std::string& path, const engine::WatcherSettings& settings,
                                        const std::string& export_mode, const std::string& export_suffix,
                                        const std::string& rename_template,
                                        const std::optional<std::string>& fixed_folder,
                                        const cancel::Flag* cancel = nullptr);

// Called on the pool thread that finished path `index`, once per path, as soon as its
// outcome is known.
using QuickCompressFinished = std::function<void(std::size_t index, const QuickCompressOutcome& outcome)>;

// The whole batch on the data-parallel pool, outcomes in input order. Blocking; the error
// side is for a failure of the batch as a whole: kCancelledText once `cancel` is raised.
// No further path is started then, and the files the batch had already written are removed
// once its running paths have stopped, so a repeated batch gets the same names.
Result<std::vector<QuickCompressOutcome>> run_quick_compress_batch(
    const std::vector<std::string>& paths, const engine::QuickCompressSettings& settings,
    const cancel::Flag* cancel = nullptr, const QuickCompressFinished& finished = {});

}  // namespace quorvex::jobs
