// Export of results the interface made: the finished bytes written over a granted source,
// beside it under a free name, or into a fixed folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvex::jobs {

struct NativeExportItem {
    std::optional<std::string> sourcePath;
    std::string outputName;
    std::vector<std::uint8_t> data;  // streamed, never through a tree
};

struct ExportPayload {
    std::string mode;
    std::string suffix;
    std::optional<std::string> fixedFolder;
    std::vector<NativeExportItem> items;
};

Result<void> from_json(const json::Raw& raw, NativeExportItem& out);
Result<void> from_json(const json::Raw& raw, ExportPayload& out);

// Gives the file at `canonical` the new bytes through a temporary file in its folder and a
// rename over it; its permission bits are kept, and a file that is gone is made anew with
// 0666 less the umask. A symbolic link whose target is missing is left alone and answers
// the error of reaching that target. On failure the file is untouched.
Result<void> replace_file_contents(const std::filesystem::path& canonical, std::string_view bytes);

}  // namespace quorvex::jobs
