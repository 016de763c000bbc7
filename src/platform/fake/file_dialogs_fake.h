// File dialogs answering from a queue the test fills. Each dialog shown takes the next
// answer (an empty queue answers as if cancelled) and logs "dialog folder" or
// "dialog images <filter name> <ext>,<ext>,...".
#pragma once

#include <deque>
#include <mutex>

#include "platform/fake/fake_platform.h"
#include "platform/file_dialogs.h"

namespace quorvex::platform::fake {

class FakeFileDialogs final : public FileDialogs {
public:
    explicit FakeFileDialogs(FakePlatform& fake) : fake_(fake) {}

    void queue(const std::vector<FileDialogAnswer>& answers);

    FileDialogAnswer pick_folder() override;
    FileDialogAnswer pick_images(const FileFilter& filter) override;

private:
    FileDialogAnswer next(std::string entry);

    FakePlatform& fake_;
    std::mutex mu_;
    struct Queued {
        bool cancelled = false;
        std::vector<FileDialogItem> items;
    };
    std::deque<Queued> answers_;
};

}  // namespace quorvex::platform::fake
