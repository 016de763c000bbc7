/*
 * Answers file dialogs from a scripted queue instead of showing them. A control line is parsed
 * into answers, which join the back of a mutex-guarded queue; each pick logs its entry and takes
 * one answer from the front. The registrations at the end run at static initialisation and supply
 * both the service and the control handler. The handler looks the service up in the app's platform
 * services, so it reports an error unless this fake is the one installed there.
 */
#include "platform/fake/file_dialogs_fake.h"

#include <memory>

#include "platform/fake/fake_control.h"

namespace quorvex::platform::fake {

void FakeFileDialogs::queue(const std::vector<FileDialogAnswer>& answers) {
    std::lock_guard lock(mu_);
    // A cancelled dialog is kept as a flag, so it stays distinct from an answer that holds an
    // empty list.
    for (const auto& a : answers) answers_.push_back(Queued{!a.has_value(), a.value_or(std::vector<FileDialogItem>{})});
}

FileDialogAnswer FakeFileDialogs::next(std::string entry) {
    // Logged before the queue is looked at, so a dialog with no answer waiting still leaves its
    // entry.
    fake_.log(std::move(entry));
    std::lock_guard lock(mu_);
    if (answers_.empty()) return std::nullopt;
    Queued a = std::move(answers_.front());
    answers_.pop_front();
    if (a.cancelled) return std::nullopt;
    return FileDialogAnswer(std::move(a.items));
}

FileDialogAnswer FakeFileDialogs::pick_folder() { return next("dialog folder"); }

FileDialogAnswer FakeFileDialogs::pick_images(const FileFilter& filter) {
    std::string entry = "dialog images " + filter.name + " ";
    for (std::size_t i = 0; i < filter.extensions.size(); ++i) {
        // A filter named Pictures with png and jpg logs "dialog images Pictures png,jpg".
        if (i > 0) entry += ",";
        entry += filter.extensions[i];
    }
    return next(std::move(entry));
}

namespace {

Result<FileDialogAnswer> read_answer(const json::Value& v) {
    if (v.is_null()) return FileDialogAnswer{};
    if (!v.is_array()) return err("a dialog answer must be null or a list");
    std::vector<FileDialogItem> items;
    for (const json::Value& item : v.as_array()) {
        if (item.is_string()) {
            items.push_back(FileDialogItem::local(item.as_string()));
            continue;
        }
        const json::Value* text = item.is_object() ? item.find("unconvertible") : nullptr;
        if (text == nullptr || !text->is_string())
            return err("a dialog item must be a path or {\"unconvertible\":TEXT}");
        items.push_back(FileDialogItem::unconvertible(text->as_string()));
    }
    return FileDialogAnswer{std::move(items)};
}

// {"fake":"dialog","answers":[ANSWER,...]}: ANSWER is null (cancel) or a list of items.
Result<void> dialog_control(HarnessContext& h, const json::Value& line) {
    auto* dialogs = dynamic_cast<FakeFileDialogs*>(h.app.platform.find<FileDialogs>());
    if (dialogs == nullptr) return err("no fake file dialogs installed");
    const json::Value* answers = line.find("answers");
    if (answers == nullptr || !answers->is_array()) return err("`answers` must be a list");
    // Answers are collected first and queued together, so one malformed answer leaves the queue as
    // it was.
    std::vector<FileDialogAnswer> queued;
    for (const json::Value& a : answers->as_array()) {
        auto answer = read_answer(a);
        if (!answer) return err(answer.error());
        queued.push_back(std::move(*answer));
    }
    dialogs->queue(queued);
    return {};
}

FakeServiceRegistration dialogs_reg([](FakePlatform& fake, Services& services) {
    services.provide_owned<FileDialogs>(std::make_shared<FakeFileDialogs>(fake));
});
FakeControlRegistration dialog_reg("dialog", &dialog_control);

}  // namespace
}  // namespace quorvex::platform::fake
