/*
 * Holds one dialog result as either a local path or the text saying why there is none.
 */
#include "platform/file_dialogs.h"

namespace quorvex::platform {

FileDialogItem FileDialogItem::local(std::filesystem::path path) {
    FileDialogItem item;
    item.path_ = std::move(path);
    return item;
}

FileDialogItem FileDialogItem::unconvertible(std::string text) {
    FileDialogItem item;
    item.error_ = std::move(text);
    return item;
}

Result<std::filesystem::path> FileDialogItem::to_path() const {
    // A set path decides the outcome; the error text counts only without one.
    if (path_) return *path_;
    return err(error_);
}

}  // namespace quorvex::platform
