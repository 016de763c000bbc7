// The shell's file dialogs: a folder picker and a picker for several image files.
//
// Commands call these from a runtime task; the implementation shows the dialog on the main
// thread and the call waits for the user's choice. The answer is nullopt when the dialog
// was cancelled, else the chosen items in the dialog's order. An item is what the dialog
// gave back, which is not always a local file (a remote location, say): turning it into
// a path may fail with the dialog's text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace quorvex::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot, as shown
};

class FileDialogItem {
public:
    static FileDialogItem local(std::filesystem::path path);
    static FileDialogItem unconvertible(std::string text);

    Result<std::filesystem::path> to_path() const;

private:
    std::optional<std::filesystem::path> path_;
    std::string error_;
};

using FileDialogAnswer = std::optional<std::vector<FileDialogItem>>;

class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    // One folder, no filter and no title.
    virtual FileDialogAnswer pick_folder() = 0;
    // Several files, shown through `filter`.
    virtual FileDialogAnswer pick_images(const FileFilter& filter) = 0;
};

}  // namespace quorvex::platform
