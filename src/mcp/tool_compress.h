// quorvex_compress and quorvex_convert: argument checks, the settings object handed to the
// quick-compress reader, and the batch run to completion on the shared runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "engine/compress/settings.h"
#include "jobs/quick_compress.h"

namespace quorvex::mcp {

// Every member present: mode "manual", stripMetadata true, exportSuffix "-quorvex",
// exportMode "fixed-folder" with the directory or "same-folder" with fixedFolder null.
json::Value compress_settings_object(std::uint32_t quality, double scale, const std::string& format,
                                     bool prevent_larger, const std::optional<std::string>& output_directory,
                                     std::uint32_t target_size_kb);

// Blocks the calling thread until every path has its outcome, or until the batch has
// stopped after `cancel` was raised (then the error is kCancelledText and the files it
// wrote are gone). `finished` hears of each path as it ends.
Result<std::vector<jobs::QuickCompressOutcome>> run_compress_job(const std::vector<std::string>& paths,
                                                                 const engine::QuickCompressSettings& settings,
                                                                 const cancel::Flag* cancel = nullptr,
                                                                 const jobs::QuickCompressFinished& finished = {});

}  // namespace quorvex::mcp
