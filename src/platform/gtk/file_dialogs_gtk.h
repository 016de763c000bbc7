// The product's file dialogs: GtkFileChooserNative, shown on the main thread while the
// calling task waits for the "response" signal (no nested main loop).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "platform/file_dialogs.h"
#include "platform/main_loop.h"

namespace quorvex::platform::gtk {

inline constexpr const char* kNotLocalFile = "所选项目不是本地文件";

// A GTK filter named as `filter`, matching its extensions in any letter case.
GtkFileFilter* new_file_filter(const FileFilter& filter);

class GtkFileDialogs final : public FileDialogs {
public:
    // `parent` runs on the main thread and names the window a dialog belongs to (or null).
    GtkFileDialogs(MainLoop& loop, std::function<GtkWindow*()> parent) : loop_(loop), parent_(std::move(parent)) {}

    FileDialogAnswer pick_folder() override;
    FileDialogAnswer pick_images(const FileFilter& filter) override;

private:
    FileDialogAnswer show(GtkFileChooserAction action, const FileFilter* filter);

    MainLoop& loop_;
    std::function<GtkWindow*()> parent_;
};

}  // namespace quorvex::platform::gtk
